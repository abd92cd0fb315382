// The list job: the manifest and all eighteen lists fetched side by side, each set stored, checked against the
// manifest and read before the next, into the job's result; the driver's side moves it into the run.
#include "ListJob.h"

#include "CatalogueRead.h"
#include "ListRelease.h"
#include "ReleaseVerdicts.h"

#include "BelowTheWindow.h"

bool storeListFile (ListJob& job, const juce::String& listFileName, MemoryFetch& answer)
{
    const auto& input = job.input;
    const juce::File target (input.workingFolder + listFileName);
    if (target.exists())
        target.deleteFile();

    const auto outcome = answer.result;
    bool complete = false;
    if (outcome == FetchResult::ok || outcome == FetchResult::cutShort)
    {
        {
            juce::FileOutputStream out (target, 16384);
            if (out.openedOk())
            {
                out.write (answer.body.getData(), answer.body.getSize());
                out.flush();
            }
        }
        complete = outcome == FetchResult::ok && target.getSize() >= answer.announcedLength;
    }
    answer.body.reset(); // on the disk now: the memory goes back before the next list is read

    if (! complete)
    {
        // A new installation's working folder holds only this run's files. In an update it holds the
        // user's library: the driver puts it back under its own name once the list job has ended. A continued
        // installation's holds what the interrupted run fetched: it stays for the next try.
        if (! input.isUpdate && ! input.resumingUpdate)
            juce::File (input.workingFolder).deleteRecursively();

        const auto name = listFileName.substring (1);
        juce::String problem;
        if (outcome == FetchResult::errorStatus && isBusyServerStatus (answer.httpStatus))
            problem = "The server stayed busy: it answered " + juce::String (answer.httpStatus) + " for the list " + name + " for "
                      + juce::String (juce::jmax (1, (input.server.settings.busyServerSeconds + 59) / 60)) + " min.";
        else if (const auto& files = input.releaseFiles; outcome == FetchResult::errorStatus && files.staged)
            problem = noStagedReleaseText (files.listFolder, "the server has no list " + name + " (it answered " + juce::String (answer.httpStatus) + ")");
        else if (outcome == FetchResult::errorStatus)
            problem = "The server has no list " + name + " (it answered " + juce::String (answer.httpStatus) + ").";
        else if (outcome == FetchResult::tooLarge)
            problem = "The list " + name + " on the server is larger than any list can be.";
        else if (outcome == FetchResult::unverified)
        {
            problem = serverIdentityMessage (answer.unverifiedReason);
            job.result.noteProblem ({}, true);
        }
        if (problem.isNotEmpty())
        {
            job.result.noteProblem (problem);
            return false;
        }

        job.reporter.warning ("no Internet", "Please restart velMarine InstallerUpdater");
        return false;
    }
    return true;
}

void runListJob (ListJob& job)
{
    const auto& input = job.input;
    auto& result = job.result;
    auto& thread = job.thread;
    auto& pending = job.log.pendingLogEntries;
    pending.clear();

    if (const auto created = juce::File (input.workingFolder).createDirectory(); created.failed())
    {
        // the log is written from these once the run's folder exists (in an update it always does)
        pending.add ("\ncouldn't create " + input.workingFolder + ": " + created.getErrorMessage());
        job.reporter.comment ("Error: couldn't create directory velMarine2.");
        result.noFolder = true;
        result.noteProblem ({});
        return;
    }

    // The manifest and all eighteen lists travel side by side: each costs its round trips beside the
    // others. They are still taken in the same order as ever: the manifest, then each set written,
    // checked against it and read before the next.
    const auto& settings = input.server.settings;
    MemoryFetches manifestAhead ({ releaseManifestRequest (input) }, settings.stallSeconds, settings.connectTimeoutSeconds);
    std::vector<const char*> allNames (instrumentListFileNames.begin(), instrumentListFileNames.end());
    allNames.insert (allNames.end(), chunkListFileNames.begin(), chunkListFileNames.end());
    std::vector<MemoryFetch> answers;
    const bool fetched = fetchListFiles (input.server, job.log, job.reporter, thread, allNames, answers);
    bool failed = ! fetched;

    if (! failed && ! fetchReleaseManifest (job, &manifestAhead))
        failed = true;
    if (! failed && ! fetchLibraryContents (job))
        failed = true;

    // A short list file takes the working folder away (deleted, or moved back as the library): stop there.
    auto store = [&] (const char* name, MemoryFetch& answer)
    {
        if (failed && ! juce::File (input.workingFolder).isDirectory())
            return false;
        if (thread.threadShouldExit())
            return false;
        if (! storeListFile (job, name, answer))
            failed = true;
        return true;
    };

    // A set of lists that doesn't match the manifest may come from a server in the middle of an upload:
    // it is fetched again for a while, and never read. One that stays so is of another release: the run
    // ends naming it.
    ServerFaultRounds serverFault;
    auto storeSet = [&] (const char* const* names, int count, MemoryFetch* setAnswers)
    {
        std::vector<MemoryFetch> again;
        for (;;)
        {
            for (int i = 0; i < count; ++i)
                if (! store (names[i], setAnswers[i]))
                    return;
            if (failed || thread.threadShouldExit())
                return;
            const auto check = listSetMismatch (job, names, count);
            if (check.wasOk())
                return endServerFault (job, serverFault);
            const auto waited = waitAfterServerFault (job, check.getErrorMessage(), serverFault);
            if (waited != RetryWait::askAgain)
            {
                if (waited == RetryWait::givenUp)
                {
                    pending.add ("\nrelease refused: " + check.getErrorMessage());
                    result.noteProblem (check.getErrorMessage());
                }
                failed = true;
                return;
            }
            if (! fetchListFiles (input.server, job.log, job.reporter, thread, { names, names + count }, again))
            {
                failed = true;
                return;
            }
            setAnswers = again.data();
        }
    };

    // the read takes the run's rule for what it fetches under the manifest this job found (or its absence)
    const auto manifest = [&result]
    {
        return result.manifest();
    };
    auto catalogueRead = [&]
    {
        return CatalogueRead { input.workingFolder,
                               manifest() != nullptr && manifest()->isSigned,
                               [&] (const file5formats& e, int list)
                               {
                                   return input.wouldFetch (e, list, manifest() != nullptr);
                               },
                               [&] (const juce::String& text)
                               {
                                   job.reporter.comment (text);
                               },
                               [&] (const juce::String& why)
                               {
                                   result.noteProblem (why);
                               },
                               result.instrumentList,
                               result.bigInstrumentList,
                               result.chunkList,
                               result.entriesLeftOut,
                               result.catalogueCost,
                               pending };
    };

    if (! failed)
        storeSet (instrumentListFileNames.data(), (int) instrumentListFileNames.size(), answers.data());

    // Nothing of a set is read once the job has failed: a set refused, unverified or short stays unread.
    if (! failed && ! thread.threadShouldExit() && juce::File (input.workingFolder).isDirectory())
    {
        auto read = catalogueRead();
        if (! readInstrumentLists (read))
            failed = true;
    }

    if (! failed)
        storeSet (chunkListFileNames.data(), (int) chunkListFileNames.size(), answers.data() + instrumentListFileNames.size());

    if (! failed && ! thread.threadShouldExit() && juce::File (input.workingFolder).isDirectory())
    {
        auto read = catalogueRead();
        if (! readChunkLists (read))
            failed = true;
    }

    if (thread.threadShouldExit() || ! juce::File (input.workingFolder).isDirectory())
        failed = true;

    // Entries whose folders would meet on the disk can only be told once all three lists are read.
    if (! failed)
    {
        auto read = catalogueRead();
        finishCatalogueRead (read);
    }

    if (failed)
    {
        job.reporter.comment ("download error.");
        result.noteProblem ({});
    }
}
