// The list job's release manifest and library contents, and its lists checked against the manifest, from what
// the driver handed the job: a release that can't be verified is asked for again a while, behind the step line.
#include "ListRelease.h"

#include "CurlDownloadTask.h"
#include "FileHashes.h"
#include "FormatRules.h"
#include "KeptFiles.h"
#include "ReleaseVerdicts.h"

#include <optional>

#include "BelowTheWindow.h"

RetryWait waitAfterServerFault (ListJob& job, const juce::String& why, ServerFaultRounds& fault)
{
    const auto& settings = job.input.server.settings;
    if (why != fault.lastWhy)
        job.log.pendingLogEntries.add ("\nserver fault, asked again: " + why);
    fault.lastWhy = why;
    if (fault.rounds >= settings.serverFaultRounds)
        return RetryWait::givenUp;
    // doubling: an upload that takes a while is waited for, a release that stays wrong is named within a minute
    const auto pause = juce::jmax (1, settings.serverFaultFirstPauseMs) << juce::jmin (fault.rounds, 16);
    ++fault.rounds;
    showListJobNote (job.reporter, "the release on the server is checked again in " + juce::String (juce::jmax (1, (pause + 999) / 1000)) + " s");
    return job.thread.wait (pause) || job.thread.threadShouldExit() ? RetryWait::ended : RetryWait::askAgain;
}

void endServerFault (ListJob& job, ServerFaultRounds& fault)
{
    if (fault.rounds > 0)
        showListJobNote (job.reporter, {});
    fault = {};
}

bool fetchLibraryContents (ListJob& job)
{
    const auto& input = job.input;
    auto& result = job.result;
    result.libraryContents = std::shared_ptr<const LibraryContents>();
    result.installedContents = std::shared_ptr<const LibraryContents>();
    const auto* manifest = result.manifest();
    const auto contentsPath = input.releaseFiles.contents;
    if (manifest == nullptr || manifest->files.count (contentsPath) == 0)
        return true;
    juce::MemoryBlock body;
    juce::int64 announced = -1;
    auto contents = std::make_shared<LibraryContents>();
    const auto fetched = fetchIntoMemory (input.server.baseUrl + "/" + contentsPath, body, announced, input.server.settings.stallSeconds,
                                          input.server.settings.connectTimeoutSeconds, libraryContentsMaxBytes);
    auto read = fetched == FetchResult::ok ? manifestMismatch (*manifest, contentsPath, (juce::int64) body.getSize(),
                                                               sha256OfBytes (body.getData(), body.getSize()))
                                           : juce::Result::fail ("the library contents couldn't be fetched");
    if (read.wasOk())
        read = parseLibraryContents (body, *contents);
    if (read.wasOk() && contents->version != manifest->version)
        read = juce::Result::fail ("the library contents are for version " + formatListNumber (contents->version));
    if (read.failed() || job.thread.threadShouldExit())
    {
        job.log.pendingLogEntries.add ("\nlibrary contents not taken: " + read.getErrorMessage());
        return false;
    }
    result.libraryContents = std::move (contents);
    if (input.isUpdate)
        result.installedContents = readInstalledContents (input.workingFolder, input.versionOnDisk);
    return true;
}

MemoryFetch releaseManifestRequest (const ListJobInput& input)
{
    MemoryFetch request;
    request.url = input.server.baseUrl + "/" + input.releaseFiles.manifest;
    request.maxBytes = releaseManifestMaxBytes;
    return request;
}

bool fetchReleaseManifest (ListJob& job, MemoryFetches* early)
{
    const auto& input = job.input;
    const auto& settings = input.server.settings;
    auto& thread = job.thread;
    job.result.releaseManifest = std::shared_ptr<const ReleaseManifest>();
    const auto& key = settings.releasePublicKey;
    // A version typed in maintainer mode decides only whether a library is up to date: the live release is held to
    // the version file's, a staged one is whatever was staged.
    const auto& files = input.releaseFiles;
    const auto heldTo = files.staged ? std::optional<double>() : std::optional<double> (input.releaseVersion);
    ServerFaultRounds fault;
    BusyServer busy;
    bool overlayShown = false;
    const auto giveUp = [&] (const juce::String& why)
    {
        job.log.pendingLogEntries.add ("\nrelease refused: " + why);
        job.result.noteProblem (why);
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
            again = std::make_unique<MemoryFetches> (std::vector<MemoryFetch> { releaseManifestRequest (input) }, settings.stallSeconds,
                                                     settings.connectTimeoutSeconds);
            fetch = again.get();
            if (! fetch->waitForAll (&thread))
                break;
        }
        auto& answer = fetch->results().front();

        // A server that can't be reached is the no-Internet overlay's, without end as for the lists.
        if (answer.result == FetchResult::unreachable)
        {
            if (! overlayShown)
                job.reporter.noInternet (true);
            overlayShown = true;
            if (thread.wait (1000))
                break;
            continue;
        }
        if (overlayShown)
            job.reporter.noInternet (false);
        overlayShown = false;
        if (answer.result == FetchResult::unverified)
        {
            job.result.noteProblem ({}, true);
            return giveUp (serverIdentityMessage (answer.unverifiedReason));
        }

        if (answer.result == FetchResult::errorStatus && isBusyServerStatus (answer.httpStatus))
        {
            const auto waited = waitForBusyServer (settings, job.log, job.reporter, thread, busy, answer.retryAfterSeconds);
            if (waited == RetryWait::ended)
                break;
            if (waited == RetryWait::givenUp)
                return giveUp ("The server stayed busy: it answered " + juce::String (answer.httpStatus) + " for the release manifest.");
            continue;
        }
        endBusyServer (job.reporter, busy);

        // nothing staged: no upload is under way there, so asking again would only wait
        if (answer.result == FetchResult::errorStatus && files.staged && ! key.isEmpty())
            return giveUp (noStagedReleaseText (files.listFolder, "the server has no " + files.manifest + " (it answered "
                                                                      + juce::String (answer.httpStatus) + ")"));
        if (answer.result == FetchResult::errorStatus && key.isEmpty())
        {
            // A server without a manifest is taken as it is, unless the installer was built to ask for one
            // (some answer a missing file with 403 rather than 404; unsigned, the answer proves nothing anyway).
            job.log.pendingLogEntries.add ("\nno release manifest on the server (it answered " + juce::String (answer.httpStatus) + ")");
            endServerFault (job, fault);
            return true;
        }

        auto manifest = std::make_shared<ReleaseManifest>();
        const auto verified = verifyReleaseManifest (answer.result, answer.body, key, heldTo, *manifest, files.manifest);
        if (verified.wasOk())
        {
            job.log.pendingLogEntries.add (juce::String ("\nrelease manifest ") + (files.staged ? "staged in " + files.listFolder + ", " : juce::String())
                                           + (manifest->isSigned ? "signed, " : "") + "version " + formatListNumber (manifest->version) + ", "
                                           + juce::String ((int) manifest->files.size()) + " files");
            job.result.releaseManifest = std::move (manifest);
            endServerFault (job, fault);
            return true;
        }
        // Fetching a body beyond any manifest again would only fetch it again: an upload never makes a file longer than it ends.
        if (answer.result == FetchResult::tooLarge)
            return giveUp (verified.getErrorMessage());
        const auto waited = waitAfterServerFault (job, verified.getErrorMessage(), fault);
        if (waited == RetryWait::givenUp)
            return giveUp (verified.getErrorMessage());
        if (waited == RetryWait::ended)
            break;
    }
    if (overlayShown)
        job.reporter.noInternet (false);
    return false;
}

juce::Result listSetMismatch (const ListJob& job, const char* const* listFileNames, int count)
{
    const auto* manifest = job.result.manifest();
    if (manifest == nullptr)
        return juce::Result::ok();
    const auto& listFolder = job.input.server.listFolder;
    for (int i = 0; i < count; ++i)
    {
        const juce::File file (job.input.workingFolder + listFileNames[i]);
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
