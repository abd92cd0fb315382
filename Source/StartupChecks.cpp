// Start-up checks: the server version file, the no-internet dialog with its retry, and the
// download of a newer installer into the Downloads folder.
#include "MainComponent.h"

VersionFileValues parseVersionFile (const juce::String& text)
{
    auto lines = juce::StringArray::fromTokens (text, "\n", {});
    auto line = [&lines] (int index) -> juce::String
    {
        if (index >= lines.size())
            return {};
        auto l = lines[index];
        return l.endsWithChar ('\r') ? l.dropLastCharacters (1) : l;
    };

    VersionFileValues values;
    values.newestInstallerVersion = line (0).substring (9);
    values.versionNew = line (1).substring (1).getDoubleValue();
    values.serverFolderSwitch = line (2);
    values.updatePermission = line (5);
    return values;
}

bool isInstallerOutdated (const juce::String& newestInstallerVersion, const juce::String& ownVersion)
{
    const float own = (float) ownVersion.substring (1).getDoubleValue();
    const float newest = (float) newestInstallerVersion.substring (1).getDoubleValue();
    return newest > own;
}

bool isUpdateAllowed (const juce::String& updatePermission)
{
    return updatePermission.equalsIgnoreCase ("update allowed");
}

std::unique_ptr<juce::InputStream> openServerStream (MainComponent* mc, const juce::String& url, int* statusOut)
{
    int status = 0;
    auto stream = juce::URL (encodeUrlForRequest (url))
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                              .withConnectionTimeoutMs (mc->settings.connectTimeoutSeconds * 1000)
                                              .withStatusCode (&status));
    if (statusOut != nullptr)
        *statusOut = status;

    // An error page is an answer, but not the file that was asked for.
    if (stream != nullptr && ! isSuccessStatus (status))
        stream = nullptr;

    return stream;
}

void initializeMain1 (MainComponent* mc)
{
    mc->internetStream = openServerStream (mc, versionFileUrl (mc->downloadServerBaseUrl));

    if (mc->internetStream != nullptr)
    {
        initializeMain2 (mc);
        return;
    }

    auto* alert = new juce::AlertWindow ("no Internet connection.", "Please connect to internet and click OK.",
                                         juce::MessageBoxIconType::QuestionIcon);
    alert->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    mc->alertWindow.reset (alert);
    // The dialog may be dismissed by the component's own destruction: the answer then goes nowhere.
    juce::Component::SafePointer<MainComponent> safe (mc);
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int result)
                                                                       {
                                                                           if (safe != nullptr)
                                                                               NoInternetDuringInitialisation (result, safe.getComponent());
                                                                       }),
                            false);
}

void NoInternetDuringInitialisation (int result, MainComponent* mc)
{
    if (mc->alertWindow != nullptr)
    {
        mc->alertWindow->exitModalState (result);
        mc->alertWindow->setVisible (false);
    }

    if (result == 1)
        initializeMain1 (mc);
    else
        juce::JUCEApplicationBase::quit();
}

void initializeMain2 (MainComponent* mc)
{
    // The version file is a few lines; an endless body must not fill the memory.
    juce::MemoryBlock block;
    mc->internetStream->readIntoMemoryBlock (block, 65536);
    const auto values = parseVersionFile (block.toString());

    mc->newestInstallerVersion = values.newestInstallerVersion;
    mc->versionNew = values.versionNew;
    mc->serverFolderSwitch = values.serverFolderSwitch;
    mc->updatePermission = values.updatePermission;

    if (isInstallerOutdated (mc->newestInstallerVersion))
    {
        const auto name = installerArchiveName (mc->newestInstallerVersion);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "This installer is outdated.",
                                                "The newest " + name
                                                    + " will now be downloaded into your download directory. Please continue with "
                                                    + name);
        download_new_installer (mc);
        showComment (mc, "Installation cancelled");
        return;
    }

    makeMainWindowElementsVisible (mc);
}

void download_new_installer (MainComponent* mc)
{
    const auto name = installerArchiveName (mc->newestInstallerVersion);
    const auto source = mc->downloadServerBaseUrl + "/files/software/" + name + ".zip";

    mc->internetStream = openServerStream (mc, source);
    if (mc->internetStream == nullptr)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "couldn't find " + name + ".", {});
        return;
    }

    auto downloads = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
    downloads.createDirectory();
    const auto target = downloads.getChildFile (name + ".zip");

    // Streamed into a temporary file beside the target and renamed only when complete, so that an
    // interrupted transfer never leaves a truncated archive under the real name.
    bool complete = false;
    {
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out (temporary.getFile(), 1 << 20);
            if (out.openedOk())
            {
                const auto announced = mc->internetStream->getTotalLength();
                juce::HeapBlock<char> buffer (1 << 20);
                juce::int64 written = 0;
                bool writeFailed = false;

                for (;;)
                {
                    const int got = mc->internetStream->read (buffer.get(), 1 << 20);
                    if (got <= 0)
                        break;
                    if (! out.write (buffer.get(), (size_t) got))
                    {
                        writeFailed = true;
                        break;
                    }
                    written += got;
                }
                out.flush();
                complete = ! writeFailed && out.getStatus().wasOk() && (announced < 0 || written == announced)
                           && (announced >= 0 || mc->internetStream->isExhausted());
            }
        }
        if (complete)
            complete = temporary.overwriteTargetFileWithTemporary();
    }

    if (! complete)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "couldn't download " + name + ".",
                                                "Please check the Internet connection and start velMarineInstaller again.");
}
