// Check and repair: the check's progress, the dialog with what it found, and the repair run handed to the update
// driver with the items to fetch, so that a repair keeps every safety of an update.
#include "LibraryRepair.h"

#include "MainComponent.h"
#include "FilePlacement.h"
#include "LayerInputs.h"
#include "LibraryVersion.h"
#include "InstallDriver.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"
#include "ReleaseTextFormat.h"

namespace
{
// Leads a check from the chosen folder to its dialog and, if the user wants it, on to a deeper
// check or a repair. The job works on its own thread and posts its end to the message thread,
// where libraryCheckFinished opens the dialog. The job, the progress ticker and the dialog belong
// to the component, and the finished job is kept because the dialog's answer reads the folder,
// items and edition from it. A repair tests the folder again, fills in the component's run fields
// and starts the update driver.
enum CheckChoice
{
    closeChoice = 0,
    repairChoice = 1,
    thoroughChoice = 2
};

// Returns at once; the answer arrives later in the callback. A thorough check can start from there
// and end in this dialog again.
void showCheckDialog (MainComponent* mc, const juce::String& title, const juce::String& text, bool canRepair, bool canGoDeeper)
{
    auto* alert = new juce::AlertWindow (title, text, juce::MessageBoxIconType::InfoIcon);
    if (canRepair)
        alert->addButton ("Repair", repairChoice);
    if (canGoDeeper)
        alert->addButton ("Check every file's content", thoroughChoice);
    alert->addButton ("Close", closeChoice, juce::KeyPress (juce::KeyPress::escapeKey));
    // The component owns the window, which is why enterModalState is told below not to delete it
    // when dismissed.
    mc->alertWindow.reset (alert);
    juce::Component::SafePointer<MainComponent> safe (mc);
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int choice)
                                                                       {
                                                                           // The component may have been deleted while the
                                                                           // dialog was open; the safe pointer is then null.
                                                                           if (safe == nullptr)
                                                                               return;
                                                                           auto* component = safe.getComponent();
                                                                           if (component->alertWindow != nullptr)
                                                                               component->alertWindow->setVisible (false);
                                                                           // Folder and items are copies on purpose:
                                                                           // startCheckOfFolder destroys the job they come from
                                                                           // before it uses the folder.
                                                                           const auto folder = component->libraryCheck->library;
                                                                           const auto items = itemsToFetch (component->libraryCheck->result());
                                                                           if (choice == repairChoice)
                                                                               startRepairOfFolder (component, folder, items, component->libraryCheck->isPremium());
                                                                           else if (choice == thoroughChoice)
                                                                               startCheckOfFolder (component, folder, CheckDepth::thorough);
                                                                           else
                                                                               showComment (component, "velMarine checked");
                                                                       }),
                            false);
}

// The library the check and the repair are for: the server's release, in a folder no update holds.
juce::Result checkableLibrary (MainComponent* mc, const juce::File& folder)
{
    // A run that didn't finish is continued, never checked or removed: it holds downloads and perhaps the library itself.
    const auto continueFirst = [] (const juce::File& unfinished)
    {
        return juce::Result::fail ("'" + unfinished.getFileName()
                                   + "' holds an installation or update that didn't finish. Please continue it first: click \"Click here to update an existing velMarine\" and choose '"
                                   + unfinished.getFileName() + "'.");
    };
    // Asked before the test for a velMarine folder, so that an unfinished run gets the advice to
    // continue it instead of being turned away as a foreign folder.
    if (isInterruptedUpdateFolder (folder))
        return continueFirst (folder);
    if (! checkIsVelMarine2Folder (folder))
        return juce::Result::fail ("This seems not to be a velMarine folder: " + folder.getFullPathName());
    // Put together just as startRepairOfFolder makes workingFolder, so a repair can't begin on top
    // of an unfinished run beside the library.
    const juce::File working (folder.getParentDirectory().getFullPathName() + g_preliminaryFolder);
    if (working.exists())
        return continueFirst (working);
    // From here on the component's library and version fields speak of this folder, even when the
    // version test below refuses it.
    mc->libraryFolder = folder.getFullPathName();
    // Reset first, so that the version found for an earlier folder can't carry over to this one.
    mc->versionOnDisk = 1.0;
    determineVelMarineVersionOnDisk (mc);
    // the check is against the live release, whatever version maintainer mode typed
    if (mc->versionOnDisk != mc->releaseVersion)
        return juce::Result::fail ("This velMarine is version " + formatListNumber (mc->versionOnDisk) + ", the release is "
                                   + formatListNumber (mc->releaseVersion) + ". Please update it with \"Click here to update an existing velMarine\".");
    return juce::Result::ok();
}
} // namespace

CheckProgressTicker::CheckProgressTicker (MainComponent& component) : mc (component)
{
    // The button belongs to the component and outlives the ticker, so its state is set afresh for
    // each check.
    mc.stopCheckButton.setEnabled (true);
    mc.addAndMakeVisible (mc.stopCheckButton);
    startTimer (500);
}

CheckProgressTicker::~CheckProgressTicker()
{
    mc.stopCheckButton.setVisible (false);
}

void CheckProgressTicker::timerCallback()
{
    const auto* check = mc.libraryCheck.get();
    // The total is 0 until the release has been fetched and verified; until then the opening
    // message stays on show.
    if (check == nullptr || check->isDone() || check->bytesToCheck() <= 0)
        return;
    const auto gigabytes = [] (juce::int64 bytes)
    {
        // Decimal gigabytes with one digit: 2,340,000,000 bytes show as "2.3".
        return juce::String ((double) bytes / 1.0e9, 1);
    };
    showComment (&mc, juce::String (check->depth == CheckDepth::quick ? "Checking velMarine... " : "Checking every file of velMarine... ")
                          + gigabytes (check->bytesChecked()) + " of " + gigabytes (check->bytesToCheck()) + " GB");
}

void startCheckOfFolder (MainComponent* mc, const juce::File& chosenFolder, CheckDepth depth)
{
    // Dropping the old job waits for its thread to end, so two checks never run at once. The
    // ticker goes first, as it reports on that job.
    mc->checkProgress = nullptr;
    mc->libraryCheck = nullptr;
    if (const auto why = checkableLibrary (mc, chosenFolder); why.failed())
        return showComment (mc, why.getErrorMessage());
    showComment (mc, depth == CheckDepth::quick ? "Checking velMarine..." : "Checking every file of velMarine...");
    juce::Component::SafePointer<MainComponent> safe (mc);
    // The callback runs on the job's thread and so only posts a message; the component is looked
    // at on the message thread, and only if it still exists.
    mc->libraryCheck = std::make_unique<LibraryCheckJob> (releaseSource (mc), chosenFolder, depth, [safe]
                                                          {
                                                              juce::MessageManager::callAsync ([safe]
                                                                                               {
                                                                                                   if (safe != nullptr)
                                                                                                       libraryCheckFinished (safe.getComponent());
                                                                                               });
                                                          });
    mc->checkProgress = std::make_unique<CheckProgressTicker> (*mc);
}

void libraryCheckFinished (MainComponent* mc)
{
    // A call posted by an earlier job can arrive after that job was replaced. It ends here if
    // there is no job or the new one is still running.
    const auto* check = mc->libraryCheck.get();
    if (check == nullptr || ! check->isDone())
        return;
    // Removes the stop button and ends the progress messages before the result is shown, so that
    // none can overwrite it.
    mc->checkProgress = nullptr;
    // Comes before the general failure, which would be true here too: this message stands alone,
    // without the advice to try again later.
    if (check->serverUnverified())
        return showComment (mc, check->outcome().getErrorMessage());
    if (const auto outcome = check->outcome(); outcome.failed())
        return showComment (mc, "velMarine can't be checked now: " + outcome.getErrorMessage() + ". Please try again later.");
    const auto& found = check->result();
    const bool quick = check->depth == CheckDepth::quick;
    // cancelled is asked first because isComplete() is false for a stopped check, which would
    // otherwise be announced as needing a repair even with no fault found.
    const juce::String title = found.cancelled ? "velMarine check stopped" : found.isComplete() ? "velMarine is complete"
                                                                                                : "velMarine needs a repair";
    showComment (mc, title);
    // a stopped check offers neither a repair of part of what it would have found nor a deeper look
    showCheckDialog (mc, title, describeCheckResult (found, check->depth), ! found.cancelled && ! found.items.empty(), quick && ! found.cancelled);
}

bool startRepairOfFolder (MainComponent* mc, const juce::File& library, const std::set<juce::String>& items, bool premium)
{
    setServerFolders (mc);
    // Tested again although the check passed it, since the folder may have changed while the
    // dialog was open. On failure the run fields below stay as they were.
    if (const auto why = checkableLibrary (mc, library); why.failed())
    {
        showComment (mc, why.getErrorMessage());
        return false;
    }
    // For a library at /Music/velMarine this is "/Music" followed by g_preliminaryFolder.
    mc->workingFolder = library.getParentDirectory().getFullPathName() + g_preliminaryFolder;
    mc->isUpdate = true;
    mc->installPremium = premium;
    // A copy of its own that nobody can change, so the run doesn't depend on the check job or the
    // caller's set.
    mc->repairItems = std::make_shared<const std::set<juce::String>> (items);
    // Comes last, because the driver works from the fields set above. The true returned after it
    // says that the repair was started, not that it succeeded.
    startDriverForUpdate (mc);
    return true;
}
