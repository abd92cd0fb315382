// Download transport: the list files fetched side by side with their retries and
// the reachability probe, and the restart of a failed download (resumed where it broke when the file allows it).
#include "MainComponent.h"

#include <cstring>

void showListJobNote (MainComponent* mc, const juce::String& note)
{
    juce::MessageManager::callAsync ([safe = mc->safeThis, note]
                                     {
                                         // a run that ended shows why, and nothing posted later replaces it
                                         if (safe != nullptr && ! safe->runEnded)
                                             safe->stepLabel1.setText ("1. starting Installation" + (note.isEmpty() ? juce::String() : ": " + note),
                                                                       juce::dontSendNotification);
                                     });
}

RetryWait waitForBusyServer (MainComponent* mc, juce::Thread& thread, BusyServer& busy, int retryAfterSeconds)
{
    const auto& settings = mc->settings;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (busy.firstBusyMs < 0.0)
    {
        busy.firstBusyMs = now;
        busy.nextPauseMs = juce::jmax (1, settings.busyServerFirstPauseMs);
    }
    const auto left = busy.firstBusyMs + settings.busyServerSeconds * 1000.0 - now;
    if (left <= 0.0)
        return RetryWait::givenUp;
    // What the server asks for is honoured, up to the end of the retries: one more question is asked then.
    auto pause = juce::jmax (busy.nextPauseMs, retryAfterSeconds > 0 ? retryAfterSeconds * 1000 : 0);
    pause = (int) juce::jmin ((double) pause, left);
    busy.nextPauseMs = juce::jmin (busy.nextPauseMs * 2, juce::jmax (1, settings.busyServerMaxPauseMs));
    busy.shown = true;
    showListJobNote (mc, "the server is busy, asking again in " + juce::String (juce::jmax (1, (pause + 999) / 1000)) + " s");
    mc->pendingLogEntries.add ("\nserver busy, asked again in " + juce::String (pause) + " ms");
    return thread.wait (pause) || thread.threadShouldExit() ? RetryWait::ended : RetryWait::askAgain;
}

void endBusyServer (MainComponent* mc, BusyServer& busy)
{
    if (busy.shown)
        showListJobNote (mc, {});
    busy = {};
}

bool fetchListFiles (MainComponent* mc, juce::Thread& thread, const std::vector<const char*>& names, std::vector<MemoryFetch>& answers)
{
    const auto listFolder = chooseListFolder (mc->serverFolders, mc->serverFolderSwitch);
    answers.assign (names.size(), {});
    std::vector<int> errorAnswers (names.size(), 0);
    std::vector<size_t> pending;
    for (size_t i = 0; i < names.size(); ++i)
        pending.push_back (i);

    // Rounds one second apart, unbounded while the server can't be reached; quitting ends them. A body
    // beyond any list's size is no transport failure: trying again would only fetch it again. Nor is a
    // list the server keeps answering with an error status: it is missing there, and asking for ever
    // would hold the run without a word. A busy server (a CDN's short outage) is another matter: it is
    // asked again with growing pauses for minutes before its answer counts. The version file travels with
    // every round: an error answer counts only while the server itself answers.
    bool overlayShown = false;
    BusyServer busy;
    while (! pending.empty())
    {
        std::vector<MemoryFetch> requests (1 + pending.size());
        requests[0].url = versionFileUrl (mc->downloadServerBaseUrl);
        requests[0].maxBytes = versionFileMaxBytes;
        requests[0].deadlineSeconds = mc->settings.versionFileDeadlineSeconds;
        for (size_t k = 0; k < pending.size(); ++k)
        {
            requests[k + 1].url = listFileUrl (mc->downloadServerBaseUrl, listFolder, names[pending[k]]);
            requests[k + 1].maxBytes = listFileMaxBytes;
        }

        MemoryFetches round (std::move (requests), mc->settings.stallSeconds, mc->settings.connectTimeoutSeconds);
        if (! round.waitForAll (&thread))
            return false;
        auto& results = round.results();
        const auto& probe = results[0];
        // A server whose certificate fails is no passing fault: every list takes the probe's answer, and the run ends.
        if (probe.result == FetchResult::unverified)
        {
            for (size_t k = 1; k < results.size(); ++k)
            {
                results[k].result = FetchResult::unverified;
                results[k].unverifiedReason = probe.unverifiedReason;
            }
        }
        const bool serverAnswers = probe.result == FetchResult::unverified || probe.result == FetchResult::ok
                                   || (probe.result == FetchResult::errorStatus && isBusyServerStatus (probe.httpStatus));

        std::vector<size_t> again;
        bool unreachable = false;
        int busyAnswers = 0, retryAfter = -1;
        for (size_t k = 0; k < pending.size(); ++k)
        {
            const auto i = pending[k];
            auto& answer = answers[i];
            if (serverAnswers)
                answer = std::move (results[k + 1]);
            else
                answer.result = FetchResult::unreachable;

            const auto outcome = answer.result;
            const bool isBusy = outcome == FetchResult::errorStatus && isBusyServerStatus (answer.httpStatus);
            const bool settled = outcome == FetchResult::ok || outcome == FetchResult::cutShort || outcome == FetchResult::tooLarge
                                 || outcome == FetchResult::unverified
                                 || (outcome == FetchResult::errorStatus && ! isBusy && ++errorAnswers[i] >= listErrorAnswerAttempts);
            if (settled)
                continue;
            again.push_back (i);
            unreachable = unreachable || outcome == FetchResult::unreachable;
            if (isBusy)
            {
                ++busyAnswers;
                retryAfter = juce::jmax (retryAfter, answer.retryAfterSeconds);
            }
        }
        pending = std::move (again);
        if (pending.empty())
            break;

        // The overlay is for a server that can't be reached, never for one that answers.
        if (unreachable != overlayShown)
            showOverlayFromJob (mc, unreachable);
        overlayShown = unreachable;
        if (busyAnswers > 0 && ! unreachable)
        {
            const auto waited = waitForBusyServer (mc, thread, busy, retryAfter);
            if (waited == RetryWait::ended)
                return false;
            if (waited == RetryWait::givenUp)
                break; // the busy answers stand: the run ends naming them
            continue;
        }
        endBusyServer (mc, busy);
        if (thread.threadShouldExit() || thread.wait (1000) || thread.threadShouldExit())
            return false;
    }

    endBusyServer (mc, busy);
    if (overlayShown)
        showOverlayFromJob (mc, false);
    return true;
}

bool storeListFile (MainComponent* mc, const juce::String& listFileName, MemoryFetch& answer)
{
    mc->targetFile = juce::File (mc->workingFolder + listFileName);
    if (mc->targetFile.exists())
        mc->targetFile.deleteFile();

    const auto outcome = answer.result;
    bool complete = false;
    if (outcome == FetchResult::ok || outcome == FetchResult::cutShort)
    {
        {
            juce::FileOutputStream out (mc->targetFile, 16384);
            if (out.openedOk())
            {
                out.write (answer.body.getData(), answer.body.getSize());
                out.flush();
            }
        }
        complete = outcome == FetchResult::ok && mc->targetFile.getSize() >= answer.announcedLength;
    }
    mc->expectedLength = answer.announcedLength;
    mc->expectedMegabytes = toMegabytes (mc->expectedLength);
    answer.body.reset(); // on the disk now: the memory goes back before the next list is read

    if (! complete)
    {
        // A new installation's working folder holds only this run's files. In an update it holds the
        // user's library: the driver puts it back under its own name once the list job has ended. A continued
        // installation's holds what the interrupted run fetched: it stays for the next try.
        if (! mc->isUpdate && ! mc->resumingUpdate)
            juce::File (mc->workingFolder).deleteRecursively();

        const auto name = listFileName.substring (1);
        juce::String problem;
        if (outcome == FetchResult::errorStatus && isBusyServerStatus (answer.httpStatus))
            problem = "The server stayed busy: it answered " + juce::String (answer.httpStatus) + " for the list " + name + " for "
                      + juce::String (juce::jmax (1, (mc->settings.busyServerSeconds + 59) / 60)) + " min.";
        else if (const auto files = runReleaseFiles (mc); outcome == FetchResult::errorStatus && files.staged)
            problem = noStagedReleaseText (files.listFolder, "the server has no list " + name + " (it answered " + juce::String (answer.httpStatus) + ")");
        else if (outcome == FetchResult::errorStatus)
            problem = "The server has no list " + name + " (it answered " + juce::String (answer.httpStatus) + ").";
        else if (outcome == FetchResult::tooLarge)
            problem = "The list " + name + " on the server is larger than any list can be.";
        else if (outcome == FetchResult::unverified)
        {
            problem = serverIdentityMessage (answer.unverifiedReason);
            mc->listJobUnverified = true;
        }
        if (problem.isNotEmpty())
        {
            if (mc->listJobProblem.isEmpty())
                mc->listJobProblem = problem;
            return false;
        }

        juce::MessageManager::callAsync ([]
                                         {
                                             juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                     "no Internet",
                                                                                     "Please restart velMarine InstallerUpdater",
                                                                                     "");
                                         });
        return false;
    }
    return true;
}

std::unique_ptr<velMarineDownloadTask> startTransfer (MainComponent* mc, const juce::String& url, const juce::File& target, ResumePoint resume)
{
    // The text is used as it stands: the framework's URL parser would cut names holding '?' or '#'.
    // The end of the transfer wakes the driver instead of waiting for its next poll.
    if (mc->transferEngine == nullptr)
        mc->transferEngine = TransferEngine::shared();
    // A release manifest checks what arrives: its hash is taken on the way, and without one nothing would read it.
    return std::make_unique<velMarineDownloadTask> (url, target, mc->settings.stallSeconds, mc->settings.connectTimeoutSeconds,
                                                    std::move (resume), driverWaker (mc), -1, mc->releaseManifest != nullptr,
                                                    SpeedFloor { mc->settings.lowSpeedBytesPerSecond, mc->settings.lowSpeedSeconds });
}

std::unique_ptr<juce::URL::DownloadTask> createDownloadTask (MainComponent* mc, const juce::String& url, const juce::File& target,
                                                             ResumePoint resume)
{
    return startTransfer (mc, url, target, std::move (resume));
}

ResumePoint resumeWhereItBroke (ResumePoint resume, const juce::String& url, const juce::File& target)
{
    // A transfer broken part-way goes on where it broke, when the server said which file it was sending.
    if (resume.url == url && resume.validator.isNotEmpty() && target.existsAsFile())
        resume.offset = target.getSize();
    if (resume.offset <= 0)
    {
        resume = {};
        target.deleteFile();
    }
    return resume;
}

bool reEstablishDownload (MainComponent* mc)
{
    ResumePoint resume;
    if (auto* task = dynamic_cast<velMarineDownloadTask*> (mc->downloadTask.get()))
    {
        // A task that ended without any answer from the server means the server can't be reached.
        const auto state = readDownloadState (*task);
        if (state.finished && state.error && ! task->hasServerAnswer())
            setNoInternetVisible (mc, true);
        resume = task->resumePoint();
    }

    mc->downloadTask = nullptr; // the file is closed before its length is read
    resume = resumeWhereItBroke (std::move (resume), mc->currentUrlString, mc->targetFile);

    mc->currentUrl = std::make_unique<juce::URL> (mc->currentUrlString);
    mc->downloadTask = createDownloadTask (mc, mc->currentUrlString, mc->targetFile, resume);

    const bool haveTask = mc->downloadTask != nullptr;
    if (! haveTask)
        setNoInternetVisible (mc, true);

    writeStringToDisk (mc, "\nreEstablishDownload");
    return haveTask;
}

void takeExpectedLengthFromTask (MainComponent* mc)
{
    if (mc->downloadTask == nullptr)
        return;
    mc->expectedLength = totalLength (*mc->downloadTask);
    mc->expectedMegabytes = toMegabytes (mc->expectedLength);
}

void watchServerAnswer (MainComponent* mc)
{
    auto* task = dynamic_cast<velMarineDownloadTask*> (mc->downloadTask.get());
    if (task == nullptr)
        return;

    const auto state = readDownloadState (*task);
    if (task->hasServerAnswer())
    {
        setNoInternetVisible (mc, false);
        takeExpectedLengthFromTask (mc);
    }
    else if (state.finished && state.error)
    {
        setNoInternetVisible (mc, true);
    }

    // Retrying can't help a full disk until the user makes room: the run stops and says so.
    if (state.finished && task->failedForDiskFull())
    {
        mc->downloadTask = nullptr;
        mc->targetFile.deleteFile();
        endRunForDiskFull (mc);
    }
}
