// The release manifest in a run: fetched by the list job, then the lists and archives checked on the
// background thread and the chunks by the driver, each by the hash its download took as it streamed; a
// resumed transfer's file is read whole, on the background thread or a hashing thread of its own, so the
// message thread never reads a large file.
#include "ReleaseChecks.h"

#include "MainComponent.h"
#include "RunEnd.h"
#include "TurnTransfer.h"
#include "RunLog.h"
#include "BackgroundJob.h"
#include "ChunkCheck.h"
#include "FilePlacement.h"
#include "KeptFiles.h"
#include "ListFetches.h"
#include "ReleaseVerdicts.h"
#include "WindowTexts.h"

double releaseVersionOfRun (const MainComponent* mc)
{
    if (mc->releaseManifest != nullptr)
        return mc->releaseManifest->version;
    return runReleaseFiles (mc).staged ? mc->versionNew : mc->releaseVersion;
}

ReleaseFilePaths runReleaseFiles (const MainComponent* mc)
{
    return releaseFilePaths (chooseListFolder (mc->serverFolders, mc->serverFolderSwitch), chooseListFolder (mc->serverFolders, mc->releaseFolderSwitch));
}

RetryWait waitAfterServerFault (MainComponent* mc, juce::Thread& thread, const juce::String& why, ServerFaultRounds& fault)
{
    if (why != fault.lastWhy)
        mc->pendingLogEntries.add ("\nserver fault, asked again: " + why);
    fault.lastWhy = why;
    if (fault.rounds >= mc->settings.serverFaultRounds)
        return RetryWait::givenUp;
    // doubling: an upload that takes a while is waited for, a release that stays wrong is named within a minute
    const auto pause = juce::jmax (1, mc->settings.serverFaultFirstPauseMs) << juce::jmin (fault.rounds, 16);
    ++fault.rounds;
    showListJobNote (mc->reporter, "the release on the server is checked again in " + juce::String (juce::jmax (1, (pause + 999) / 1000)) + " s");
    return thread.wait (pause) || thread.threadShouldExit() ? RetryWait::ended : RetryWait::askAgain;
}

void endServerFault (MainComponent* mc, ServerFaultRounds& fault)
{
    if (fault.rounds > 0)
        showListJobNote (mc->reporter, {});
    fault = {};
}

bool fetchLibraryContents (MainComponent* mc, juce::Thread& thread)
{
    mc->libraryContents = nullptr;
    mc->installedContents = nullptr;
    const auto manifest = mc->releaseManifest;
    const auto contentsPath = runReleaseFiles (mc).contents;
    if (manifest == nullptr || manifest->files.count (contentsPath) == 0)
        return true;
    juce::MemoryBlock body;
    juce::int64 announced = -1;
    auto contents = std::make_shared<LibraryContents>();
    const auto fetched = fetchIntoMemory (mc->downloadServerBaseUrl + "/" + contentsPath, body, announced, mc->settings.stallSeconds,
                                          mc->settings.connectTimeoutSeconds, libraryContentsMaxBytes);
    auto read = fetched == FetchResult::ok ? manifestMismatch (*manifest, contentsPath, (juce::int64) body.getSize(),
                                                               sha256OfBytes (body.getData(), body.getSize()))
                                           : juce::Result::fail ("the library contents couldn't be fetched");
    if (read.wasOk())
        read = parseLibraryContents (body, *contents);
    if (read.wasOk() && contents->version != manifest->version)
        read = juce::Result::fail ("the library contents are for version " + formatListNumber (contents->version));
    if (read.failed() || thread.threadShouldExit())
    {
        mc->pendingLogEntries.add ("\nlibrary contents not taken: " + read.getErrorMessage());
        return false;
    }
    mc->libraryContents = std::move (contents);
    if (mc->isUpdate)
        mc->installedContents = readInstalledContents (mc->workingFolder, mc->versionOnDisk);
    return true;
}

MemoryFetch releaseManifestRequest (MainComponent* mc)
{
    MemoryFetch request;
    request.url = mc->downloadServerBaseUrl + "/" + runReleaseFiles (mc).manifest;
    request.maxBytes = releaseManifestMaxBytes;
    return request;
}

bool fetchReleaseManifest (MainComponent* mc, juce::Thread& thread, MemoryFetches* early)
{
    mc->releaseManifest = nullptr;
    const auto& key = mc->settings.releasePublicKey;
    // A version typed in maintainer mode decides only whether a library is up to date: the live release is held to
    // the version file's, a staged one is whatever was staged.
    const auto files = runReleaseFiles (mc);
    const auto heldTo = files.staged ? std::optional<double>() : std::optional<double> (mc->releaseVersion);
    ServerFaultRounds fault;
    BusyServer busy;
    bool overlayShown = false;
    const auto giveUp = [&] (const juce::String& why)
    {
        mc->pendingLogEntries.add ("\nrelease refused: " + why);
        setListProblem (mc, why);
        return false;
    };
    while (! thread.threadShouldExit())
    {
        // The first answer is the one that travelled beside the lists, unless the server couldn't be reached then.
        std::unique_ptr<MemoryFetches> again;
        auto* fetch = early;
        early = nullptr;
        if (fetch == nullptr || ! fetch->waitForAll (&thread) || fetch->results().front().result == FetchResult::unreachable)
        {
            if (thread.threadShouldExit())
                break;
            again = std::make_unique<MemoryFetches> (std::vector<MemoryFetch> { releaseManifestRequest (mc) }, mc->settings.stallSeconds,
                                                     mc->settings.connectTimeoutSeconds);
            fetch = again.get();
            if (! fetch->waitForAll (&thread))
                break;
        }
        auto& answer = fetch->results().front();

        // A server that can't be reached is the no-Internet overlay's, without end as for the lists.
        if (answer.result == FetchResult::unreachable)
        {
            if (! overlayShown)
                showOverlayFromJob (mc, true);
            overlayShown = true;
            if (thread.wait (1000))
                break;
            continue;
        }
        if (overlayShown)
            showOverlayFromJob (mc, false);
        overlayShown = false;
        if (answer.result == FetchResult::unverified)
        {
            setListProblem (mc, {}, true);
            return giveUp (serverIdentityMessage (answer.unverifiedReason));
        }

        if (answer.result == FetchResult::errorStatus && isBusyServerStatus (answer.httpStatus))
        {
            const auto waited = waitForBusyServer (mc->settings, mc->installationLog, mc->reporter, thread, busy, answer.retryAfterSeconds);
            if (waited == RetryWait::ended)
                break;
            if (waited == RetryWait::givenUp)
                return giveUp ("The server stayed busy: it answered " + juce::String (answer.httpStatus) + " for the release manifest.");
            continue;
        }
        endBusyServer (mc->reporter, busy);

        // nothing staged: no upload is under way there, so asking again would only wait
        if (answer.result == FetchResult::errorStatus && files.staged && ! key.isEmpty())
            return giveUp (noStagedReleaseText (files.listFolder, "the server has no " + files.manifest + " (it answered "
                                                                      + juce::String (answer.httpStatus) + ")"));
        if (answer.result == FetchResult::errorStatus && key.isEmpty())
        {
            // A server without a manifest is taken as it is, unless the installer was built to ask for one
            // (some answer a missing file with 403 rather than 404; unsigned, the answer proves nothing anyway).
            mc->pendingLogEntries.add ("\nno release manifest on the server (it answered " + juce::String (answer.httpStatus) + ")");
            endServerFault (mc, fault);
            return true;
        }

        auto manifest = std::make_shared<ReleaseManifest>();
        const auto verified = verifyReleaseManifest (answer.result, answer.body, key, heldTo, *manifest, files.manifest);
        if (verified.wasOk())
        {
            mc->pendingLogEntries.add (juce::String ("\nrelease manifest ") + (files.staged ? "staged in " + files.listFolder + ", " : juce::String())
                                       + (manifest->isSigned ? "signed, " : "") + "version " + formatListNumber (manifest->version) + ", "
                                       + juce::String ((int) manifest->files.size()) + " files");
            mc->releaseManifest = std::move (manifest);
            endServerFault (mc, fault);
            return true;
        }
        // Fetching a body beyond any manifest again would only fetch it again: an upload never makes a file longer than it ends.
        if (answer.result == FetchResult::tooLarge)
            return giveUp (verified.getErrorMessage());
        const auto waited = waitAfterServerFault (mc, thread, verified.getErrorMessage(), fault);
        if (waited == RetryWait::givenUp)
            return giveUp (verified.getErrorMessage());
        if (waited == RetryWait::ended)
            break;
    }
    if (overlayShown)
        showOverlayFromJob (mc, false);
    return false;
}

juce::Result listSetMismatch (MainComponent* mc, const char* const* listFileNames, int count)
{
    const auto* manifest = mc->releaseManifest.get();
    if (manifest == nullptr)
        return juce::Result::ok();
    const auto listFolder = chooseListFolder (mc->serverFolders, mc->serverFolderSwitch);
    for (int i = 0; i < count; ++i)
    {
        const juce::File file (mc->workingFolder + listFileNames[i]);
        const auto path = listManifestPath (listFolder, listFileNames[i]);
        const auto entry = manifest->files.find (path);
        // the size first: a list of another size is told without reading it
        const auto size = file.getSize();
        const auto sha256 = entry != manifest->files.end() && entry->second.size == size ? sha256OfFile (file) : juce::String();
        if (auto check = verifyListAgainstManifest (*manifest, path, size, sha256); check.failed())
            return check;
    }
    return juce::Result::ok();
}

ArchiveVerdict checkArchiveAgainstManifest (MainComponent* mc, const juce::File& archive, const juce::String& path)
{
    // The hash its task took as it wrote the archive, unless the transfer was resumed or the file changed since.
    const auto streamed = mc->unzipThread->order().archiveDigest.coveringFile (archive);
    if (mc->releaseManifest != nullptr && streamed.isEmpty())
        ++mc->downloadsHashedWhole;
    const auto check = manifestMismatch (mc->releaseManifest.get(), path, archive, streamed);
    if (check.wasOk())
        return mc->releaseManifest != nullptr ? ArchiveVerdict::matchesManifest : ArchiveVerdict::noManifest;
    writeStringToDisk (mc, "\narchive refused: " + check.getErrorMessage());
    archive.deleteFile();
    showComment (mc, unpackedItemName (mc) + " arrived damaged.\nIt is downloaded again.");
    setJobOutcome (mc, JobOutcome::Kind::damaged);
    return ArchiveVerdict::refused;
}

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
