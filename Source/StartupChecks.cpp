// Start-up checks: the server version file (fetched off the message thread), the no-internet dialog with
// its retry, and the download of a newer installer into the Downloads folder with its progress.
#include "StartupChecks.h"

#include "MainComponent.h"
#include "LayerInputs.h"
#include "SuccessorCheck.h"
#include "VersionFile.h"
#include "WindowTexts.h"

bool isInstallerOutdated (const juce::String& newestInstallerVersion, const juce::String& ownVersion)
{
    if (! isInstallerVersionToken (newestInstallerVersion))
        return false;

    const float own = (float) ownVersion.substring (1).getDoubleValue();
    const float newest = (float) newestInstallerVersion.substring (1).getDoubleValue();
    return newest > own;
}

// Everything run() needs from the settings is read here, before the thread starts, so the thread
// itself never has to look into the component.
VersionFileFetch::VersionFileFetch (MainComponent& mc)
    : juce::Thread ("version file"), url (versionFileUrl (mc.downloadServerBaseUrl)), stallSeconds (mc.settings.stallSeconds),
      connectTimeoutSeconds (mc.settings.connectTimeoutSeconds), deadlineSeconds (mc.settings.versionFileDeadlineSeconds), owner (&mc)
{
    startThread();
}

// The wait has no time limit because run() uses this object's members until it returns. Whoever
// destroys the fetch blocks that long.
VersionFileFetch::~VersionFileFetch()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void VersionFileFetch::run()
{
    // The version file is a few lines: a longer body, an error page, one cut short or one still
    // trickling in when the deadline passes is no version file.
    juce::MemoryBlock body;
    juce::int64 announced = -1;
    juce::String unverified;
    const auto result = fetchIntoMemory (url, body, announced, stallSeconds, connectTimeoutSeconds, versionFileMaxBytes, deadlineSeconds,
                                         nullptr, &unverified);
    const bool arrived = result == FetchResult::ok;
    if (result != FetchResult::unverified)
        unverified.clear();
    if (threadShouldExit())
        return;

    juce::MessageManager::callAsync ([safe = owner, arrived, body = std::move (body), unverified]
                                     {
                                         if (safe != nullptr)
                                             versionFileArrived (safe.getComponent(), arrived, body, unverified);
                                     });
}

void initializeMain1 (MainComponent* mc)
{
    // The old fetch goes first: make_unique would start the new thread before the assignment ended
    // the old one.
    mc->versionFileFetch = nullptr;
    mc->versionFileFetch = std::make_unique<VersionFileFetch> (*mc);
}

void versionFileArrived (MainComponent* mc, bool arrived, const juce::MemoryBlock& body, const juce::String& unverifiedReason)
{
    mc->versionFileFetch = nullptr; // its thread has ended: the outcome is its last act
    if (unverifiedReason.isNotEmpty())
    {
        // Not the no-Internet question: the line works, and asking again won't change the certificate.
        endRunWithMessage (mc, serverIdentityMessage (unverifiedReason) + "\nThen start velMarineInstaller again.");
        return;
    }
    mc->internetStream = nullptr;
    if (arrived)
        mc->internetStream = std::make_unique<juce::MemoryInputStream> (body, true);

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
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int answer)
                                                                       {
                                                                           if (safe != nullptr)
                                                                               NoInternetDuringInitialisation (answer, safe.getComponent());
                                                                       }),
                            false);
}

// OK (1) fetches again, which can lead back to this dialog, so the loop lasts until the file
// arrives or the user cancels. Any other result quits.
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
    juce::MemoryBlock block;
    mc->internetStream->readIntoMemoryBlock (block, (juce::pointer_sized_int) versionFileMaxBytes);
    const auto values = parseVersionFile (block.toString());

    mc->newestInstallerVersion = values.newestInstallerVersion;
    mc->versionNew = mc->releaseVersion = values.versionNew;
    mc->serverFolderSwitch = mc->releaseFolderSwitch = values.serverFolderSwitch;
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
    if (! isInstallerVersionToken (mc->newestInstallerVersion))
        return; // no newer installer has a name that isn't a version token

    const auto source = mc->downloadServerBaseUrl + "/files/software/" + name + ".zip";
    auto downloads = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
    downloads.createDirectory();
    const auto target = downloads.getChildFile (name + ".zip");

    // The window stays usable (and closable) while the archive arrives; its progress shows below the comment.
    mc->successorDownload = nullptr;
    // The constructor starts the transfer at once; the previous download has already been ended by
    // the reset above.
    mc->successorDownload = std::make_unique<SuccessorDownload> (*mc, source, target, name);
}

SuccessorDownload::SuccessorDownload (MainComponent& mc, const juce::String& sourceUrl, const juce::File& target, const juce::String& archiveName)
    : owner (mc), name (archiveName), temporary (target, juce::TemporaryFile::useHiddenFile)
{
    // its line goes under the message "Installation cancelled", which takes the window's upper part
    mc.stepLabel2.setBounds (100, 150, 540, 18);
    // The same transport as every download, into a temporary file beside the target that is renamed
    // only when complete: an interrupted transfer never leaves a truncated archive under the real name.
    task = std::make_unique<velMarineDownloadTask> (sourceUrl, temporary.getFile(), mc.settings.stallSeconds,
                                                    mc.settings.connectTimeoutSeconds, ResumePoint {}, std::function<void()> {},
                                                    mc.settings.successorMaxBytes);
    startTimer (200);
}

// The timer stops first so that no tick meets half-dismantled members, and the check goes before
// the temporary file it was given.
SuccessorDownload::~SuccessorDownload()
{
    stopTimer();
    check = nullptr;
    task = nullptr; // ends the transfer before the temporary file goes
}

void SuccessorDownload::timerCallback()
{
    if (task != nullptr)
    {
        const auto state = readDownloadState (*task);
        if (! state.finished)
        {
            const auto total = task->getTotalLength();
            owner.stepLabel2.setText ("downloading " + name + " " + juce::String (toMegabytes (task->getLengthDownloaded())) + "/"
                                          + (total >= 0 ? juce::String (toMegabytes (total)) : juce::String ("?")) + "MB",
                                      juce::dontSendNotification);
            return;
        }
        answered = task->hasServerAnswer();
        status = task->statusCode();
        transferFailed = state.error;
        if (task->outcome().failure == TransferFailure::unverifiedServer)
            unverifiedReason = task->outcome().message;
        task = nullptr;
        if (! transferFailed)
            check = std::make_unique<SuccessorCheck> (releaseSource (&owner), installerArchiveManifestPath (name), temporary.getFile());
    }
    if (check != nullptr && ! check->isDone())
        return;

    stopTimer();
    finished = true;
    const auto checked = check != nullptr ? check->outcome() : juce::Result::ok();
    check = nullptr;
    const bool complete = ! transferFailed && checked.wasOk() && temporary.overwriteTargetFileWithTemporary();
    if (! complete)
        temporary.deleteTemporaryFile(); // nothing of a failed or refused transfer stays in the Downloads folder
    owner.stepLabel2.setText (complete ? name + ".zip is in your download directory." : juce::String(), juce::dontSendNotification);

    if (complete)
        return;

    if (unverifiedReason.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "couldn't download " + name + ".",
                                                serverIdentityMessage (unverifiedReason));
    else if (checked.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "couldn't download " + name + ".",
                                                "It arrived damaged (" + checked.getErrorMessage() + "). Please start velMarineInstaller again later.");
    else if (! answered || ! isCompleteAnswerStatus (status))
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "couldn't find " + name + ".", {});
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "couldn't download " + name + ".",
                                                "Please check the Internet connection and start velMarineInstaller again.");
}
