// The list job's fetches: every list side by side on the transfer engine, in rounds a second apart while the
// server can't be reached, with growing pauses while it answers busy.
#include "ListFetches.h"

#include "ServerLayout.h"

#include "BelowTheWindow.h"

void showListJobNote (RunReporter& reporter, const juce::String& note)
{
    reporter.stepLine ("1. starting Installation" + (note.isEmpty() ? juce::String() : ": " + note));
}

RetryWait waitForBusyServer (const InstallerSettings& settings, InstallationLog& log, RunReporter& reporter, juce::Thread& thread, BusyServer& busy,
                             int retryAfterSeconds)
{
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
    showListJobNote (reporter, "the server is busy, asking again in " + juce::String (juce::jmax (1, (pause + 999) / 1000)) + " s");
    log.pendingLogEntries.add ("\nserver busy, asked again in " + juce::String (pause) + " ms");
    return thread.wait (pause) || thread.threadShouldExit() ? RetryWait::ended : RetryWait::askAgain;
}

void endBusyServer (RunReporter& reporter, BusyServer& busy)
{
    if (busy.shown)
        showListJobNote (reporter, {});
    busy = {};
}

bool fetchListFiles (const ListServer& server, InstallationLog& log, RunReporter& reporter, juce::Thread& thread, const std::vector<const char*>& names,
                     std::vector<MemoryFetch>& answers)
{
    const auto& settings = server.settings;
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
        requests[0].url = versionFileUrl (server.baseUrl);
        requests[0].maxBytes = versionFileMaxBytes;
        requests[0].deadlineSeconds = settings.versionFileDeadlineSeconds;
        for (size_t k = 0; k < pending.size(); ++k)
        {
            requests[k + 1].url = listFileUrl (server.baseUrl, server.listFolder, names[pending[k]]);
            requests[k + 1].maxBytes = listFileMaxBytes;
        }

        MemoryFetches round (std::move (requests), settings.stallSeconds, settings.connectTimeoutSeconds);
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
            reporter.noInternet (unreachable);
        overlayShown = unreachable;
        if (busyAnswers > 0 && ! unreachable)
        {
            const auto waited = waitForBusyServer (settings, log, reporter, thread, busy, retryAfter);
            if (waited == RetryWait::ended)
                return false;
            if (waited == RetryWait::givenUp)
                break; // the busy answers stand: the run ends naming them
            continue;
        }
        endBusyServer (reporter, busy);
        if (thread.threadShouldExit() || thread.wait (1000) || thread.threadShouldExit())
            return false;
    }

    endBusyServer (reporter, busy);
    if (overlayShown)
        reporter.noInternet (false);
    return true;
}
