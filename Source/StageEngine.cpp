// The download stages' engine: the one loop behind phases 4, 5 and 6. It watches the transfers on the
// line (the entry at its turn, or every transfer in the window), restarts a broken one, passes over
// entries and starts the next ones' transfers within the window's bounds, and ends the stage.
#include "StageEngine.h"

#include "MainComponent.h"
#include "RunEnd.h"
#include "RunLog.h"
#include "WindowTexts.h"
#include "TurnTransfer.h"

#include <algorithm>
#include <cmath>
#include <utility>

juce::String stageCounter (int index, size_t size)
{
    return juce::String (index) + "/" + juce::String ((int) size);
}

void writeKeyed (MainComponent* mc, const char* key, const juce::String& text)
{
    if (key != nullptr)
        writeStringToDisk (mc, key + text);
}

TransferStand standOf (const velMarineDownloadTask* task, const juce::File& target, juce::int64 expectedLength)
{
    if (task == nullptr)
        return TransferStand::broke;
    const auto state = readDownloadState (*task);
    if (state.error)
        return TransferStand::broke;
    if (! state.finished)
        return TransferStand::onItsWay;
    return target.getSize() < expectedLength ? TransferStand::cutShort : TransferStand::whole;
}

namespace
{
/** Answers that say the file isn't there: asking again is not likely to change them. */
bool isLastingErrorStatus (int status)
{
    return status == 404 || status == 410;
}
} // namespace

AfterBreak afterBreak (MainComponent* mc, ErrorAnswers& answers, const velMarineDownloadTask& task, const juce::String& itemName)
{
    // A server whose certificate fails stays so until the user mends the clock or the filter: the run stops, continuable.
    if (task.outcome().failure == TransferFailure::unverifiedServer)
    {
        writeStringToDisk (mc, "\nserver not verified: " + task.outcome().message + ": " + task.getUrl());
        endRunForUsersFix (mc, serverIdentityMessage (task.outcome().message));
        setNoInternetVisible (mc, false);
        return AfterBreak::runEnded;
    }
    if (task.outcome().failure != TransferFailure::errorStatus)
    {
        answers = {};
        return AfterBreak::restartNow;
    }
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (answers.retryAt > 0)
    {
        if (now < answers.retryAt)
            return AfterBreak::waiting;
        answers.retryAt = 0;
        return AfterBreak::restartNow;
    }

    // A new error answer: an answer that won't change ends the run once it came often enough in a row.
    const auto status = task.statusCode();
    ++answers.inARow;
    answers.lastingInARow = isLastingErrorStatus (status) ? answers.lastingInARow + 1 : 0;
    writeStringToDisk (mc, "\nanswered " + juce::String (status) + ": " + task.getUrl());
    if (answers.lastingInARow >= mc->settings.lastingErrorAnswers)
    {
        endRunWithMessage (mc, itemName + " couldn't be downloaded: the server answered " + juce::String (status) + " "
                                   + juce::String (answers.lastingInARow)
                                   + " times in a row, so the installation stops here. Please try again later.\n" + howToGoOn (mc));
        return AfterBreak::runEnded;
    }
    // The same request at once would get the same answer: the pause doubles, up to its longest.
    const auto& settings = mc->settings;
    const auto pause = juce::jmin ((double) settings.errorAnswerMaxPauseMs,
                                   settings.errorAnswerFirstPauseMs * std::pow (2.0, (double) juce::jmin (answers.inARow - 1, 30)));
    answers.retryAt = now + pause;
    return AfterBreak::waiting;
}

int damagedCopyPauseMs (const MainComponent* mc, int damagedCopies)
{
    return damagedCopies <= 1 ? mc->settings.damagedCopyFirstPauseMs : mc->settings.damagedCopyNextPauseMs;
}

namespace
{
/** What a transfer in the window holds of the bound: the length its answer announced, or what it wrote. */
juce::int64 bytesOnTheLine (const TransferInFlight& transfer)
{
    auto bytes = juce::jmax ((juce::int64) 0, transfer.expectedLength);
    if (transfer.task != nullptr)
        bytes = juce::jmax (bytes, transfer.task->getTotalLength(), transfer.task->getLengthDownloaded());
    return bytes;
}

bool roomInWindow (MainComponent* mc, const Stage& stage)
{
    const auto& window = mc->*stage.window;
    juce::int64 bytes = 0;
    for (const auto& transfer : window)
        bytes += bytesOnTheLine (transfer);
    auto most = stage.maxInFlight;
    if (stage.followsTheLine && mc->transferEngine != nullptr && ! window.empty())
        most = transfersForLine (mc->transferEngine->line(), bytes / (juce::int64) window.size(), stage.maxInFlight, maxChunkStreams);
    return (int) window.size() < most && bytes < stage.maxBytesInFlight;
}

enum class Walk
{
    done,
    outOfTime,
    runEnded
};

/** The first entry of the stage's list not yet on the line or passed: after the stage's last in the window; when
    the window holds only a later stage's entries, the list has been walked; else after the entry at its turn (or
    from the start for a later stage). */
int firstAfterWindow (MainComponent* mc, const Stage& stage, const Stage& walked)
{
    const auto& window = mc->*stage.window;
    for (auto it = window.rbegin(); it != window.rend(); ++it)
        if (it->phase == walked.phase)
            return it->entry + 1;
    if (&walked != &stage)
        return 0;
    if (! window.empty())
        return (int) (mc->*stage.list).size();
    return mc->entryIndex + 1;
}

/** Starts entries of one list, from next on, passing over as the list says, until the window is full or the
    list ends. */
Walk walkList (MainComponent* mc, const Stage& stage, const Stage& walked, int& next, double started)
{
    const auto& list = mc->*walked.list;
    auto& window = mc->*stage.window;
    const int n = (int) list.size();
    while (next < n && roomInWindow (mc, stage))
    {
        if (juce::Time::getMillisecondCounterHiRes() - started >= passOverBudgetMs)
            return Walk::outOfTime;
        const int entry = next++;
        if (walked.isPassedOver (mc, list[(size_t) entry]) || (walked.comesFromCopy != nullptr && walked.comesFromCopy (mc, list[(size_t) entry])))
            continue;
        TransferInFlight transfer;
        transfer.entry = entry;
        transfer.phase = walked.phase;
        const auto start = walked.startEntry (mc, walked, entry, transfer);
        if (start == EntryStart::started)
            window.push_back (std::move (transfer));
        if (start == EntryStart::notNow)
            --next;
        if (start != EntryStart::started)
            return start == EntryStart::runEnded ? Walk::runEnded : Walk::done;
    }
    return Walk::done;
}

/** Walks the list from the first entry not yet on the line, passing over and starting entries until the
    window is full, in the same tick as long as it stays short. In a handToJob stage the walk begins after
    the entry at its turn (and what follows it in the window) and forgets what it passed over, and goes on
    into the next stage's list once its own is walked; otherwise entryIndex keeps its place. */
Walk fillWindow (MainComponent* mc, const Stage& stage)
{
    if (mc->entryIndex < 0)
        return Walk::done;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (stage.onArrival != OnArrival::handToJob)
    {
        int next = mc->entryIndex;
        const auto walk = walkList (mc, stage, stage, next, started);
        mc->entryIndex = next;
        return walk;
    }

    int next = firstAfterWindow (mc, stage, stage);
    auto walk = walkList (mc, stage, stage, next, started);
    if (walk == Walk::done && next >= (int) (mc->*stage.list).size() && stage.nextStage != nullptr)
    {
        int later = firstAfterWindow (mc, stage, *stage.nextStage);
        walk = walkList (mc, stage, *stage.nextStage, later, started);
    }
    return walk;
}

/** Looks at every transfer in the window: one that ended whole goes to the stage's check, a broken one
    starts again. False when the run ended. */
bool watchWindow (MainComponent* mc, const Stage& stage)
{
    auto& window = mc->*stage.window;
    bool anyAnswered = false, anyUnreachable = false, restartedUnanswered = false;
    for (size_t i = 0; i < window.size();)
    {
        auto& transfer = window[i];
        if (transfer.task == nullptr && transfer.fetchAgainAt > 0) // a damaged copy's next one waits for its pause
        {
            if (juce::Time::getMillisecondCounterHiRes() >= transfer.fetchAgainAt)
            {
                transfer.fetchAgainAt = 0;
                transfer.task = startTransfer (mc, transfer.url, transfer.target);
            }
            ++i;
            continue;
        }
        if (transfer.task == nullptr) // found in place and hashed, no transfer yet
        {
            if (stage.keptInPlace (mc, transfer))
                window.erase (window.begin() + (std::ptrdiff_t) i);
            else
                ++i;
            continue;
        }
        auto& task = *transfer.task;
        if (task.hasServerAnswer())
        {
            anyAnswered = true;
            transfer.expectedLength = task.getTotalLength();
        }

        const auto stand = standOf (&task, transfer.target, transfer.expectedLength);
        if (stand == TransferStand::broke)
        {
            // Retrying can't help a full disk until the user makes room: the run stops and says so.
            if (task.outcome().failure == TransferFailure::diskFull)
            {
                endRunForDiskFull (mc);
                return false;
            }
            // While the server can't be reached, one transfer a tick tries again, not every one in flight.
            if (! task.hasServerAnswer())
            {
                anyUnreachable = true;
                if (std::exchange (restartedUnanswered, true))
                {
                    ++i;
                    continue;
                }
            }
            const auto after = afterBreak (mc, transfer.errorAnswers, task, stage.itemName (mc, transfer));
            if (after == AfterBreak::runEnded)
                return false;
            if (after == AfterBreak::waiting)
            {
                ++i;
                continue;
            }
            writeKeyed (mc, stage.errorKey, {});
            restartTransfer (mc, transfer);
        }
        else if (stand == TransferStand::cutShort)
        {
            transfer.errorAnswers = {};
            writeKeyed (mc, stage.incompleteKey, juce::String (transfer.target.getSize()) + " " + juce::String (transfer.expectedLength));
            restartTransfer (mc, transfer);
        }
        else if (stand == TransferStand::whole)
        {
            transfer.errorAnswers = {};
            const auto arrival = stage.arrived (mc, transfer);
            if (arrival == Arrival::done)
            {
                window.erase (window.begin() + (std::ptrdiff_t) i);
                continue;
            }
            if (arrival == Arrival::fetchAgain)
            {
                if (mc->runEnded)
                    return false;
                // A damage that lasts a moment would spoil a copy fetched at once as well: the next waits, longer each time.
                transfer.task = nullptr;
                const auto pause = damagedCopyPauseMs (mc, transfer.damagedCopies);
                writeStringToDisk (mc, "\nfetched again in " + juce::String (pause) + " ms: " + transfer.url);
                transfer.fetchAgainAt = juce::Time::getMillisecondCounterHiRes() + pause;
            }
        }
        ++i;
    }

    // The overlay says while the server can't be reached, and goes once any answer arrives.
    if (anyAnswered)
        setNoInternetVisible (mc, false);
    else if (anyUnreachable)
        setNoInternetVisible (mc, true);
    return true;
}

/** Past its list's end, with none of its entries in the window: the next stage's may be. */
bool isOver (MainComponent* mc, const Stage& stage)
{
    const auto& window = mc->*stage.window;
    return mc->entryIndex >= (int) (mc->*stage.list).size()
           && std::none_of (window.begin(), window.end(), [&stage] (const TransferInFlight& transfer)
                            {
                                return transfer.phase == stage.phase;
                            });
}
} // namespace

void runStage (MainComponent* mc, const Stage& stage)
{
    if (stage.onArrival == OnArrival::handToJob)
    {
        if (! stage.watchEntryAtTurn (mc, stage))
            return;
    }
    else
    {
        mc->nextTimerInterval = stage.interval;
        if (! watchWindow (mc, stage) || mc->runEnded)
            return;
    }

    // A turn may have ended the stage already; otherwise the window fills before the stage's end is looked at.
    if (mc->installPhase == stage.phase && ! isOver (mc, stage) && ! mc->runEnded)
    {
        const auto walk = fillWindow (mc, stage);
        if (walk == Walk::runEnded)
            return;
        // A stage that waits on its window alone goes on at once with a walk that ran out of time.
        if (walk == Walk::outOfTime && stage.onArrival == OnArrival::checkAndKeep)
            return mc->startTimer (0);
    }
    if (mc->installPhase == stage.phase && isOver (mc, stage))
        stage.endStage (mc, false);
    else if (stage.showProgress != nullptr)
        stage.showProgress (mc);

    // The interval is the longest the next tick waits: passing over goes on at once, and the end of a
    // transfer or of the unpacking wakes the driver before it.
    if (mc->nextTimerInterval >= 0)
        mc->startTimer (mc->nextTimerInterval);
}
