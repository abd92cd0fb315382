// The background thread: one job per start, as its order names it: fetch and read the catalogue
// lists, or unpack and place the main package, an instrument archive or a big-instrument part.
#include "BackgroundThread.h"

#include "MainComponent.h"
#include "DriverWake.h"
#include "ItemNames.h"
#include "RunLog.h"
#include "CatalogueJob.h"
#include "DownloadTransport.h"
#include "FilePlacement.h"
#include "KeptFiles.h"
#include "LayerInputs.h"
#include "ListFetches.h"
#include "ReleaseChecks.h"
#include "RoomOnDisk.h"
#include "Unpack.h"
#include "UpdateRecovery.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"

namespace
{
// Reports an archive that could not be unpacked; the driver then fetches it again from zero.
void reportUnpackFailure (MainComponent* mc, const juce::File& archive, const UnpackResult& result)
{
    writeStringToDisk (mc, "\nunzip failed " + archive.getFullPathName() + ": " + result.message);
    if (result.failure != UnpackFailure::diskFull && result.failure != UnpackFailure::cancelled)
        showComment (mc, unpackedItemName (mc) + " could not be unpacked.\nIt is downloaded again.");
    setJobOutcome (mc, result.failure == UnpackFailure::diskFull ? JobOutcome::Kind::diskFull : JobOutcome::Kind::damaged);
}

// The archive against the release manifest before it is unpacked; a refused one is fetched again from zero.
ArchiveVerdict checkArchive (MainComponent* mc, const JobOrder& order, const juce::File& archive, const juce::String& path)
{
    const auto check = checkArchiveAgainstManifest (mc->releaseManifest.get(), archive, path, order.archiveDigest, mc->downloadsHashedWhole,
                                                    mc->installationLog);
    if (check.verdict == ArchiveVerdict::refused)
    {
        showComment (mc, unpackedItemName (mc) + " arrived damaged.\nIt is downloaded again.");
        setJobOutcome (mc, JobOutcome::Kind::damaged);
    }
    return check.verdict;
}

// A placement that failed: fetching the archive again wouldn't mend it, so the driver ends the run with this.
void reportPlacementFailure (MainComponent* mc, const juce::String& message)
{
    writeStringToDisk (mc, "\nplacement failed: " + message);
    setJobOutcome (mc, JobOutcome::Kind::stop, message);
}

// The list job runs below the driver on what it reads of the run; what it found becomes the run's here, before
// stepFinished publishes it.
void listJob (MainComponent* mc, juce::Thread& thread)
{
    const auto input = listJobInput (mc);
    ListJobResult result;
    ListJob job { input, mc->installationLog, mc->reporter, thread, result };
    runListJob (job);

    mc->instrumentList = std::move (result.instrumentList);
    mc->bigInstrumentList = std::move (result.bigInstrumentList);
    mc->chunkList = std::move (result.chunkList);
    if (result.releaseManifest.has_value())
        mc->releaseManifest = std::move (*result.releaseManifest);
    if (result.libraryContents.has_value())
        mc->libraryContents = std::move (*result.libraryContents);
    if (result.installedContents.has_value())
        mc->installedContents = std::move (*result.installedContents);
    mc->entriesLeftOut = std::move (result.entriesLeftOut);
    mc->catalogueCost = result.catalogueCost;

    // the room the rest needs looks at every file the release places: here, off the message thread
    if (! result.noFolder)
        mc->roomTheRestNeeds = result.failed ? -1 : bytesTheRestNeeds (runRemainder (mc, RemainderFor::room));
    if (result.failed)
        setListProblem (mc, result.problem, result.unverified);
}

void mainPackageJob (MainComponent* mc, const JobOrder& order)
{
    const juce::File package (mc->workingFolder + mainPackageName);
    if (! package.exists())
    {
        showComment (mc, "couldn't find " + package.getFullPathName());
        setJobOutcome (mc, JobOutcome::Kind::damaged);
        return;
    }

    const auto verdict = checkArchive (mc, order, package, mainPackageManifestPath (order.listFolder));
    if (verdict == ArchiveVerdict::refused)
        return;

    const juce::File unpacked (mc->workingFolder + workingLayout::unpackedPackage);
    setAsideUsersLink (mc->installationLog, unpacked); // a link still there is refused by the unpacking
    const auto result = unpackArchive (package, unpacked, ArchiveLayout::mainPackage, entryCheckAfter (verdict));
    package.deleteFile();

    if (! result.ok())
    {
        if (linkOnTheWay (juce::File (mc->workingFolder), unpacked).isEmpty())
            unpacked.deleteRecursively();
        reportUnpackFailure (mc, package, result);
        return;
    }

    const auto placed = placeMainPackage (mc->workingFolder);
    unpacked.deleteRecursively();
    if (placed.failed())
        return reportPlacementFailure (mc, placed.getErrorMessage());

    // The new program items are in place: the old ones, held until now, can go. A repair first brings back
    // what the user had put among them, and keeps them held if anything of theirs couldn't come back.
    const juce::File held (mc->workingFolder + workingLayout::heldItems);
    if (const auto stuck = mc->updateRecord.repair ? joinFolders (held, juce::File (mc->workingFolder)) : juce::StringArray();
        ! stuck.isEmpty())
    {
        writeStringToDisk (mc, "\nkept among the previous program items: " + stuck.joinIntoString (", "));
        noteUpdateProgress (mc, "content", {}, {}, {});
    }
    else if (mc->isUpdate)
        releaseHeldProgramItems (mc);
    else
        noteUpdateProgress (mc, "content"); // a continued installation keeps this package
}

/** The files an archive would have brought, copied from the user's copy into the folder it unpacks to, so that
    placing them is what placing the archive is. False when the copy didn't serve (the archive is then fetched). */
bool stageFromCopy (MainComponent* mc, const juce::String& item, const juce::String& folderInLibrary, const juce::File& unpackedFolder)
{
    const auto files = archiveInCopy (mc->copySource, *mc->copyItems, item, folderInLibrary);
    bool diskFull = false;
    auto copied = files.empty() ? juce::Result::fail ("its files aren't all in the copy") : copyArchiveFiles (files, unpackedFolder, diskFull);
    if (copied.failed())
    {
        writeStringToDisk (mc, "\nnot taken from the copy: " + item + ": " + copied.getErrorMessage());
        unpackedFolder.deleteRecursively();
        setJobOutcome (mc, diskFull ? JobOutcome::Kind::diskFull : JobOutcome::Kind::copyRefused);
        return false;
    }
    writeStringToDisk (mc, "\ntaken from the copy: " + item);
    for (const auto& file : files)
        mc->copyTally.bytesFromCopy += file.placed.size;
    mc->copyTally.filesFromCopy += (int) files.size();
    return true;
}

void instrumentJob (MainComponent* mc, const JobOrder& order)
{
    const auto& entry = mc->instrumentList[(size_t) order.entry];
    const auto& archive = order.targetFile;
    const juce::File volumes (mc->workingFolder + workingLayout::volumes);
    for (auto* name : { workingLayout::volumes, workingLayout::unpacking })
        setAsideUsersLink (mc->installationLog, juce::File (mc->workingFolder + name));
    if (order.fromCopy)
    {
        if (! stageFromCopy (mc, instrumentManifestPath (order.serverFolders[(size_t) entry.where], entry), archiveFolderInLibrary (entry, false),
                             volumes.getChildFile ("c/" + entry.itemName)))
            return;
    }
    else
    {
        const auto verdict = checkArchive (mc, order, archive, instrumentManifestPath (order.serverFolders[(size_t) entry.where], entry));
        if (verdict == ArchiveVerdict::refused)
            return;
        writeStringToDisk (mc, "\nunzip marker1");
        const auto result = unpackStaged (archive, juce::File (mc->workingFolder), ArchiveLayout::instrument, entryCheckAfter (verdict));
        writeStringToDisk (mc, "\nunzip marker2 " + archive.getFullPathName());
        if (! result.ok())
        {
            reportUnpackFailure (mc, archive, result);
            return;
        }
    }

    const juce::File group (workingLayout::groupFolder (mc->workingFolder, entry.groupPath));
    if (const auto link = linkOnTheWay (juce::File (mc->workingFolder), group); link.isNotEmpty())
        return reportPlacementFailure (mc, "'" + link + "' is a symbolic link. The installer doesn't follow links it didn't make.");
    if (! createFolderBelow (juce::File (mc->workingFolder), group))
        return reportPlacementFailure (mc, folderNotCreatedMessage (group));
    writeStringToDisk (mc, "\nunzip marker3 " + group.getFullPathName());

    if (const auto placed = placeInstrument (instrumentPlacement (mc), mc->installationLog); placed.failed())
        return reportPlacementFailure (mc, placed.getErrorMessage());
    // What stays kept (a folder where the release now has a file) waits in the kept folder of the library.
    const ReleaseChange change { mc->installedContents.get(), mc->libraryContents.get() };
    if (const auto back = bringKeptFilesBack (mc->workingFolder, entry.groupPath, change); back.failed())
        writeStringToDisk (mc, "\nkept files not back " + back.getErrorMessage());
    writeStringToDisk (mc, "\nunzip marker4");
    mc->placedItems.add (PlacedKind::instrument, entry);

    writeStringToDisk (mc, volumes.deleteRecursively() ? "\n unzip delete successful" : "\n unzip delete unsuccessful");
}

void partJob (MainComponent* mc, const JobOrder& order)
{
    const juce::File archive (mc->workingFolder + workingLayout::partArchive);
    const auto& part = mc->bigInstrumentList[(size_t) order.entry];
    if (order.fromCopy)
    {
        if (! stageFromCopy (mc, partManifestPath (order.serverFolders[(size_t) part.where], part), archiveFolderInLibrary (part, true),
                             juce::File (mc->workingFolder + workingLayout::download + workingLayout::volumes + "/c/" + part.partType + part.partIndex)))
            return;
    }
    else
    {
        if (! archive.exists())
        {
            showComment (mc, "couldn't find " + archive.getFullPathName());
            setJobOutcome (mc, JobOutcome::Kind::damaged);
            return;
        }
        const auto verdict = checkArchive (mc, order, archive, partManifestPath (order.serverFolders[(size_t) part.where], part));
        if (verdict == ArchiveVerdict::refused)
            return;

        writeStringToDisk (mc, "\nunzip marker5 " + archive.getFullPathName());
        const auto result = unpackStaged (archive, juce::File (mc->workingFolder + workingLayout::download), ArchiveLayout::part, entryCheckAfter (verdict));
        writeStringToDisk (mc, "\nunzip marker6 ");

        if (! result.ok())
        {
            reportUnpackFailure (mc, archive, result);
            return;
        }
    }

    const juce::File partFolder (workingLayout::groupFolder (mc->workingFolder, part.groupPath) + "/" + part.partType);
    writeStringToDisk (mc, "\nunzip marker7 " + partFolder.getFullPathName());
    const bool created = createFolderBelow (juce::File (mc->workingFolder), partFolder);
    writeStringToDisk (mc, "\nunzip marker8");
    if (! created)
        return reportPlacementFailure (mc, folderNotCreatedMessage (partFolder));

    if (const auto placed = placeBigInstrumentPart (partPlacement (mc)); placed.failed())
        return reportPlacementFailure (mc, placed.getErrorMessage());
    writeStringToDisk (mc, "\nunzip marker9");
    if (const auto placed = movetoAllFiles (partPlacement (mc)); placed.failed())
        return reportPlacementFailure (mc, placed.getErrorMessage());
    writeStringToDisk (mc, "\nunzip marker10");
    mc->placedItems.add (PlacedKind::part, part);
}
} // namespace

void setJobOutcome (MainComponent* mc, JobOutcome::Kind kind, const juce::String& message)
{
    mc->jobOutcome.kind = kind;
    mc->jobOutcome.message = message;
}

void setListProblem (MainComponent* mc, const juce::String& message, bool unverified)
{
    mc->jobOutcome.noteListProblem (message, unverified);
}

unzipInBackground::unzipInBackground() : juce::Thread ("unzip")
{
}

unzipInBackground::~unzipInBackground()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void unzipInBackground::startJob (JobOrder order)
{
    auto* mc = installer;
    // The previous job has set stepFinished as its last step; its thread may still be returning.
    waitForThreadToExit (-1);
    jobOrder = std::move (order);
    mc->jobOutcome = {};
    jobStarted = true;
    mc->stepFinished.store (false, std::memory_order_release);
    startThread();
}

void unzipInBackground::run()
{
    auto* mc = installer;
    // made before the job: once stepFinished is set the driver may go on and replace anything of the run
    const auto waker = driverWaker (mc);
    switch (jobOrder.kind)
    {
        case JobKind::readLists: listJob (mc, *this); break;
        case JobKind::placeMainPackage: mainPackageJob (mc, jobOrder); break;
        case JobKind::placeInstrument: instrumentJob (mc, jobOrder); break;
        case JobKind::placePart: partJob (mc, jobOrder); break;
    }

    mc->stepFinished.store (true, std::memory_order_release);
    writeStringToDisk (mc, "\n unzip end");
    waker();
}

bool isStepFinished (MainComponent* mc)
{
    return mc->stepFinished.load (std::memory_order_acquire);
}

bool isJobRunning (MainComponent* mc)
{
    return mc->unzipThread != nullptr && mc->unzipThread->jobStarted && ! isStepFinished (mc);
}

void askForNextTurn (MainComponent* mc)
{
    if (mc->unzipThread != nullptr)
        mc->unzipThread->jobStarted = false;
    mc->jobOutcome = {};
    mc->stepFinished.store (true, std::memory_order_release);
}

void holdTurn (MainComponent* mc)
{
    if (mc->unzipThread != nullptr)
        mc->unzipThread->jobStarted = false;
    mc->stepFinished.store (false, std::memory_order_release);
}

void startBackgroundJob (MainComponent* mc, JobKind kind)
{
    JobOrder order;
    order.kind = kind;
    order.entry = mc->entryIndex;
    order.targetFile = mc->turn.target;
    // An archive job checks the file its finished task wrote: the hash taken as it streamed goes with it.
    const auto* task = mc->turn.task.get();
    order.archiveDigest = task != nullptr ? task->streamedDigest() : StreamedDigest();
    std::copy (std::begin (mc->serverFolders), std::end (mc->serverFolders), order.serverFolders.begin());
    order.listFolder = chooseListFolder (mc->serverFolders, mc->serverFolderSwitch);
    order.fromCopy = mc->turnFromCopy;
    mc->unzipThread->startJob (std::move (order));
}
