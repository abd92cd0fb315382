// The install driver: one short tick at a time on the message thread, dispatched on installPhase;
// here the catalogue lists and the main package (phases 0, 1, 3) and the update preparation (8, 9).
#include "InstallDriver.h"

#include "MainComponent.h"
#include "BackgroundThread.h"
#include "DriverWake.h"
#include "ItemNames.h"
#include "RepairItems.h"
#include "RunEnd.h"
#include "FilePlacement.h"
#include "InstrumentStages.h"
#include "LayerInputs.h"
#include "ReleaseChecks.h"
#include "Reports.h"
#include "RoomOnDisk.h"
#include "SoundStage.h"
#include "SpeedLimitControl.h"
#include "Unpack.h"
#include "UpdateRecovery.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"
#include "StageEngine.h"
#include "TurnTransfer.h"

#include <cstdio>

void startRunProgress (MainComponent* mc)
{
    mc->runBytesAtStart = bytesWrittenByDownloads();
    // a library never feeds itself: the copy can't be the folder the run assembles, nor lie inside it
    if (mc->copySource != juce::File() && ! isUsableCopy (mc->copySource, juce::File (mc->workingFolder)))
    {
        writeStringToDisk (mc, "\ncopy not used: " + mc->copySource.getFullPathName());
        mc->copySource = juce::File();
    }
    mc->copyTally = {};
    mc->copyTally.downloadsAtStart = mc->runBytesAtStart;
    mc->runProgress.start (releaseBytesToFetch (runRemainder (mc, RemainderFor::runSize)), juce::Time::getMillisecondCounterHiRes() / 1000.0);
    showRunProgress (mc);
}

void updateRunProgress (MainComponent* mc)
{
    if (! mc->runProgress.isKnown() || mc->runEnded)
        return;
    mc->runProgress.update (bytesWrittenByDownloads() - mc->runBytesAtStart, juce::Time::getMillisecondCounterHiRes() / 1000.0);
    showRunProgress (mc);
}

namespace
{

juce::String versionText (double version)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", version);
    return text;
}

} // namespace

namespace
{
void createBackgroundThread (MainComponent* mc)
{
    mc->unzipThread = std::make_unique<unzipInBackground>();
    mc->unzipThread->installer = mc;
}

/** The driver's first tick runs once the click that started the run has been handled, not a timer interval
    later: the timer is its pace from then on. */
void startDriver (MainComponent* mc)
{
    mc->keepAwake = std::make_unique<KeepAwake> ("velMarineInstaller is downloading velMarine");
    mc->startTimer (100);
    driverWaker (mc)();
}
} // namespace

void setServerFolders (MainComponent* mc)
{
    mc->serverFolders[0] = archiveLayout::installationFolder;
    mc->serverFolders[1] = alternativeListFolder;
    mc->serverFolders[2] = archiveLayout::testFolder;
}

void startDriverForInstallation (MainComponent* mc)
{
    mc->editionLabel.setText (editionName (editionOf (mc->installPremium)), juce::dontSendNotification);
    createBackgroundThread (mc);
    mc->installPhase = listsAndMainPackageStart;
    startDriver (mc);
}

void startDriverForUpdate (MainComponent* mc)
{
    mc->editionLabel.setText (editionName (editionOf (mc->installPremium)), juce::dontSendNotification);
    mc->installPhase = updatePreparation;
    setStepTexts (mc, "1. update old velMarine folder", "2. uncompress velMarine", "3. download instruments",
                  "4. download sounds", 1);

    createBackgroundThread (mc);
    startDriver (mc);
}

void MainComponent::timerCallback()
{
    stopTimer();
    ++tickCount;

    switch (installPhase)
    {
        case listsAndMainPackageStart: readListsThenFetchMainPackage (this); break;
        case mainPackageDownload: watchMainPackageDownload (this); break;
        case mainPackageUnpacking: watchMainPackageUnpacking (this); break;
        case instrumentDownloads: downloadingInstruments (this); break;
        case bigInstrumentDownloads: downloadingBigInstruments (this); break;
        case soundDownloads: downloadingSounds (this); break;
        case updatePreparation: prepareUpdate (this); break;
        case updateCleanUpCheck: checkUpdateCleanUp (this); break;
        default: velMarine_successfully_installed (this); break;
    }
    updateRunProgress (this);
    showSpeedLimitControl (this);
}

namespace
{
void startInstrumentStage (MainComponent* mc)
{
    setStepTexts (mc, "1. velmarine2.zip downloaded", "2. uncompressed velMarine", "3. download instruments", "4. download sounds", 3);
    mc->installPhase = instrumentDownloads;
    mc->entryIndex = -1;
    askForNextTurn (mc);
    mc->startTimer (0); // the instruments wait for nothing
}
} // namespace

void readListsThenFetchMainPackage (MainComponent* mc)
{
    setProgressGeometry (mc);
    const bool finished = isStepFinished (mc);

    if (! isJobRunning (mc) && ! finished)
    {
        setStepTexts (mc, "1. starting Installation", "2. uncompress velMarine", "3. download instruments", "4. download sounds", 1);
        // Held from the run's first request: the connections the lists opened carry the archives and chunks after them.
        if (mc->transferEngine == nullptr)
            mc->transferEngine = TransferEngine::shared();
        startBackgroundJob (mc, JobKind::readLists);
    }
    else if (finished)
    {
        // Lists that could not be fetched or read would make a library without instruments look
        // complete: the run stops with the job's message instead.
        if (const auto& outcome = mc->jobOutcome; outcome.kind != JobOutcome::Kind::done)
        {
            // a list missing on the server or refused is named: restarting alone won't help with it
            const auto problem = outcome.message.isEmpty() ? juce::String() : outcome.message + "\n";
            // a server that isn't verified is no download error to wait out: the message says what to check
            const juce::String heading = outcome.unverified ? "" : "download error.\n";
            if (! mc->isUpdate)
            {
                // the working folder holds nothing of the user's: the log there says what was refused
                if (juce::File (mc->workingFolder).isDirectory() && mc->pendingLogEntries.size() > 0)
                {
                    openInstallationLog (mc);
                    for (const auto& entry : mc->pendingLogEntries)
                        writeStringToDisk (mc, entry);
                }
                if (outcome.unverified)
                    endRunWithMessage (mc, problem + "Then start velMarineInstaller again.");
                else if (problem.isNotEmpty())
                    endRunWithMessage (mc, heading + problem + "Please try again later; if it stays so, tell the support of velMarine's publisher.");
                return;
            }
            if (restoreLibraryAfterFailedStart (mc))
                endRunWithMessage (mc, heading + problem + "Your library is unchanged in '" + mc->libraryFolder
                                           + "'. Please restart velMarineInstaller and update again.");
            else
                endRunWithMessage (mc, heading + problem + howToGoOn (mc));
            return;
        }

        // A staged release's version is known from here: the record notes it from its next step on.
        if (! mc->resumingUpdate && mc->releaseManifest != nullptr)
        {
            std::lock_guard<std::mutex> guard (mc->recordLock);
            mc->updateRecord.versionNew = mc->releaseManifest->version;
            if (mc->updateRecord.installation)
                mc->updateRecord.installedFrom = mc->releaseManifest->version;
        }
        openInstallationLog (mc);
        startRunProgress (mc);
        checkRoomForTheRest (runVolume (mc), mc->roomTheRestNeeds, mc->installationLog, mc->reporter);
        writeStringToDisk (mc, "velMarineVersioOnDisk " + versionText (mc->versionOnDisk) + "\n");
        writeStringToDisk (mc, "velMarineVersionNew " + versionText (mc->versionNew) + "\n");
        for (const auto& entry : mc->pendingLogEntries)
            writeStringToDisk (mc, entry);
        mc->pendingLogEntries.clear();

        // A continued installation whose main package of the same release is placed goes on with the instruments.
        if (mc->keepPlacedMainPackage)
            return startInstrumentStage (mc);

        holdTurn (mc);
        mc->turn.target = juce::File (mc->workingFolder + mainPackageName);
        if (mc->turn.target.exists())
            mc->turn.target.deleteFile();

        mc->turn.url = mainPackageUrl (mc->downloadServerBaseUrl, chooseListFolder (mc->serverFolders, mc->serverFolderSwitch));
        reEstablishDownload (mc);
        takeExpectedLengthFromTask (mc);
        mc->installPhase = mainPackageDownload;
    }

    mc->startTimer (100);
}

void watchMainPackageDownload (MainComponent* mc)
{
    watchServerAnswer (mc);
    if (mc->runEnded)
        return;
    auto* task = mc->turn.task.get();
    const auto state = task != nullptr ? readDownloadState (*task) : DownloadState();

    if (task == nullptr && juce::Time::getMillisecondCounterHiRes() < mc->turn.fetchAgainAt)
    {
        // a damaged copy's pause runs
    }
    else if (task == nullptr || (state.finished && ! state.error && mc->turn.target.getSize() < mc->turn.expectedLength))
    {
        mc->turn.errorAnswers = {};
        reEstablishDownload (mc);
    }
    else if (state.error)
    {
        const auto after = afterBreak (mc, mc->turn.errorAnswers, *task, unpackedItemName (mc));
        if (after == AfterBreak::runEnded)
            return;
        if (after == AfterBreak::restartNow)
            reEstablishDownload (mc);
    }
    else if (state.finished)
    {
        mc->turn.errorAnswers = {};
        mc->installPhase = mainPackageUnpacking;
        startBackgroundJob (mc, JobKind::placeMainPackage); // takes the task's hash of the package
        mc->turn.task = nullptr;
        setStepTexts (mc, "1. velmarine2.zip downloaded", "2. uncompressing velMarine", "3. download instruments", "4. download sounds", 2);
    }
    else
    {
        mc->stepLabel1.setFont (juce::Font (16.0f, juce::Font::plain));
        mc->stepLabel1.setText ("1. velmarine2.zip downloaded " + juce::String (toMegabytes (downloadedBytes (*task))) + "/"
                                    + juce::String (toMegabytes (mc->turn.expectedLength)) + "MB",
                                juce::dontSendNotification);
    }

    mc->startTimer (200);
}

void watchMainPackageUnpacking (MainComponent* mc)
{
    setProgressGeometry (mc);

    if (isStepFinished (mc))
    {
        if (mc->jobOutcome.kind != JobOutcome::Kind::done)
        {
            if (endRunAfterFailedJob (mc, unpackedItemName (mc)))
                return;
            // The package was damaged: fetch it again from zero.
            holdTurn (mc);
            mc->installPhase = mainPackageDownload;
            mc->turn.target = juce::File (mc->workingFolder + mainPackageName);
            mc->turn.target.deleteFile();
            // the next copy waits, longer each time; phase 1 starts it when it finds no download
            mc->turn.fetchAgainAt = juce::Time::getMillisecondCounterHiRes() + damagedCopyPauseMs (mc, mc->turn.damagedCopies);
            mc->startTimer (200);
            return;
        }

        mc->turn.damagedCopies = 0;
        return startInstrumentStage (mc);
    }

    mc->startTimer (100);
}

void prepareUpdate (MainComponent* mc)
{
    if (! mc->resumingUpdate)
    {
        // The record goes into the library before it moves: whatever happens after, the working
        // folder says what it holds and how the update goes on.
        const juce::File library (mc->libraryFolder);
        mc->updateRecord.libraryName = library.getFileName();
        mc->updateRecord.premium = mc->installPremium;
        mc->updateRecord.versionOnDisk = mc->versionOnDisk;
        mc->updateRecord.stage = "prepare";
        mc->updateRecord.heldItemsOriginal = true;
        mc->updateRecord.versionNew = releaseVersionOfRun (mc);
        mc->updateRecord.repair = mc->repairItems != nullptr;
        if (! writeUpdateRecord (mc, mc->libraryFolder)
            || (mc->repairItems != nullptr && ! writeRepairItems (mc->libraryFolder, *mc->repairItems)))
        {
            juce::File (mc->libraryFolder + workingLayout::repairItems).deleteFile();
            juce::File (mc->libraryFolder + workingLayout::updateRecord).deleteFile();
            endRunWithMessage (mc, "Couldn't write into " + mc->libraryFolder + ". The library is unchanged.\nInstallation cancelled");
            return;
        }

        if (! renameWithoutReplacing (library, juce::File (mc->workingFolder)))
        {
            // Without the move the update would assemble a second library beside the first.
            juce::File (mc->libraryFolder + workingLayout::repairItems).deleteFile();
            juce::File (mc->libraryFolder + workingLayout::updateRecord).deleteFile();
            endRunWithMessage (mc, "Couldn't move " + mc->libraryFolder + " for the update. The library is unchanged.\nInstallation cancelled");
            return;
        }
        loadPlacedItems (mc); // none yet: what this update places is noted from now on
    }
    else if (! noteUpdateProgress (mc, "prepare"))
    {
        endRunForDiskFull (mc);
        return;
    }

    // Links of the user's own at the names the run is about to use are neither followed nor removed.
    if (! setAsideUsersLinks (mc))
    {
        endRunWithMessage (mc, "Couldn't set aside a symbolic link in " + mc->workingFolder + ", so the installation stops here.\n" + howToGoOn (mc));
        return;
    }

    // The old program items are held aside, not deleted, until the new main package is in place.
    holdOldProgramItems (mc);
    mc->installPhase = updateCleanUpCheck;
    mc->startTimer (0);
}

void checkUpdateCleanUp (MainComponent* mc)
{
    bool anyLeft = false;
    for (auto* item : oldProgramItems)
    {
        if (juce::File (mc->workingFolder + item).exists())
        {
            anyLeft = true;
            break;
        }
    }

    if (anyLeft)
    {
        holdOldProgramItems (mc);
        // An item that can't be moved (locked) won't move by waiting: after a few tries the library goes back.
        if (++mc->holdAttempts < 5)
        {
            mc->startTimer (200);
            return;
        }
        juce::String stuck;
        for (auto* item : oldProgramItems)
            if (juce::File (mc->workingFolder + item).exists())
                stuck = item;
        if (restoreLibraryAfterFailedStart (mc))
            endRunWithMessage (mc, lockedItemMessage ("move", juce::File (mc->libraryFolder + stuck)) + "\nYour library is unchanged in '"
                                       + mc->libraryFolder + "'. Please restart velMarineInstaller and update again.");
        else
            endRunWithMessage (mc, lockedItemMessage ("move", juce::File (mc->workingFolder + stuck)) + "\n" + howToGoOn (mc));
        return;
    }

    noteUpdateProgress (mc, "package");
    mc->installPhase = listsAndMainPackageStart;
    mc->startTimer (0);
}
