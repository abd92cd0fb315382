// The ways a run ends before its last file: what the message says and how the user goes on, the library put back
// under its own name where an update stopped, and how the items the messages name are called.
#include "RunEnd.h"

#include "MainComponent.h"
#include "StopTransfers.h"
#include "BackgroundThread.h"
#include "LayerInputs.h"
#include "RoomOnDisk.h"
#include "FilePlacement.h"
#include "RunLog.h"
#include "UpdateRecovery.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"

juce::String howToGoOn (MainComponent* mc)
{
    if (mc->isUpdate)
        return "Your library is safe in '" + mc->workingFolder + "'. To continue, restart velMarineInstaller, click \"Click here to update an existing velMarine\" and choose '"
               + juce::File (mc->workingFolder).getFileName() + "'.";
    // What a new installation has fetched so far is kept: the same button on the same folder goes on from there.
    const juce::File working (mc->workingFolder);
    return "What has been downloaded is kept in '" + working.getFileName()
           + "'. To continue, restart velMarineInstaller, click \"Click here to install velMarine\" and choose '" + working.getParentDirectory().getFullPathName()
           + "' again.";
}

void endRunForUsersFix (MainComponent* mc, const juce::String& what)
{
    stopTransfersInFlight (mc);
    // Only the user can mend this, which may take a while: meanwhile an update's library is back under its own
    // name for their music software, with the record that lets the update button go on where it stopped.
    if (mc->isUpdate && mc->unzipThread != nullptr && ! mc->unzipThread->isThreadRunning())
    {
        mc->installationLog.close();
        if (renameWithoutReplacing (juce::File (mc->workingFolder), juce::File (mc->libraryFolder)))
        {
            endRunWithMessage (mc, what + "\nYour library is back in '" + mc->libraryFolder
                                       + "'. Once that is mended, restart velMarineInstaller, click \"Click here to update an existing velMarine\" and choose '"
                                       + juce::File (mc->libraryFolder).getFileName() + "': the update goes on where it stopped.");
            return;
        }
    }
    endRunWithMessage (mc, what + "\n" + howToGoOn (mc));
}

void endRunForDiskFull (MainComponent* mc)
{
    // The files the run had begun go first: the room it asks for is counted on the disk as it is left.
    stopTransfersInFlight (mc);
    endRunWithMessage (mc, "The disk is full.\n" + roomToMake (runRemainder (mc, RemainderFor::room), mc->installationLog) + "\n" + howToGoOn (mc));
}

bool endRunAtUsersLink (MainComponent* mc, const juce::File& path)
{
    const auto link = linkOnTheWay (juce::File (mc->workingFolder), path);
    if (link.isEmpty())
        return false;
    writeStringToDisk (mc, "\nrefused the link " + link);
    endRunForUsersFix (mc, "'" + link + "' is a symbolic link. The installer doesn't follow links it didn't make, so the installation stops here.\n"
                               + "Please put what it leads to in its place.");
    return true;
}

bool endRunAfterFailedJob (MainComponent* mc, const juce::String& archiveName)
{
    // Retrying helps a transfer, not a full disk, a locked file in the way or an archive that arrives damaged again and again.
    const auto& outcome = mc->jobOutcome;
    if (outcome.kind == JobOutcome::Kind::stop)
    {
        endRunForUsersFix (mc, outcome.message);
        return true;
    }
    if (outcome.kind == JobOutcome::Kind::diskFull)
    {
        endRunForDiskFull (mc);
        return true;
    }
    if (++mc->turn.damagedCopies >= 3)
    {
        endRunForDamagedDownload (mc, archiveName);
        return true;
    }
    return false;
}

void endRunForDamagedDownload (MainComponent* mc, const juce::String& what)
{
    endRunWithMessage (mc, what + " arrived damaged three times in a row, so the installation stops here. Please try again later.\n"
                               + howToGoOn (mc));
}
