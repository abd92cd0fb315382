// The instrument stages of the install driver, as descriptions for the stage engine: phase 4 fetches and
// unpacks one archive per instrument, phase 5 one archive per part of the big instruments. Here is what
// sets them apart: what is set aside at an entry's turn, the archive's name, the log lines.
#include "InstrumentStages.h"

#include "MainComponent.h"
#include "BackgroundThread.h"
#include "DriverFetches.h"
#include "StopTransfers.h"
#include "RunEnd.h"
#include "RunLog.h"
#include "DiskNames.h"
#include "FilePlacement.h"
#include "KeptFiles.h"
#include "SoundStage.h"
#include "UpdateRecovery.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"
#include "RunFetches.h"
#include "StageEngine.h"
#include "StageTurn.h"
#include "TurnTransfer.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace
{
/** An archive that a killed run had fetched whole before its turn, which the continued run takes at its turn
    without a request: only under a release manifest, by the size it names (the background job then checks
    its hash before anything is unpacked, and deletes it if it doesn't match). */
bool isArchiveLeftWhole (MainComponent* mc, const juce::String& url, const juce::File& file)
{
    const auto* manifest = mc->releaseManifest.get();
    const auto base = mc->downloadServerBaseUrl + "/";
    if (! mc->resumingUpdate || manifest == nullptr || ! url.startsWith (base))
        return false;
    const auto named = manifest->files.find (url.substring (base.length()));
    struct stat info
    {
    };
    return named != manifest->files.end() && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
           && (juce::int64) info.st_size == named->second.size;
}

bool sameNameOnDisk (const juce::File& a, const juce::File& b)
{
    return diskNameKey (a.getFileName()) == diskNameKey (b.getFileName());
}

/** Starts the download of a later entry's archive while entryIndex's downloads or unpacks. Only the
    download: setting aside and taking the group apart wait for the entry's turn. Not now when the disk
    would take its name for one in flight. */
EntryStart startArchiveAhead (MainComponent* mc, const Stage& stage, int entry, TransferInFlight& ahead)
{
    const auto& list = mc->*stage.list;
    // Kept in a folder of the run's own until the entry's turn: whatever a kill leaves there, a
    // continued update removes without telling it from a file of the user's.
    const juce::File folder (mc->workingFolder + workingLayout::archivesAhead);
    const auto name = stage.aheadName (list[(size_t) entry]);
    const juce::File target (folder.getFullPathName() + "/" + name + ".zip");
    if (sameNameOnDisk (target, mc->turn.target))
        return EntryStart::notNow;
    for (const auto& other : mc->archivesAhead)
        if (sameNameOnDisk (target, other.target))
            return EntryStart::notNow;
    if (! createFolderBelow (juce::File (mc->workingFolder), folder) || linkOnTheWay (juce::File (mc->workingFolder), target).isNotEmpty())
        return EntryStart::notNow;
    // Left whole by the interrupted run, ahead of its turn or at it: it waits for its turn, which takes it as it is.
    const auto& e = list[(size_t) entry];
    const auto url = stage.archiveUrl (mc, e);
    if (isArchiveLeftWhole (mc, url, target)
        || (stage.phase == bigInstrumentDownloads && mustRebuildAfterInterruption (mc, e, true)
            && isArchiveLeftWhole (mc, url, juce::File (mc->workingFolder + workingLayout::partArchiveKept))))
        return EntryStart::notNow;

    ahead.url = url;
    ahead.target = target;
    ahead.task = startTransfer (mc, ahead.url, ahead.target);
    writeKeyed (mc, stage.aheadKey, stageCounter (entry, list.size()) + " " + name);
    return EntryStart::started;
}

/** The download of entryIndex's archive if it was started ahead of its turn, else nothing. Its file
    moves to the entry's usual name with one rename; the transfer writes on through the file it opened,
    and a restart opens the new name. */
std::unique_ptr<velMarineDownloadTask> takeArchiveAhead (MainComponent* mc)
{
    if (mc->archivesAhead.empty())
        return {};
    auto& front = mc->archivesAhead.front();
    if (front.phase == mc->installPhase && front.entry == mc->entryIndex && front.url == mc->turn.url
        && std::rename (front.target.getFullPathName().toRawUTF8(), mc->turn.target.getFullPathName().toRawUTF8()) == 0)
    {
        auto task = std::move (front.task);
        mc->archivesAhead.erase (mc->archivesAhead.begin());
        return task;
    }
    stopArchivesAhead (mc); // out of step with the driver: the entry is fetched as if none had come ahead
    return {};
}

/** Whether the user's copy holds every file of the entry's archive as the release's library contents name them
    (never for one whose files there turned out not to be the release's). */
bool archiveComesFromCopy (MainComponent* mc, const file5formats& e, bool isPart)
{
    if (mc->copySource == juce::File() || mc->libraryContents == nullptr || mc->releaseManifest == nullptr)
        return false;
    const auto folder = mc->serverFolders[e.where];
    if (mc->refusedByCopy.count (isPart ? partUrl (mc->downloadServerBaseUrl, folder, e.webName, e.partType, e.partIndex)
                                        : instrumentUrl (mc->downloadServerBaseUrl, folder, e.webName))
        > 0)
        return false;
    if (mc->copyItems == nullptr)
        mc->copyItems = std::make_shared<const CopyItems> (*mc->libraryContents);
    const auto item = isPart ? partManifestPath (folder, e) : instrumentManifestPath (folder, e);
    return ! archiveInCopy (mc->copySource, *mc->copyItems, item, archiveFolderInLibrary (e, isPart)).empty();
}

/** The download at the entry's turn: the one that came ahead, or the archive an interrupted run left whole
    ahead of its turn (then there is no download: the turn hands it to the job as it is), or none when the user's
    copy serves the archive's files, or a new one. */
void startEntryDownload (MainComponent* mc, const juce::String& aheadName, bool wasAtItsTurn = false)
{
    mc->turnArchiveLeftWhole = false;
    mc->turnFromCopy = false;
    const bool isPart = mc->installPhase == bigInstrumentDownloads;
    const auto& e = (isPart ? mc->bigInstrumentList : mc->instrumentList)[(size_t) mc->entryIndex];
    // the window passes over what the copy serves: a later entry at its front is no sign it is out of step
    const bool cameAhead = ! mc->archivesAhead.empty() && mc->archivesAhead.front().phase == mc->installPhase
                           && mc->archivesAhead.front().entry == mc->entryIndex;
    const bool fromCopy = ! cameAhead && archiveComesFromCopy (mc, e, isPart);
    if (! fromCopy)
    {
        mc->turn.task = takeArchiveAhead (mc);
        if (mc->turn.task != nullptr)
            return;
    }
    // the part whose turn the interrupted run had taken apart may have arrived whole at that turn
    const juce::File keptAtItsTurn (mc->workingFolder + workingLayout::partArchiveKept);
    const auto leftWhole = wasAtItsTurn && keptAtItsTurn.existsAsFile()
                               ? keptAtItsTurn
                               : juce::File (mc->workingFolder + workingLayout::archivesAhead + "/" + aheadName + ".zip");
    if (isArchiveLeftWhole (mc, mc->turn.url, leftWhole)
        && std::rename (leftWhole.getFullPathName().toRawUTF8(), mc->turn.target.getFullPathName().toRawUTF8()) == 0)
    {
        writeStringToDisk (mc, "\narchive left whole before the interruption " + mc->turn.target.getFullPathName());
        mc->turnArchiveLeftWhole = true;
        mc->turn.expectedLength = mc->turn.target.getSize();
        return;
    }
    if (fromCopy)
    {
        mc->turnFromCopy = true;
        mc->turn.task = nullptr;
        // the run's total counts the archive among the bytes to fetch
        const auto folder = mc->serverFolders[e.where];
        const auto archive = mc->releaseManifest->files.find (isPart ? partManifestPath (folder, e) : instrumentManifestPath (folder, e));
        mc->turnCopyBytes = archive != mc->releaseManifest->files.end() ? archive->second.size : 0;
        mc->runBytesAtStart -= mc->turnCopyBytes;
        return;
    }
    mc->turn.task = startTransfer (mc, mc->turn.url, mc->turn.target);
}

void endOfPhase4 (MainComponent* mc, bool lastWasSkipped)
{
    // The parts that started ahead go on; anything else in the window is out of step with the driver.
    if (std::any_of (mc->archivesAhead.begin(), mc->archivesAhead.end(), [] (const TransferInFlight& ahead)
                     {
                         return ahead.phase != bigInstrumentDownloads;
                     }))
        stopArchivesAhead (mc);
    if (! lastWasSkipped)
        mc->turn.target.deleteFile();
    mc->turn.target = juce::File (mc->workingFolder + g_preliminaryFolder);
    mc->turn.target.deleteRecursively();
    mc->entryIndex = -1;
    mc->installPhase = bigInstrumentDownloads;
    askForNextTurn (mc);
    mc->nextTimerInterval = 0; // phase 5 waits for nothing
    noteUpdateProgress (mc, "content");
}

void endOfPhase5 (MainComponent* mc, bool lastWasSkipped)
{
    if (! lastWasSkipped)
        mc->turn.target.deleteFile();
    // What an interrupted run left ahead of turns that this one passed over goes with the archive stages.
    if (mc->archivesAhead.empty())
        juce::File (mc->workingFolder + workingLayout::archivesAhead).deleteRecursively();
    prepareDownloadingSounds (mc);
}

// Sets the group's sounds aside while the group is rebuilt; false when they couldn't be, and then
// the group stays as it is.
bool parkSounds (MainComponent* mc, const file5formats& e)
{
    if (! noteUpdateProgress (mc, "content", e.groupPath, "sounds", e.itemName + ".zip"))
        return false;
    const juce::File group (workingLayout::groupFolder (mc->workingFolder, e.groupPath));
    const juce::File sounds (group.getFullPathName() + workingLayout::sounds);
    return ! sounds.exists() || moveByRule (sounds, juce::File (mc->workingFolder + workingLayout::sounds));
}

bool beginInstrument (MainComponent* mc, const file5formats& e, size_t n)
{
    // The group is the installer's to rebuild: a link on the way to it or its sounds is the user's.
    const juce::File group (workingLayout::groupFolder (mc->workingFolder, e.groupPath));
    if (endRunAtUsersLink (mc, juce::File (group.getFullPathName() + workingLayout::sounds)))
        return false;

    // The sounds of an existing library wait at the top while the group is rebuilt.
    if (! parkSounds (mc, e))
    {
        endRunWithMessage (mc, "Couldn't set aside the sounds of " + e.groupPath + " in " + mc->workingFolder
                                   + ", so the installation stops here.\n" + howToGoOn (mc));
        return false;
    }
    // A repair keeps whatever of the group isn't the release's: the group moves aside whole, and comes back
    // once the new files are placed. So does an update whose release has library contents (they tell the
    // user's files from the release's), and any run that finds a group kept by an interrupted one.
    if (mc->repairItems != nullptr || mc->updateRecord.repair || mc->libraryContents != nullptr
        || keptGroupFolder (mc->workingFolder, e.groupPath).exists())
    {
        if (const auto kept = keepGroupAside (mc->workingFolder, e.groupPath); kept.failed())
        {
            writeStringToDisk (mc, "\nkeep group failed " + kept.getErrorMessage());
            endRunForUsersFix (mc, lockedItemMessage ("move", group));
            return false;
        }
    }
    // A group that can't go (a locked file in it) would get the new files beside the old ones: stop and say which.
    else if (! group.deleteRecursively() || group.exists())
    {
        endRunForUsersFix (mc, lockedItemMessage ("delete", firstItemLeftIn (group)));
        return false;
    }

    mc->turn.url = instrumentUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName);
    writeStringToDisk (mc, "\n inst0 " + stageCounter (mc->entryIndex, n) + " " + e.itemName);
    writeStringToDisk (mc, "\n 30.9.ahb1");
    mc->turn.target = juce::File (mc->workingFolder + "/" + e.itemName + ".zip");
    if (! setAsideUsersLink (mc->installationLog, mc->turn.target) && endRunAtUsersLink (mc, mc->turn.target))
        return false;
    writeStringToDisk (mc, "\n 30.9.ahb2");
    startEntryDownload (mc, e.itemName);
    writeStringToDisk (mc, "\n 30.9.aha3");
    if (mc->turn.task != nullptr)
        takeExpectedLengthFromTask (mc);
    return true;
}

bool beginPart (MainComponent* mc, const file5formats& e, size_t n)
{
    if (! noteUpdateProgress (mc, "content", e.groupPath, "subfolders", {}, e.partType + e.partIndex))
    {
        endRunForDiskFull (mc);
        return false;
    }
    const auto group = workingLayout::groupFolder (mc->workingFolder, e.groupPath);
    for (auto* name : bigInstrumentSubfolders)
        if (endRunAtUsersLink (mc, juce::File (group + name)))
            return false;
    for (auto* name : bigInstrumentSubfolders)
        moveByRule (juce::File (group + name), juce::File (mc->workingFolder + name));
    if (! createFolderBelow (juce::File (mc->workingFolder), juce::File (mc->workingFolder + workingLayout::download))
        && endRunAtUsersLink (mc, juce::File (mc->workingFolder + workingLayout::download)))
        return false;

    mc->turn.url = partUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName, e.partType, e.partIndex);
    writeStringToDisk (mc, "\nbig0" + e.itemName);
    mc->turn.target = juce::File (mc->workingFolder + workingLayout::partArchive);
    writeStringToDisk (mc, "\nbig1 " + stageCounter (mc->entryIndex, n) + " " + mc->workingFolder + workingLayout::partArchive);
    startEntryDownload (mc, e.itemName + "." + e.partType + e.partIndex, mustRebuildAfterInterruption (mc, e, true));
    if (mc->turn.task != nullptr)
    {
        writeStringToDisk (mc, "\nbig2 " + mc->turn.target.getFullPathName());
        takeExpectedLengthFromTask (mc);
    }
    return true;
}

Stage archiveStage (int phase, std::vector<file5formats> MainComponent::*list)
{
    Stage stage;
    stage.phase = phase;
    stage.list = list;
    stage.onArrival = OnArrival::handToJob;
    stage.watchEntryAtTurn = &watchTurn;
    stage.window = &MainComponent::archivesAhead;
    stage.maxInFlight = maxArchivesAhead;
    stage.maxBytesInFlight = maxArchiveBytesAhead;
    stage.startEntry = &startArchiveAhead;
    return stage;
}

extern const Stage partStage;

Stage makeInstrumentStage()
{
    auto stage = archiveStage (instrumentDownloads, &MainComponent::instrumentList);
    stage.isPassedOver = [] (MainComponent* mc, const file5formats& e)
    {
        return isUpToDate (mc, e, false);
    };
    stage.archiveUrl = [] (MainComponent* mc, const file5formats& e)
    {
        return instrumentUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName);
    };
    stage.aheadName = [] (const file5formats& e)
    {
        return e.itemName;
    };
    stage.labelName = [] (const file5formats& e)
    {
        return e.itemName;
    };
    stage.logSubject = [] (MainComponent*, const file5formats& e)
    {
        return e.itemName;
    };
    stage.beginEntry = &beginInstrument;
    stage.comesFromCopy = [] (MainComponent* mc, const file5formats& e)
    {
        return archiveComesFromCopy (mc, e, false);
    };
    stage.nextStage = &partStage;
    stage.endStage = &endOfPhase4;
    stage.unpackFailedKey = "\ndownloadingInstruments unzip failed ";
    stage.passOverDeleteKey = "\nskip delete old ";
    stage.passOverKey = "\nskip ";
    stage.turnDeleteKey = "\ndownloadingInstruments1 delete old ";
    stage.turnLine = [] (MainComponent* mc, size_t n)
    {
        return "\nicounter " + stageCounter (mc->entryIndex, n) + " " + (mc->unzipThread->isThreadRunning() ? "unzip is running" : "unzip is not running")
               + " " + (mc->turn.task != nullptr ? "currentURL is not null" : "current URL is null");
    };
    stage.restartKey = "\ndownloadingInstruments reEstablishDownload ";
    stage.errorKey = "\ndownloadingInstruments hadError ";
    stage.incompleteKey = "\ndownloadingInstruments incomplete ";
    stage.unpackKey = "\ndownloadingInstruments unzip ";
    stage.aheadKey = "\n inst ahead ";
    stage.interval = 200;
    return stage;
}

Stage makePartStage()
{
    auto stage = archiveStage (bigInstrumentDownloads, &MainComponent::bigInstrumentList);
    stage.job = JobKind::placePart;
    stage.isPassedOver = [] (MainComponent* mc, const file5formats& e)
    {
        return isUpToDate (mc, e, true);
    };
    stage.archiveUrl = [] (MainComponent* mc, const file5formats& e)
    {
        return partUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName, e.partType, e.partIndex);
    };
    stage.aheadName = [] (const file5formats& e)
    {
        return e.itemName + "." + e.partType + e.partIndex;
    };
    stage.labelName = [] (const file5formats& e)
    {
        return e.itemName + "." + e.partType + "-" + e.partIndex;
    };
    stage.logSubject = [] (MainComponent* mc, const file5formats&)
    {
        return mc->turn.target.getFullPathName();
    };
    stage.beginEntry = &beginPart;
    stage.comesFromCopy = [] (MainComponent* mc, const file5formats& e)
    {
        return archiveComesFromCopy (mc, e, true);
    };
    stage.endStage = &endOfPhase5;
    stage.unpackFailedKey = "\nbig unzip failed ";
    stage.passOverKey = "\nbig skip ";
    stage.restartKey = "\nbig3 reEstablishDownload ";
    stage.errorKey = "\nbig4 hadError ";
    stage.incompleteKey = "\nbig5 incomplete ";
    stage.unpackKey = "\nbig6 decompress ";
    stage.aheadKey = "\nbig ahead ";
    stage.interval = 100;
    return stage;
}

const Stage partStage = makePartStage();
const Stage instrumentStage = makeInstrumentStage();
} // namespace

void downloadingInstruments (MainComponent* mc)
{
    runStage (mc, instrumentStage);
}

void downloadingBigInstruments (MainComponent* mc)
{
    runStage (mc, partStage);
}
