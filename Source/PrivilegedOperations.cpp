// The administrator-password prompt, the password test with a probe folder, and the removal of the
// player's old plug-in bundles and saved states through sudo. The password goes nowhere but sudo's input.
#include "PrivilegedOperations.h"

#include "MainComponent.h"
#include "SystemCommand.h"
#include "UpdateRecovery.h"

namespace
{
// Asks for the login password in a modal dialog, proves it by making a folder through sudo, and
// then deletes old plug-in files with it. The dialog's answer arrives later in a callback, which
// keeps the text in the component's adminPassword, where the test and the removals read it. A
// password that fails the test opens the dialog again, so the loop ends with a good password or
// with Cancel. Each privileged command goes through one helper that runs sudo and waits for no
// terminal.
const char* const oldPlugInBundles[] = { "/Library/Audio/Plug-Ins/Components/Sonator.component",
                                         "/Library/Audio/Plug-Ins/Components/Sonator32bit.component",
                                         "/Library/Audio/Plug-Ins/VST/Sonator.vst",
                                         "/Library/Audio/Plug-Ins/VST/Sonator32bit.vst",
                                         "/Library/Audio/Plug-Ins/VST3/Sonator.vst3" };

// Relative to the user's home, so without a leading slash: getChildFile would take an absolute
// path as it stands and ignore the home folder.
const char* const oldStateFiles[] = { "Library/Preferences/velmarine_sonator_plugin_current_state_V2.txt",
                                      "Library/Preferences/velmarine_arranger_current_state_V2.txt",
                                      "Library/Preferences/velmarine_sonator_current_state_V2.txt" };

juce::String probeFolder (MainComponent* mc)
{
    return mc->settings.systemRoot + "/Library/Application Support/.velMarineInstallerPasswordProbe";
}

int runAsAdministrator (MainComponent* mc, const juce::StringArray& command, const juce::String& password)
{
    // With -S sudo reads the password from standard input, up to the newline appended below.
    juce::StringArray arguments { "-S" };
    arguments.addArray (command);
    return systemCommand (mc->settings.sudoProgram, arguments, password + "\n");
}
} // namespace

void askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (MainComponent* mc, juce::String title)
{
    auto* prompt = new juce::AlertWindow (title, {}, juce::MessageBoxIconType::QuestionIcon);
    prompt->addTextEditor ("password", {}, {}, true);
    if (auto* editor = prompt->getTextEditor ("password"))
        editor->setPasswordCharacter ((juce::juce_wchar) 0x25cf);
    prompt->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    prompt->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    mc->alertWindow.reset (prompt);
    // The answer comes after this function has returned, when the component may already be gone;
    // the safe pointer is then null and the callback does nothing.
    juce::Component::SafePointer<MainComponent> safe (mc);
    prompt->enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int result)
                                                                        {
                                                                            if (safe != nullptr)
                                                                                userHasEnteredLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (
                                                                                    result, safe.getComponent());
                                                                        }),
                             false);
}

void userHasEnteredLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (int result, MainComponent* mc)
{
    if (mc->alertWindow != nullptr)
    {
        mc->alertWindow->exitModalState (result);
        mc->alertWindow->setVisible (false);
        mc->adminPassword = mc->alertWindow->getTextEditorContents ("password");
    }

    // Cancel and Escape give 0: nothing is tested or removed, and the question isn't asked again.
    if (result != 1)
        return;

    if (testAdminPassword (mc))
    {
        removeOldPlugIns (mc);
        notePlugInsRemoved (mc);
    }
    else
        askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (mc, "Wrong password: Try again:");
}

bool testAdminPassword (MainComponent* mc)
{
    const juce::File probe (probeFolder (mc));

    // A probe left by an earlier run must go first, or its mere existence would pass for a
    // successful mkdir.
    runAsAdministrator (mc, { "rm", "-dfR", probe.getFullPathName() }, mc->adminPassword);
    bool good = ! probe.exists();

    // An absent probe proves nothing yet, as it may never have been there. Only its appearance
    // after mkdir shows that sudo took the password; exit codes aren't consulted.
    if (good)
    {
        runAsAdministrator (mc, { "mkdir", probe.getFullPathName() }, mc->adminPassword);
        good = probe.exists();
    }

    runAsAdministrator (mc, { "rm", "-dfR", probe.getFullPathName() }, mc->adminPassword);
    return good;
}

void removeOldPlugIns (MainComponent* mc)
{
    for (auto* bundle : oldPlugInBundles)
        sudoRemoveFolder (mc, mc->settings.systemRoot + bundle, mc->adminPassword);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (auto* state : oldStateFiles)
        sudoRemoveFile (mc, home.getChildFile (state).getFullPathName(), mc->adminPassword);
}

int sudoRemoveFolder (MainComponent* mc, juce::String path, juce::String password)
{
    // With -f a path that doesn't exist is no error, so bundles that were never installed need no
    // check beforehand.
    return runAsAdministrator (mc, { "rm", "-dfR", path }, password);
}

int sudoRemoveFile (MainComponent* mc, juce::String path, juce::String password)
{
    return runAsAdministrator (mc, { "rm", "-f", path }, password);
}
