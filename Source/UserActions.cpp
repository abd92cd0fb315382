// The user's actions: the install and update buttons, the folder choosers and the checks on the
// chosen folder, the free-space warning, the hand-over to the install driver, and the maintainer mode.
#include "UserActions.h"

#include "MainComponent.h"
#include "RunEnd.h"
#include "TurnTransfer.h"
#include "ArchiveLayout.h"
#include "BackgroundThread.h"
#include "FilePlacement.h"
#include "InstallDriver.h"
#include "LibraryRepair.h"
#include "LibraryVersion.h"
#include "PrivilegedOperations.h"
#include "Reports.h"
#include "UpdateRecovery.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"

namespace
{
// Both limits are only compared with the free space in startInstallationInFolder. Falling short
// brings a warning, and the installation still goes on.
const juce::int64 standardBytesNeeded = 139586437120LL; // 130 GiB
const juce::int64 premiumBytesNeeded = 279172874240LL;  // 260 GiB

juce::int64 toGigabytes (juce::int64 bytes)
{
    return (juce::int64) ((double) bytes / 1024.0 / 1024.0 / 1024.0);
}

// The background thread object of the run: made once per action, started by the driver.
void showInfoBox (const juce::String& title, const juce::String& message)
{
    // The box is asynchronous: this returns while it is still open, so a caller that refuses a
    // folder has to return by itself.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message);
}

// The working folder of an interrupted update holds the user's library: never suggest deleting it.
void showInterruptedUpdateBox (const juce::File& working)
{
    showInfoBox ("An interrupted update is in '" + working.getFileName() + "'",
                 "It holds your velMarine library. To continue the update, restart velMarineInstaller, click \"Click here to update an existing velMarine\" and choose '"
                     + working.getFileName() + "'.");
}

// A folder is taken for a library by what it holds, not by its record or its name: such a folder is never
// offered for deletion, whatever state a crash or a damaged record left it in.
bool holdsLibraryContent (const juce::File& folder)
{
    for (auto* item : { workingLayout::groups, libraryLayout::versionText, libraryLayout::versionRichText, "/Sonator_standalone", workingLayout::heldItems })
        if (juce::File (folder.getFullPathName() + item).exists())
            return true;
    return juce::File (folder.getFullPathName() + workingLayout::updateRecord).exists();
}

// The name comes from the caller: an installation suggests the name it would have used itself, an
// update adds " (2)" because the chosen library already stands under its own name.
void showLibraryInWorkingFolderBox (const juce::File& working, const juce::String& libraryName)
{
    showInfoBox ("'" + working.getFileName() + "' holds a velMarine library",
                 "Keep it: it holds your library, left by an update that didn't finish. Rename it to '" + libraryName
                     + "', restart velMarineInstaller and update it with \"Click here to update an existing velMarine\".");
}

// A run that was interrupted goes on in its working folder: an update (the update button on that folder) or a
// new installation (the install button on the same folder again, or the update button on the working folder).
void continueInterruptedRun (MainComponent* mc, const juce::File& working, const UpdateRecord& record)
{
    mc->workingFolder = working.getFullPathName();
    mc->libraryFolder = working.getParentDirectory().getFullPathName() + "/" + record.libraryName;

    // A finished installation takes the next free name beside whatever stands there; an update's library must come back under its own.
    const juce::File library (mc->libraryFolder);
    if (library.exists() && ! record.installation)
    {
        showInfoBox ("Duplicate folder name '" + library.getFileName() + "'",
                     "Please rename '" + library.getFileName() + "', then restart InstallerUpdater to continue the interrupted update in '"
                         + working.getFileName() + "'");
        showComment (mc, "Installation cancelled");
        return;
    }

    mc->isUpdate = ! record.installation;
    mc->resumingUpdate = true;
    mc->updateRecord = record;
    mc->versionOnDisk = record.versionOnDisk;
    mc->installPremium = record.premium;

    // Nothing is touched while the server offers an older release than the one the run was installing.
    if (const auto serverCheck = checkServerForContinuation (record, mc->versionNew); serverCheck.failed())
    {
        endRunWithMessage (mc, serverCheck.getErrorMessage() + "\n" + howToGoOn (mc));
        return;
    }
    // The main package an installation placed stays when the server still offers the release it came from.
    mc->keepPlacedMainPackage = record.installation && record.stage == "content" && record.versionNew == mc->versionNew;
    mc->updateRecord.versionNew = juce::jmax (record.versionNew, mc->versionNew);
    mc->rebuildAfterInterruption = record;
    // A repair goes on fetching what its check named; without that list it goes on as an update of the same release.
    if (record.repair)
        mc->repairItems = readRepairItems (mc->workingFolder);
    loadPlacedItems (mc);

    const auto prepared = prepareResumedUpdate (mc, record);
    if (prepared.failed())
    {
        endRunWithMessage (mc, prepared.getErrorMessage() + ".\n" + howToGoOn (mc));
        return;
    }

    if (! record.installation)
        return startDriverForUpdate (mc);

    // The old plug-ins go once; an installation interrupted before that asks for the password now.
    if (! record.pluginsRemoved && mc->adminPassword.isEmpty())
        askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (
            mc, "velMarineInstaller needs to install files in the system. Allow this by entering your computer's password here:");
    startDriverForInstallation (mc);
}
} // namespace

juce::String freeSpaceWarningTitle (const juce::File& chosenFolder, juce::int64 requiredBytes)
{
    return "Not enough disk space in \n" + chosenFolder.getFullPathName() + ".\nMinimum "
           + juce::String (toGigabytes (requiredBytes)) + "GB needed.";
}

// Whole GiB, cut off: 1000000000 free bytes are shown as 0GB.
juce::String freeSpaceWarningMessage (juce::int64 freeBytes)
{
    return "Found " + juce::String (toGigabytes (freeBytes)) + "GB. \nNevertheless continuing....";
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == &stopCheckButton)
    {
        if (libraryCheck != nullptr)
            libraryCheck->requestStop();
        stopCheckButton.setEnabled (false);
        return;
    }
    if (button == &copyButton)
    {
        chooseCopySource (this);
        return;
    }
    setServerFolders (this);

    hideMainChoices (this);

    if (button == &installButton)
    {
        isUpdate = false;
        folderChooser = std::make_unique<juce::FileChooser> (
            "Select the directory in which velMarine shall be installed.\n130GB(standard)/260GB(premium) of free space is needed in this directory.\nDuring Install, a fast and stable internet connection is necessary.\nThe install process can take several hours.",
            juce::File(), juce::String(), false);
        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [this] (const juce::FileChooser& chooser)
                                    {
                                        const auto result = chooser.getResult();
                                        if (result == juce::File())
                                            showComment (this, "Installation cancelled");
                                        else
                                            startInstallationInFolder (this, result);
                                    });
    }
    else if (button == &updateButton)
    {
        isUpdate = true;
        folderChooser = std::make_unique<juce::FileChooser> (
            "Select the velMarine directory you wish to update.\nDuring Install, a fast and stable internet connection is necessary.\nThe update process can take from some minutes to hours.\nBefore updating, make a security backup copy of velMarine",
            juce::File::getCurrentWorkingDirectory(), "*", false);
        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [this] (const juce::FileChooser& chooser)
                                    {
                                        const auto result = chooser.getResult();
                                        if (result == juce::File())
                                            showComment (this, "Installation cancelled");
                                        else
                                            startUpdateOfFolder (this, result);
                                    });
    }
    else if (button == &checkButton)
    {
        folderChooser = std::make_unique<juce::FileChooser> ("Select the velMarine directory you wish to check.\nThe check compares it with the release on the server; a repair downloads only what is missing or damaged.",
                                                             juce::File::getCurrentWorkingDirectory(), "*", false);
        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [this] (const juce::FileChooser& chooser)
                                    {
                                        const auto result = chooser.getResult();
                                        if (result == juce::File())
                                            showComment (this, "Check cancelled");
                                        else
                                            startCheckOfFolder (this, result, CheckDepth::quick);
                                    });
    }
}

void chooseCopySource (MainComponent* mc)
{
    mc->folderChooser = std::make_unique<juce::FileChooser> (
        "Select a copy of velMarine you already have (a backup, an external disk, another Mac's library).\nThe next installation, update or repair takes every file that matches the release from it instead of downloading it; the copy is only read.",
        juce::File(), "*", false);
    mc->folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [mc] (const juce::FileChooser& chooser)
                                    {
                                        useCopySource (mc, chooser.getResult());
                                    });
}

void useCopySource (MainComponent* mc, const juce::File& copy)
{
    // cancelling the chooser takes back an earlier choice
    mc->copySource = copy.isDirectory() ? copy : juce::File();
    mc->copyButton.setButtonText (mc->copySource == juce::File() ? "Use a copy you have" : "Copy: " + mc->copySource.getFileName());
}

void startInstallationInFolder (MainComponent* mc, const juce::File& chosenFolder)
{
    const auto chosen = chosenFolder.getFullPathName();
    mc->libraryFolder = chosen + "/velMarine2 " + editionName (editionOf (mc->isPremium));
    mc->workingFolder = chosen + g_preliminaryFolder;

    const juce::File working (mc->workingFolder);
    const juce::File library (mc->libraryFolder);

    if (working.exists())
    {
        UpdateRecord record;
        if (readUpdateRecord (working, record) && record.installation)
            return continueInterruptedRun (mc, working, record);
        if (isInterruptedUpdateFolder (working))
            showInterruptedUpdateBox (working);
        else if (holdsLibraryContent (working))
            showLibraryInWorkingFolderBox (working, library.getFileName());
        else
            showInfoBox ("Duplicate folder name '" + working.getFileName() + "'", "Please delete '" + working.getFileName() + "'");
        mc->stopTimer();
        showComment (mc, "Installation cancelled");
        return;
    }

    if (library.exists())
    {
        if (! checkIsVelMarine2Folder (library) && ! holdsLibraryContent (library))
            showInfoBox ("Duplicate folder name '" + library.getFileName() + "'", "Please delete '" + library.getFileName() + "'");
        else
            showInfoBox ("There is already a velMarine library in '" + library.getFileName() + "'",
                         "To bring it up to date, restart velMarineInstaller and click \"Click here to update an existing velMarine\".");
        mc->stopTimer();
        showComment (mc, "Installation cancelled");
        return;
    }

    const auto required = mc->isPremium ? premiumBytesNeeded : standardBytesNeeded;
    const auto freeBytes = mc->settings.freeSpaceOverride >= 0 ? mc->settings.freeSpaceOverride : working.getBytesFreeOnVolume();
    if (freeBytes < required)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, freeSpaceWarningTitle (chosenFolder, required),
                                                freeSpaceWarningMessage (freeBytes));

    if (mc->isPremium)
        mc->installPremium = true;

    // The record goes in first: from here on, whatever stops the run leaves a folder the next run continues.
    // A folder that can't be made is said by the list job, which tries again.
    if (startInstallationRecord (mc))
        loadPlacedItems (mc);

    if (mc->adminPassword.isEmpty())
        askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (
            mc, "velMarineInstaller needs to install files in the system. Allow this by entering your computer's password here:");

    startDriverForInstallation (mc);
}

void startUpdateOfFolder (MainComponent* mc, const juce::File& chosenFolder)
{
    UpdateRecord record;
    if (readUpdateRecord (chosenFolder, record))
    {
        // A folder with a record holds a run that didn't finish, whatever it is called now: its version files may
        // already name the new release, so it is never taken for a finished library. The run goes on under the
        // working folder's name.
        const juce::File working (chosenFolder.getParentDirectory().getFullPathName() + g_preliminaryFolder);
        if (chosenFolder != working && ! renameWithoutReplacing (chosenFolder, working))
        {
            showInfoBox ("'" + chosenFolder.getFileName() + "' holds an installation that didn't finish",
                         "Another one that didn't finish is in '" + working.getFileName()
                             + "' beside it. Please continue that one first: restart velMarineInstaller, click \"Click here to update an existing velMarine\" and choose '"
                             + working.getFileName() + "'. Then choose '" + chosenFolder.getFileName() + "' the same way.");
            showComment (mc, "Installation cancelled");
            return;
        }
        return continueInterruptedRun (mc, working, record);
    }

    mc->libraryFolder = chosenFolder.getFullPathName();
    mc->workingFolder = chosenFolder.getParentDirectory().getFullPathName() + g_preliminaryFolder;

    if (! checkIsVelMarine2Folder (juce::File (mc->libraryFolder)))
    {
        showInfoBox ("This seems not to be a velMarine folder.\nPlease restart InstallerUpdater and select a velMarine folder\nor install a new velMarine2",
                     chosenFolder.getFullPathName());
        showComment (mc, "Installation cancelled");
        return;
    }

    const juce::File working (mc->workingFolder);
    if (working.exists())
    {
        if (isInterruptedUpdateFolder (working))
            showInterruptedUpdateBox (working);
        else if (holdsLibraryContent (working))
            showLibraryInWorkingFolderBox (working, juce::File (mc->libraryFolder).getFileName() + " (2)");
        else
            showInfoBox ("Duplicate folder name '" + working.getFileName() + "'",
                         "Please delete or rename '" + working.getFileName() + "', then restart InstallerUpdater");
        showComment (mc, "Installation cancelled");
        return;
    }

    determineVelMarineVersionOnDisk (mc);

    if (mc->versionOnDisk < 2.0)
    {
        showComment (mc, "You cannot update velMarine V1.x to V2 using this installer");
        return;
    }

    if (mc->versionOnDisk >= mc->versionNew)
    {
        velMarine_up_to_date (mc);
        return;
    }

    if (libraryHoldsPremiumContent (juce::File (mc->libraryFolder)))
        mc->installPremium = true;

    startDriverForUpdate (mc);
}

// The mode depends only on whether this file exists in the user's home folder; its content isn't
// read. Without it the two editors are never added to the window.
void setUpMaintainerMode (MainComponent* mc)
{
    mc->maintainerMode = juce::File ("~/Pm3xQv9TzR2w.rtf").exists();
    if (! mc->maintainerMode)
        return;

    struct Editor
    {
        // A reference, so the loop sets up the component's own labels and not copies of them.
        juce::Label& label;
        juce::Rectangle<int> bounds;
        const char* text;
    };
    for (auto& e : { Editor { mc->versionNumberEditor, { 270, 210, 240, 30 }, "Enter new Version number 2.xx" },
                     Editor { mc->folderSwitchEditor, { 170, 210, 90, 30 }, "where 0 or 1" } })
    {
        e.label.setBounds (e.bounds);
        // A single click starts editing, and losing the focus keeps what was typed.
        e.label.setEditable (true, false, false);
        e.label.setText (e.text, juce::dontSendNotification);
        e.label.setColour (juce::Label::backgroundColourId, juce::Colours::lightblue);
        mc->addAndMakeVisible (e.label);
        // Added after the hint text is set, which also sends no notification: a hint reaching
        // labelTextChanged would be read as version 0.
        e.label.addListener (mc);
    }
}

void MainComponent::labelTextChanged (juce::Label* label)
{
    // Replaces the version that an update compares with the one on disk. Text that doesn't begin
    // with a number reads as 0, and then every library counts as current.
    if (label == &versionNumberEditor)
        versionNew = label->getText().getDoubleValue();
    else if (label == &folderSwitchEditor)
        serverFolderSwitch = label->getText();
}
