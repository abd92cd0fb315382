// The archive stages' turn: the entry at entryIndex is the driver's own. Its download is restarted until
// the archive is whole, then handed to the background job; the job's end brings the next entry's turn.
#include "StageEngine.h"

#include "StageTurn.h"

#include "MainComponent.h"
#include "BackgroundThread.h"
#include "ItemNames.h"
#include "RunEnd.h"
#include "RunLog.h"
#include "WorkingFolderNames.h"
#include "TurnTransfer.h"

#include <utility>

namespace
{
// After a failed unpack the same entry is fetched again; what was set aside stays aside.
void retryAfterFailedUnpack (MainComponent* mc, const Stage& stage)
{
    // An archive an interrupted run left that doesn't pass is no damaged copy: its entry is fetched at once.
    if (std::exchange (mc->turnArchiveLeftWhole, false) && mc->jobOutcome.kind == JobOutcome::Kind::damaged)
    {
        writeKeyed (mc, stage.unpackFailedKey, juce::String (mc->entryIndex));
        holdTurn (mc);
        mc->nextTimerInterval = 0;
        mc->startTimer (0);
        return;
    }
    if (endRunAfterFailedJob (mc, unpackedItemName (mc)))
        return;
    mc->turn.task = nullptr; // an archive that failed its checks is fetched again from zero, never continued
    holdTurn (mc);
    writeKeyed (mc, stage.unpackFailedKey, juce::String (mc->entryIndex));
    // A damage that lasts a moment would spoil a copy fetched at once as well: the next waits, longer each time,
    // and starts once the turn finds no download.
    mc->turn.fetchAgainAt = juce::Time::getMillisecondCounterHiRes() + damagedCopyPauseMs (mc, mc->turn.damagedCopies);
    mc->nextTimerInterval = 200;
    mc->startTimer (200);
}

void passOverEntries (MainComponent* mc, const Stage& stage, const std::vector<file5formats>& list)
{
    const auto n = list.size();
    // Several entries are passed over in one tick, as long as it stays short.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    do
    {
        writeKeyed (mc, stage.passOverDeleteKey, mc->turn.target.getFullPathName());
        mc->turn.target.deleteFile();
        mc->entryIndex += 1;
        writeKeyed (mc, stage.passOverKey, stageCounter (mc->entryIndex, n));
    } while (mc->entryIndex + 1 < (int) n && stage.isPassedOver (mc, list[(size_t) mc->entryIndex + 1])
             && juce::Time::getMillisecondCounterHiRes() - started < passOverBudgetMs);

    if (mc->entryIndex < (int) n)
        mc->nextTimerInterval = 0;
    else
        stage.endStage (mc, true);
}

/** The copy's files of the entry at its turn weren't the release's: its archive is fetched after all. */
void fetchInsteadOfCopy (MainComponent* mc, const Stage& stage)
{
    mc->turnFromCopy = false;
    mc->runBytesAtStart += mc->turnCopyBytes; // fetched after all
    holdTurn (mc);
    mc->refusedByCopy.insert (stage.archiveUrl (mc, (mc->*stage.list)[(size_t) mc->entryIndex]));
    mc->turn.task = startTransfer (mc, mc->turn.url, mc->turn.target);
    takeExpectedLengthFromTask (mc);
    mc->nextTimerInterval = stage.interval;
}

/** A download that ended without its archive, or never started: on again (resumed where it can be). */
void restart (MainComponent* mc, const Stage& stage, const char* key, const file5formats& e, size_t n)
{
    writeKeyed (mc, key, stageCounter (mc->entryIndex, n) + " " + stage.logSubject (mc, e));
    reEstablishDownload (mc);
    mc->nextTimerInterval = stage.interval;
    takeExpectedLengthFromTask (mc);
}

/** The entry after the one whose job ended: its turn begins. False when the run ended. */
bool nextTurn (MainComponent* mc, const Stage& stage, const std::vector<file5formats>& list)
{
    const auto n = list.size();
    writeKeyed (mc, stage.turnDeleteKey, mc->turn.target.getFullPathName());
    mc->turn.task = nullptr;
    mc->turn.errorAnswers = {};
    mc->turn.target.deleteFile();
    mc->entryIndex += 1;
    if (stage.turnLine != nullptr)
        writeStringToDisk (mc, stage.turnLine (mc, n));
    if (mc->entryIndex >= (int) n)
        return true;

    holdTurn (mc);
    mc->nextTimerInterval = stage.interval;
    if (! stage.beginEntry (mc, list[(size_t) mc->entryIndex], n))
        return false;
    // An archive that arrived whole ahead of its turn has no end left to wake the driver, nor has one an interrupted
    // run left whole or the copy serves.
    if ((mc->turn.task != nullptr && readDownloadState (*mc->turn.task).finished) || mc->turnArchiveLeftWhole || mc->turnFromCopy)
        mc->nextTimerInterval = 0;
    return true;
}
} // namespace

bool watchTurn (MainComponent* mc, const Stage& stage)
{
    const auto& list = mc->*stage.list;
    const size_t n = list.size();
    const bool finished = isStepFinished (mc);
    watchServerAnswer (mc);
    if (mc->runEnded)
        return false;

    const auto outcome = finished ? mc->jobOutcome.kind : JobOutcome::Kind::done;
    if (outcome == JobOutcome::Kind::copyRefused)
    {
        fetchInsteadOfCopy (mc, stage);
        return true;
    }
    if (outcome != JobOutcome::Kind::done)
    {
        retryAfterFailedUnpack (mc, stage);
        return false;
    }
    if (finished)
        mc->turn.damagedCopies = 0;

    const int next = mc->entryIndex + 1;
    auto* task = mc->turn.task.get();
    const auto stand = standOf (task, mc->turn.target, mc->turn.expectedLength);
    // a thread still returning from the previous entry's job is none: startBackgroundJob waits for it
    const bool unpacking = isJobRunning (mc);

    const auto handToJob = [&]
    {
        const auto& e = list[(size_t) mc->entryIndex];
        writeKeyed (mc, stage.unpackKey, stageCounter (mc->entryIndex, n) + " " + stage.logSubject (mc, e));
        mc->stepLabel3.setText ("3. decompress " + stage.labelName (e), juce::dontSendNotification);
        startBackgroundJob (mc, stage.job);
        mc->nextTimerInterval = stage.interval;
    };

    if (finished)
        mc->turnArchiveLeftWhole = false;
    if (finished && next < (int) n && stage.isPassedOver (mc, list[(size_t) next]))
        passOverEntries (mc, stage, list);
    else if (finished)
        return nextTurn (mc, stage, list);
    else if (mc->turnFromCopy)
    {
        if (! unpacking)
        {
            const auto& e = list[(size_t) mc->entryIndex];
            writeKeyed (mc, stage.unpackKey, stageCounter (mc->entryIndex, n) + " " + stage.logSubject (mc, e) + " from the copy");
            mc->stepLabel3.setText ("3. copy " + stage.labelName (e) + " from your copy", juce::dontSendNotification);
            startBackgroundJob (mc, stage.job);
        }
        mc->nextTimerInterval = stage.interval; // the job's end wakes the driver
    }
    else if (task == nullptr && mc->turnArchiveLeftWhole)
    {
        if (unpacking)
            mc->nextTimerInterval = stage.interval;
        else
            handToJob();
    }
    else if (task == nullptr && juce::Time::getMillisecondCounterHiRes() < mc->turn.fetchAgainAt)
        mc->nextTimerInterval = stage.interval; // a damaged copy's pause runs
    else if (task == nullptr)
        restart (mc, stage, stage.restartKey, list[(size_t) mc->entryIndex], n);
    else if (stand == TransferStand::broke)
    {
        const auto after = afterBreak (mc, mc->turn.errorAnswers, *task, unpackedItemName (mc));
        if (after == AfterBreak::runEnded)
            return false;
        if (after == AfterBreak::waiting)
            mc->nextTimerInterval = stage.interval;
        else
            restart (mc, stage, stage.errorKey, list[(size_t) mc->entryIndex], n);
    }
    else if (stand == TransferStand::cutShort)
    {
        mc->turn.errorAnswers = {};
        restart (mc, stage, stage.incompleteKey, list[(size_t) mc->entryIndex], n);
    }
    else if (stand == TransferStand::onItsWay)
    {
        const auto& e = list[(size_t) mc->entryIndex];
        mc->stepLabel3.setText ("3. downloading " + stage.labelName (e) + " " + juce::String (toMegabytes (downloadedBytes (*task))) + "/"
                                    + juce::String (toMegabytes (mc->turn.expectedLength)) + "MB",
                                juce::dontSendNotification);
        mc->nextTimerInterval = stage.interval;
    }
    else if (unpacking)
    {
        mc->nextTimerInterval = stage.interval; // the job's end wakes the driver
    }
    else
        handToJob();
    return true;
}
