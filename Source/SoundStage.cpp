// The sound stage: one data file per chunk entry, downloaded straight into its group's sounds
// folder, up to maxChunksInFlight of them side by side; the last chunk ends the run with the completion report.
#include "SoundStage.h"

#include "MainComponent.h"
#include "DriverWake.h"
#include "ItemNames.h"
#include "DriverFetches.h"
#include "StopTransfers.h"
#include "RunEnd.h"
#include "TurnTransfer.h"
#include "ChunkCheck.h"
#include "FilePlacement.h"
#include "ReleaseChecks.h"
#include "Reports.h"
#include "Unpack.h"
#include "UpdateRecovery.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"
#include "RunFetches.h"
#include "StageEngine.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

void prepareDownloadingSounds (MainComponent* mc)
{
    stopArchivesAhead (mc);             // none is left once the last part is placed
    noteUpdateProgress (mc, "content"); // nothing is parked any more
    const juce::File groups (mc->workingFolder + workingLayout::groups);
    for (const auto& group : groups.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (group.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no).isEmpty())
        {
            showComment (mc, "Installation cancelled");
            mc->nextTimerInterval = -1;
            return;
        }
    }

    juce::File (mc->workingFolder + workingLayout::download).deleteRecursively();
    mc->installPhase = soundDownloads;
    mc->entryIndex = 0; // the next entry to look at; those before it are done or in flight
    mc->chunksInFlight.clear();
    mc->soundBytesDone = 0;

    mc->stepLabel1.setFont (juce::Font (16.0f, juce::Font::plain));
    setStepTexts (mc, "1. velmarine2.zip downloaded", "2. uncompressed velMarine", "3. instruments downloaded", "4. download sounds", 4);
    mc->nextTimerInterval = 0;
}

namespace
{
// For a chunk whose download finished: its size and the hash its task took as it streamed at once; a resumed
// transfer's chunk is hashed whole on a thread of its own, so the message thread never reads a large file. A chunk
// that doesn't match is deleted from the library; the third in a row ends the run.
ContentCheck checkFinishedChunk (MainComponent* mc, TransferInFlight& chunk)
{
    const auto* manifest = mc->releaseManifest.get();
    if (manifest == nullptr)
        return ContentCheck::passed;

    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const ChunkToCheck toCheck { *manifest, chunkManifestPath (mc->serverFolders[e.where], e), chunk.target,
                                 chunk.task != nullptr ? chunk.task->streamedDigest() : StreamedDigest() };
    const auto check = checkChunkAgainstManifest (toCheck, chunk.hash, driverWaker (mc), mc->downloadsHashedWhole, mc->installationLog);
    // each chunk counts its own damaged copies: the others in flight say nothing about it
    if (check == ContentCheck::damaged && ++chunk.damagedCopies >= 3)
        endRunForDamagedDownload (mc, chunkItemName (e));
    return check;
}

/** A continued update meets the chunks the interrupted run had placed, thousands of them: one that is a
    file of the release manifest's size is hashed in place (off the message thread) before anything is
    fetched. True when its hash was started. Without a manifest nothing can tell a whole chunk from a
    spoilt one, so each is fetched again. */
bool hashChunkInPlace (MainComponent* mc, TransferInFlight& chunk)
{
    const auto* manifest = mc->releaseManifest.get();
    if (! mc->resumingUpdate || manifest == nullptr)
        return false;
    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const auto file = manifest->files.find (chunkManifestPath (mc->serverFolders[e.where], e));
    struct stat info
    {
    };
    if (file == manifest->files.end() || ::lstat (chunk.placeAt.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
        || (juce::int64) info.st_size != file->second.size)
        return false;
    chunk.hash = std::make_unique<FileHashJob> (chunk.placeAt, driverWaker (mc));
    return true;
}

/** A chunk the user's copy holds at the same place with the size the release's library contents name is
    copied beside its target instead of fetched: true when the copy was started. */
bool takeChunkFromCopy (MainComponent* mc, TransferInFlight& chunk)
{
    if (mc->copySource == juce::File() || mc->releaseManifest == nullptr)
        return false;
    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const auto source = fileInCopy (mc->copySource, mc->libraryContents.get(),
                                    juce::String (workingLayout::groupFolder ({}, e.groupPath) + workingLayout::sounds + "/" + e.itemName).substring (1));
    if (source == juce::File())
        return false;
    chunk.copy = std::make_unique<CopyFromSourceJob> (source, chunk.target, driverWaker (mc));
    return true;
}

/** For a chunk copied from the user's copy: true once what was written matched the release and took its name;
    one that doesn't match is deleted and fetched from the server. */
bool takenFromCopy (MainComponent* mc, TransferInFlight& chunk)
{
    if (! chunk.copy->isDone())
        return false;
    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const auto digest = chunk.copy->result();
    const auto size = chunk.target.getSize();
    const auto check = digest.isEmpty() ? juce::Result::fail ("it couldn't be copied")
                                        : manifestMismatch (*mc->releaseManifest, chunkManifestPath (mc->serverFolders[e.where], e), size, digest);
    chunk.copy = nullptr;
    if (check.failed())
    {
        writeStringToDisk (mc, "\nchunk not taken from the copy: " + e.itemName + ": " + check.getErrorMessage());
        chunk.target.deleteFile();
        chunk.task = startTransfer (mc, chunk.url, chunk.target);
        return false;
    }
    if (std::rename (chunk.target.getFullPathName().toRawUTF8(), chunk.placeAt.getFullPathName().toRawUTF8()) != 0)
    {
        chunk.target.deleteFile();
        endRunForUsersFix (mc, lockedItemMessage ("replace", chunk.placeAt));
        return false;
    }
    writeStringToDisk (mc, "\nchunk taken from the copy " + e.itemName);
    mc->placedItems.add (PlacedKind::chunk, e);
    mc->soundBytesDone += size;
    mc->runBytesAtStart -= size; // the run's total counts it among the bytes to fetch
    mc->copyTally.bytesFromCopy += size;
    ++mc->copyTally.filesFromCopy;
    return true;
}

/** For a chunk hashed in place: true once it matched and counts as done; one that doesn't match is
    deleted and its transfer started. */
bool chunkKeptInPlace (MainComponent* mc, TransferInFlight& chunk)
{
    if (chunk.copy != nullptr)
        return takenFromCopy (mc, chunk);
    if (! chunk.hash->isDone())
        return false;
    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const auto size = chunk.placeAt.getSize();
    const auto check = manifestMismatch (*mc->releaseManifest, chunkManifestPath (mc->serverFolders[e.where], e), size, chunk.hash->result());
    chunk.hash = nullptr;
    if (check.wasOk())
    {
        writeStringToDisk (mc, "\nchunk already in place " + e.itemName);
        mc->placedItems.add (PlacedKind::chunk, e);
        mc->soundBytesDone += size;
        mc->runBytesAtStart -= size; // the run's total counts it among the bytes to fetch
        return true;
    }
    // The copy in place stays until the new one is whole and checked.
    writeStringToDisk (mc, "\nchunk in place fetched again: " + check.getErrorMessage());
    chunk.task = startTransfer (mc, chunk.url, chunk.target);
    return false;
}

/** Not started when the run ended (a link of the user's on the way to the chunk's folder). */
EntryStart startChunk (MainComponent* mc, const Stage&, int entry, TransferInFlight& chunk)
{
    const auto& e = mc->chunkList[(size_t) entry];
    chunk.url = chunkUrl (e.urlBase, mc->serverFolders[e.where], e.webName);
    writeStringToDisk (mc, "\nbig7 " + e.itemName);
    chunk.placeAt = chunkFile (mc, e);
    chunk.target = workingLayout::inProgressFile (chunk.placeAt);
    if (endRunAtUsersLink (mc, chunk.placeAt))
        return EntryStart::runEnded;
    createFolderBelow (juce::File (mc->workingFolder), chunk.placeAt.getParentDirectory());
    writeStringToDisk (mc, "\nbig URL " + chunk.url);
    writeStringToDisk (mc, "\nbig localFile " + chunk.placeAt.getFullPathName());
    // What an interrupted run had begun under the transfer's name is fetched again from its start.
    if (chunk.target.existsAsFile())
        chunk.target.deleteFile();
    if (! hashChunkInPlace (mc, chunk) && ! takeChunkFromCopy (mc, chunk))
        chunk.task = startTransfer (mc, chunk.url, chunk.target);
    return EntryStart::started;
}

/** A chunk that doesn't match the release manifest is deleted and fetched again from zero. */
Arrival chunkArrived (MainComponent* mc, TransferInFlight& chunk)
{
    const auto check = checkFinishedChunk (mc, chunk);
    if (check != ContentCheck::passed)
        return check == ContentCheck::damaged ? Arrival::fetchAgain : Arrival::pending;
    // Whole and checked: only now does it take its name, over the copy an update replaces.
    const auto size = chunk.target.getSize();
    chunk.task = nullptr; // the file is closed before it moves
    if (std::rename (chunk.target.getFullPathName().toRawUTF8(), chunk.placeAt.getFullPathName().toRawUTF8()) != 0)
    {
        chunk.target.deleteFile();
        endRunForUsersFix (mc, lockedItemMessage ("replace", chunk.placeAt));
        return Arrival::pending;
    }
    mc->placedItems.add (PlacedKind::chunk, mc->chunkList[(size_t) chunk.entry]);
    writeStringToDisk (mc, "\nbig download finished");
    mc->soundBytesDone += size;
    return Arrival::done;
}

void showSoundProgress (MainComponent* mc)
{
    if (mc->chunksInFlight.empty())
        return;
    juce::int64 received = mc->soundBytesDone, expected = mc->soundBytesDone;
    for (const auto& chunk : mc->chunksInFlight)
    {
        received += chunk.task != nullptr ? chunk.task->getLengthDownloaded() : 0;
        expected += juce::jmax ((juce::int64) 0, chunk.expectedLength);
    }
    const auto& oldest = mc->chunkList[(size_t) mc->chunksInFlight.front().entry];
    mc->stepLabel4.setText ("4. downloading " + oldest.itemName + " " + juce::String (toMegabytes (received)) + "/"
                                + juce::String (toMegabytes (juce::jmax (expected, received))) + "MB",
                            juce::dontSendNotification);
}

Stage makeSoundStage()
{
    Stage stage;
    stage.phase = soundDownloads;
    stage.list = &MainComponent::chunkList;
    stage.isPassedOver = [] (MainComponent* mc, const file5formats& e)
    {
        return isPassedOver (mc, e);
    };
    stage.onArrival = OnArrival::checkAndKeep;
    stage.window = &MainComponent::chunksInFlight;
    stage.maxInFlight = maxChunksInFlight;
    stage.maxBytesInFlight = maxChunkBytesInFlight;
    stage.followsTheLine = true;
    stage.startEntry = &startChunk;
    stage.keptInPlace = &chunkKeptInPlace;
    stage.arrived = &chunkArrived;
    stage.showProgress = &showSoundProgress;
    stage.itemName = [] (MainComponent* mc, const TransferInFlight& chunk)
    {
        return chunkItemName (mc->chunkList[(size_t) chunk.entry]);
    };
    stage.endStage = [] (MainComponent* mc, bool)
    {
        velMarine_successfully_installed (mc);
        mc->nextTimerInterval = -1; // the run is over
    };
    stage.errorKey = "\nbig10 download error";
    stage.incompleteKey = "\nbig11 download incomplete ";
    stage.interval = 200;
    return stage;
}

const Stage soundStage = makeSoundStage();
} // namespace

void downloadingSounds (MainComponent* mc)
{
    runStage (mc, soundStage);
}
