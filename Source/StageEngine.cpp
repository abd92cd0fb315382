// The archive stages' engine: the one loop behind phases 4 and 5. It passes over entries, starts each
// entry's turn, restarts a broken download, hands a finished archive to the background job, fetches the
// next archives ahead and ends the stage; the stage's description says the rest.
#include "StageEngine.h"

#include "MainComponent.h"

#include <cstdio>

juce::String stageCounter (int index, size_t size)
{
    return juce::String (index) + "/" + juce::String ((int) size);
}

namespace
{
void writeKeyed (MainComponent* mc, const char* key, const juce::String& text)
{
    if (key != nullptr)
        writeStringToDisk (mc, key + text);
}

// After a failed unpack the same entry is fetched again; what was set aside stays aside.
void retryAfterFailedUnpack (MainComponent* mc, const ArchiveStage& stage)
{
    if (endRunAfterFailedJob (mc, unpackedItemName (mc)))
        return;
    mc->downloadTask = nullptr; // an archive that failed its checks is fetched again from zero, never continued
    mc->jobFailed = false;
    mc->stepFinished = false;
    writeKeyed (mc, stage.unpackFailedKey, juce::String (mc->entryIndex));
    reEstablishDownload (mc);
    takeExpectedLengthFromTask (mc);
    mc->nextTimerInterval = 200;
    mc->startTimer (200);
}

bool sameNameOnDisk (const juce::File& a, const juce::File& b)
{
    return diskNameKey (a.getFileName()) == diskNameKey (b.getFileName());
}

/** Starts the downloads of the next entries' archives while entryIndex's downloads or unpacks. Only
    downloads: setting aside and taking the group apart wait for the entry's turn. They come in list
    order without a gap, and stop at an archive whose name the disk would take for one in flight. */
void fetchArchivesAhead (MainComponent* mc, const ArchiveStage& stage)
{
    const auto& list = stage.list (mc);
    const int n = (int) list.size();
    if (mc->entryIndex < 0 || mc->entryIndex >= n || mc->installPhase != stage.phase)
        return;

    juce::int64 bytesAhead = 0;
    for (const auto& ahead : mc->archivesAhead)
        bytesAhead += juce::jmax (ahead.task->getTotalLength(), ahead.task->getLengthDownloaded());

    int next = mc->archivesAhead.empty() ? mc->entryIndex + 1 : mc->archivesAhead.back().entry + 1;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while ((int) mc->archivesAhead.size() < maxArchivesAhead && bytesAhead < maxArchiveBytesAhead && next < n
           && juce::Time::getMillisecondCounterHiRes() - started < passOverBudgetMs)
    {
        const auto& e = list[(size_t) next];
        if (isEntryUpToDate (mc, e, stage.parts))
        {
            ++next;
            continue;
        }
        // Kept in a folder of the run's own until the entry's turn: whatever a kill leaves there, a
        // continued update removes without telling it from a file of the user's.
        const juce::File folder (mc->workingFolder + workingLayout::archivesAhead);
        const auto name = stage.aheadName (e);
        const juce::File target (folder.getFullPathName() + "/" + name + ".zip");
        if (sameNameOnDisk (target, mc->targetFile))
            return;
        for (const auto& ahead : mc->archivesAhead)
            if (sameNameOnDisk (target, ahead.target))
                return;
        if (! createFolderBelow (juce::File (mc->workingFolder), folder) || linkOnTheWay (juce::File (mc->workingFolder), target).isNotEmpty())
            return;

        TransferInFlight ahead;
        ahead.entry = next;
        ahead.url = stage.archiveUrl (mc, e);
        ahead.target = target;
        ahead.task = startTransfer (mc, ahead.url, ahead.target);
        writeKeyed (mc, stage.aheadKey, stageCounter (next, list.size()) + " " + name);
        mc->archivesAhead.push_back (std::move (ahead));
        ++next;
    }
}

void passOverEntries (MainComponent* mc, const ArchiveStage& stage, const std::vector<file5formats>& list)
{
    const auto n = list.size();
    // Several entries are passed over in one tick, as long as it stays short.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    do
    {
        writeKeyed (mc, stage.passOverDeleteKey, mc->targetFile.getFullPathName());
        mc->targetFile.deleteFile();
        mc->entryIndex += 1;
        writeKeyed (mc, stage.passOverKey, stageCounter (mc->entryIndex, n));
    } while (mc->entryIndex + 1 < (int) n && isEntryUpToDate (mc, list[(size_t) mc->entryIndex + 1], stage.parts)
             && juce::Time::getMillisecondCounterHiRes() - started < passOverBudgetMs);

    if (mc->entryIndex < (int) n)
        mc->nextTimerInterval = 0;
    else
        stage.endStage (mc, true);
}

/** A download that ended without its archive, or never started: on again (resumed where it can be). */
void restart (MainComponent* mc, const ArchiveStage& stage, const char* key, const file5formats& e, size_t n)
{
    writeKeyed (mc, key, stageCounter (mc->entryIndex, n) + " " + stage.logSubject (mc, e));
    if (reEstablishDownload (mc))
        mc->nextTimerInterval = stage.interval;
    takeExpectedLengthFromTask (mc);
}
} // namespace

void runArchiveStage (MainComponent* mc, const ArchiveStage& stage)
{
    const auto& list = stage.list (mc);
    const size_t n = list.size();
    const bool finished = mc->stepFinished.load (std::memory_order_acquire);
    watchServerAnswer (mc);
    if (mc->runEnded)
        return;

    if (finished && mc->jobFailed)
        return retryAfterFailedUnpack (mc, stage);
    if (finished)
        mc->failedUnpacks = 0;

    const int next = mc->entryIndex + 1;
    auto* task = mc->downloadTask.get();
    const auto state = task != nullptr ? readDownloadState (*task) : DownloadState();
    // The job is started with currentUrl cleared: a thread that runs while the entry still has its URL is the
    // previous job returning, which startBackgroundJob waits for, so the archive goes to its job at once.
    const bool unpacking = mc->unzipThread->isThreadRunning() && mc->currentUrl == nullptr;

    if (finished && next < (int) n && isEntryUpToDate (mc, list[(size_t) next], stage.parts))
    {
        passOverEntries (mc, stage, list);
    }
    else if (finished)
    {
        writeKeyed (mc, stage.turnDeleteKey, mc->targetFile.getFullPathName());
        mc->downloadTask = nullptr;
        mc->targetFile.deleteFile();
        mc->entryIndex += 1;
        if (stage.turnLine != nullptr)
            writeStringToDisk (mc, stage.turnLine (mc, n));

        if (mc->entryIndex < (int) n)
        {
            mc->stepFinished = false;
            mc->nextTimerInterval = stage.interval;
            if (! stage.beginEntry (mc, list[(size_t) mc->entryIndex], n))
                return;
            // An archive that arrived whole ahead of its turn has no end left to wake the driver.
            if (mc->downloadTask != nullptr && readDownloadState (*mc->downloadTask).finished)
                mc->nextTimerInterval = 0;
        }
    }
    else if (task == nullptr)
        restart (mc, stage, stage.restartKey, list[(size_t) mc->entryIndex], n);
    else if (state.error)
        restart (mc, stage, stage.errorKey, list[(size_t) mc->entryIndex], n);
    else if (state.finished && mc->targetFile.getSize() < mc->expectedLength)
        restart (mc, stage, stage.incompleteKey, list[(size_t) mc->entryIndex], n);
    else if (! state.finished)
    {
        const auto& e = list[(size_t) mc->entryIndex];
        mc->stepLabel3.setText ("3. downloading " + stage.labelName (e) + " " + juce::String (toMegabytes (downloadedBytes (*task))) + "/"
                                    + juce::String (mc->expectedMegabytes) + "MB",
                                juce::dontSendNotification);
        mc->nextTimerInterval = stage.interval;
    }
    else if (unpacking)
    {
        mc->nextTimerInterval = stage.interval; // the job's end wakes the driver
    }
    else
    {
        const auto& e = list[(size_t) mc->entryIndex];
        writeKeyed (mc, stage.unpackKey, stageCounter (mc->entryIndex, n) + " " + stage.logSubject (mc, e));
        mc->currentUrl = nullptr;
        mc->stepLabel3.setText ("3. decompress " + stage.labelName (e), juce::dontSendNotification);
        startBackgroundJob (mc);
        mc->nextTimerInterval = stage.interval;
    }

    if (mc->entryIndex == (int) n)
        stage.endStage (mc, false);
    else if (! mc->runEnded)
        fetchArchivesAhead (mc, stage);

    // The interval is the longest the next tick waits: passing over goes on at once, and the end of a
    // transfer or of the unpacking wakes the driver before it.
    if (mc->nextTimerInterval >= 0)
        mc->startTimer (mc->nextTimerInterval);
}
