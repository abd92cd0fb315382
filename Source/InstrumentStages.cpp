// The instrument stages of the install driver: phase 4 fetches and unpacks one archive per
// instrument, phase 5 one archive per part of the big instruments, the next few downloading while one
// unpacks. Entries are parked, unpacked and placed one at a time, in list order.
#include "MainComponent.h"

#include <cstdio>

namespace
{
juce::String counter (int index, size_t size)
{
    return juce::String (index) + "/" + juce::String ((int) size);
}

// Entries not newer than the library are passed over (in a repair: those the check didn't name), except the
// one an interrupted update had taken apart.
bool isUpToDate (MainComponent* mc, const file5formats& e, bool isPart)
{
    const auto repair = repairFetches (mc, e, isPart ? ReleaseItemKind::part : ReleaseItemKind::instrument);
    return (repair.has_value() ? ! *repair : e.lastChanged <= mc->versionOnDisk) && ! mustRebuildAfterInterruption (mc, e, isPart);
}

// After a failed unpack the same entry is fetched again; the parked folders stay parked.
void retryAfterFailedUnpack (MainComponent* mc, const juce::String& logKey, int interval)
{
    if (endRunAfterFailedJob (mc, unpackedItemName (mc)))
        return;
    mc->downloadTask = nullptr; // an archive that failed its checks is fetched again from zero, never continued
    mc->jobFailed = false;
    mc->stepFinished = false;
    writeStringToDisk (mc, logKey + juce::String (mc->entryIndex));
    reEstablishDownload (mc);
    takeExpectedLengthFromTask (mc);
    mc->nextTimerInterval = interval;
    mc->startTimer (interval);
}

/** The download of entryIndex's archive if it was started ahead of its turn, else nothing. Its file
    moves to the entry's usual name at the top with one rename; the transfer writes on through the
    file it opened, and a restart opens the new name. */
std::unique_ptr<juce::URL::DownloadTask> takeArchiveAhead (MainComponent* mc)
{
    if (mc->archivesAhead.empty())
        return {};
    auto& front = mc->archivesAhead.front();
    if (front.entry == mc->entryIndex && front.url == mc->currentUrlString
        && std::rename (front.target.getFullPathName().toRawUTF8(), mc->targetFile.getFullPathName().toRawUTF8()) == 0)
    {
        auto task = std::move (front.task);
        mc->archivesAhead.erase (mc->archivesAhead.begin());
        return task;
    }
    stopArchivesAhead (mc); // out of step with the driver: the entry is fetched as if none had come ahead
    return {};
}

bool sameNameOnDisk (const juce::File& a, const juce::File& b)
{
    return diskNameKey (a.getFileName()) == diskNameKey (b.getFileName());
}

/** Starts the downloads of the next entries' archives (an instrument's, or a big instrument's part) while
    entryIndex's downloads or unpacks. Only downloads: parking and taking the group apart wait for the
    entry's turn. They come in list order without a gap, and stop at an archive whose name the disk would
    take for one in flight. */
void fetchArchivesAhead (MainComponent* mc)
{
    const bool parts = mc->installPhase == bigInstrumentDownloads;
    const auto& list = parts ? mc->bigInstrumentList : mc->instrumentList;
    const int n = (int) list.size();
    if (mc->entryIndex < 0 || mc->entryIndex >= n || (! parts && mc->installPhase != instrumentDownloads))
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
        if (isUpToDate (mc, e, parts))
        {
            ++next;
            continue;
        }
        // Kept in a folder of the run's own until the entry's turn: whatever a kill leaves there, a
        // continued update removes without telling it from a file of the user's.
        const juce::File folder (mc->workingFolder + workingLayout::archivesAhead);
        const auto name = parts ? e.itemName + "." + e.partType + e.partIndex : e.itemName;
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
        ahead.url = parts ? partUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName, e.partType, e.partIndex)
                          : instrumentUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName);
        ahead.target = target;
        ahead.task = startTransfer (mc, ahead.url, ahead.target);
        writeStringToDisk (mc, (parts ? "\nbig ahead " : "\n inst ahead ") + counter (next, list.size()) + " " + name);
        mc->archivesAhead.push_back (std::move (ahead));
        ++next;
    }
}

void endOfPhase4 (MainComponent* mc, bool lastWasSkipped)
{
    stopArchivesAhead (mc);
    if (! lastWasSkipped)
        mc->targetFile.deleteFile();
    mc->targetFile = juce::File (mc->workingFolder + g_preliminaryFolder);
    mc->targetFile.deleteRecursively();
    mc->entryIndex = -1;
    mc->installPhase = bigInstrumentDownloads;
    mc->currentUrl = nullptr;
    mc->stepFinished = true;
    juce::ignoreUnused (lastWasSkipped);
    mc->nextTimerInterval = 0; // phase 5 waits for nothing
    noteUpdateProgress (mc, "content");
}

// Sets the group's sounds aside while the group is rebuilt; false when they couldn't be, and then
// the group stays as it is.
bool parkSounds (MainComponent* mc, const file5formats& e)
{
    if (! noteUpdateProgress (mc, "content", e.groupPath, "sounds", e.itemName + ".zip"))
        return false;
    const juce::File group (mc->workingFolder + "/data/groups/" + e.groupPath);
    const juce::File sounds (group.getFullPathName() + "/sounds");
    return ! sounds.exists() || moveByRule (sounds, juce::File (mc->workingFolder + "/sounds"));
}
} // namespace

void downloadingInstruments (MainComponent* mc)
{
    const auto& list = mc->instrumentList;
    const size_t n = list.size();
    const bool finished = mc->stepFinished.load (std::memory_order_acquire);
    watchServerAnswer (mc);
    if (mc->runEnded)
        return;

    if (finished && mc->jobFailed)
        return retryAfterFailedUnpack (mc, "\ndownloadingInstruments unzip failed ", 200);
    if (finished)
        mc->failedUnpacks = 0;

    const int next = mc->entryIndex + 1;
    auto* task = mc->downloadTask.get();
    const auto state = task != nullptr ? readDownloadState (*task) : DownloadState();

    if (finished && next < (int) n && isUpToDate (mc, list[(size_t) next], false))
    {
        // Several entries are passed over in one tick, as long as it stays short.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        do
        {
            writeStringToDisk (mc, "\nskip delete old " + mc->targetFile.getFullPathName());
            mc->targetFile.deleteFile();
            mc->entryIndex += 1;
            writeStringToDisk (mc, "\nskip " + counter (mc->entryIndex, n));
        } while (mc->entryIndex + 1 < (int) n && isUpToDate (mc, list[(size_t) mc->entryIndex + 1], false)
                 && juce::Time::getMillisecondCounterHiRes() - started < passOverBudgetMs);

        if (mc->entryIndex < (int) n)
            mc->nextTimerInterval = 0;
        else
            endOfPhase4 (mc, true);
    }
    else if (finished)
    {
        writeStringToDisk (mc, "\ndownloadingInstruments1 delete old " + mc->targetFile.getFullPathName());
        mc->downloadTask = nullptr;
        mc->targetFile.deleteFile();
        mc->entryIndex += 1;
        writeStringToDisk (mc, "\nicounter " + counter (mc->entryIndex, n) + " "
                                   + (mc->unzipThread->isThreadRunning() ? "unzip is running" : "unzip is not running") + " "
                                   + (mc->currentUrl != nullptr ? "currentURL is not null" : "current URL is null"));

        if (mc->entryIndex < (int) n)
        {
            const auto& e = list[(size_t) mc->entryIndex];
            mc->stepFinished = false;

            // The group is the installer's to rebuild: a link on the way to it or its sounds is the user's.
            const juce::File group (mc->workingFolder + "/data/groups/" + e.groupPath);
            if (endRunAtUsersLink (mc, juce::File (group.getFullPathName() + "/sounds")))
                return;

            // The sounds of an existing library wait at the top while the group is rebuilt.
            if (! parkSounds (mc, e))
                return endRunWithMessage (mc, "Couldn't set aside the sounds of " + e.groupPath + " in " + mc->workingFolder
                                                  + ", so the installation stops here.\n" + howToGoOn (mc));
            // A group that can't go (a locked file in it) would get the new files beside the old ones: stop and say which.
            if (! group.deleteRecursively() || group.exists())
                return endRunWithMessage (mc, lockedItemMessage ("delete", firstItemLeftIn (group)) + "\n" + howToGoOn (mc));

            mc->currentUrlString = instrumentUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName);
            writeStringToDisk (mc, "\n inst0 " + counter (mc->entryIndex, n) + " " + e.itemName);
            mc->currentUrl = std::make_unique<juce::URL> (mc->currentUrlString);
            writeStringToDisk (mc, "\n 30.9.ahb1");
            mc->targetFile = juce::File (mc->workingFolder + "/" + e.itemName + ".zip");
            if (! setAsideUsersLink (mc, mc->targetFile) && endRunAtUsersLink (mc, mc->targetFile))
                return;
            writeStringToDisk (mc, "\n 30.9.ahb2");
            mc->downloadTask = takeArchiveAhead (mc);
            if (mc->downloadTask == nullptr)
                mc->downloadTask = createDownloadTask (mc, mc->currentUrlString, mc->targetFile);
            writeStringToDisk (mc, "\n 30.9.aha3");
            if (mc->downloadTask != nullptr)
                takeExpectedLengthFromTask (mc);
        }
        mc->nextTimerInterval = 200;
    }
    else if (task == nullptr)
    {
        writeStringToDisk (mc, "\ndownloadingInstruments reEstablishDownload " + counter (mc->entryIndex, n) + " "
                                   + list[(size_t) mc->entryIndex].itemName);
        if (reEstablishDownload (mc))
        {
            takeExpectedLengthFromTask (mc);
            mc->nextTimerInterval = 200;
        }
    }
    else if (state.error)
    {
        writeStringToDisk (mc, "\ndownloadingInstruments hadError " + counter (mc->entryIndex, n) + " "
                                   + list[(size_t) mc->entryIndex].itemName);
        reEstablishDownload (mc);
        takeExpectedLengthFromTask (mc);
        mc->startTimer (200);
        return;
    }
    else if (state.finished && mc->targetFile.getSize() < mc->expectedLength)
    {
        writeStringToDisk (mc, "\ndownloadingInstruments incomplete " + counter (mc->entryIndex, n) + " "
                                   + list[(size_t) mc->entryIndex].itemName);
        reEstablishDownload (mc);
        takeExpectedLengthFromTask (mc);
        mc->nextTimerInterval = 200;
    }
    else if (! state.finished || mc->unzipThread->isThreadRunning())
    {
        if (state.finished)
        {
            mc->nextTimerInterval = 100;
        }
        else
        {
            mc->stepLabel3.setText ("3. downloading " + list[(size_t) mc->entryIndex].itemName + " "
                                        + juce::String (toMegabytes (downloadedBytes (*task))) + "/"
                                        + juce::String (mc->expectedMegabytes) + "MB",
                                    juce::dontSendNotification);
            mc->nextTimerInterval = 200;
        }
    }
    else
    {
        const auto& e = list[(size_t) mc->entryIndex];
        writeStringToDisk (mc, "\ndownloadingInstruments unzip " + counter (mc->entryIndex, n) + " " + e.itemName);
        mc->currentUrl = nullptr;
        mc->stepLabel3.setText ("3. decompress " + e.itemName, juce::dontSendNotification);
        startBackgroundJob (mc);
        mc->nextTimerInterval = 200;
    }

    if (mc->entryIndex == (int) n)
        endOfPhase4 (mc, false);
    else if (! mc->runEnded)
        fetchArchivesAhead (mc);

    mc->startTimer (mc->nextTimerInterval);
}

void downloadingBigInstruments (MainComponent* mc)
{
    const auto& list = mc->bigInstrumentList;
    const size_t m = list.size();
    const bool finished = mc->stepFinished.load (std::memory_order_acquire);
    watchServerAnswer (mc);
    if (mc->runEnded)
        return;

    if (finished && mc->jobFailed)
        return retryAfterFailedUnpack (mc, "\nbig unzip failed ", 200);
    if (finished)
        mc->failedUnpacks = 0;

    const int next = mc->entryIndex + 1;
    auto* task = mc->downloadTask.get();
    const auto state = task != nullptr ? readDownloadState (*task) : DownloadState();
    auto partText = [&list, mc]
    {
        const auto& e = list[(size_t) mc->entryIndex];
        return e.itemName + "." + e.partType + "-" + e.partIndex;
    };

    if (finished && next < (int) m && isUpToDate (mc, list[(size_t) next], true))
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        do
        {
            mc->targetFile.deleteFile();
            mc->entryIndex += 1;
            writeStringToDisk (mc, "\nbig skip " + counter (mc->entryIndex, m));
        } while (mc->entryIndex + 1 < (int) m && isUpToDate (mc, list[(size_t) mc->entryIndex + 1], true)
                 && juce::Time::getMillisecondCounterHiRes() - started < passOverBudgetMs);

        if (mc->entryIndex < (int) m)
            mc->nextTimerInterval = 0;
        else
            prepareDownloadingSounds (mc);
    }
    else if (finished)
    {
        mc->downloadTask = nullptr;
        mc->targetFile.deleteFile();
        mc->entryIndex += 1;

        if (mc->entryIndex < (int) m)
        {
            const auto& e = list[(size_t) mc->entryIndex];
            mc->stepFinished = false;
            mc->nextTimerInterval = 100;

            if (! noteUpdateProgress (mc, "content", e.groupPath, "subfolders", {}, e.partType + e.partIndex))
                return endRunForDiskFull (mc);
            const auto group = mc->workingFolder + "/data/groups/" + e.groupPath;
            for (auto* name : bigInstrumentSubfolders)
                if (endRunAtUsersLink (mc, juce::File (group + name)))
                    return;
            for (auto* name : bigInstrumentSubfolders)
                moveByRule (juce::File (group + name), juce::File (mc->workingFolder + name));
            if (! createFolderBelow (juce::File (mc->workingFolder), juce::File (mc->workingFolder + "/download"))
                && endRunAtUsersLink (mc, juce::File (mc->workingFolder + "/download")))
                return;

            mc->currentUrlString = partUrl (mc->downloadServerBaseUrl, mc->serverFolders[e.where], e.webName, e.partType, e.partIndex);
            writeStringToDisk (mc, "\nbig0" + e.itemName);
            mc->currentUrl = std::make_unique<juce::URL> (mc->currentUrlString);
            mc->targetFile = juce::File (mc->workingFolder + "/download/files.zip");
            writeStringToDisk (mc, "\nbig1 " + counter (mc->entryIndex, m) + " " + mc->workingFolder + "/download/files.zip");
            mc->downloadTask = takeArchiveAhead (mc);
            if (mc->downloadTask == nullptr)
                mc->downloadTask = createDownloadTask (mc, mc->currentUrlString, mc->targetFile);
            if (mc->downloadTask != nullptr)
            {
                writeStringToDisk (mc, "\nbig2 " + mc->targetFile.getFullPathName());
                takeExpectedLengthFromTask (mc);
            }
        }
    }
    else if (task == nullptr)
    {
        writeStringToDisk (mc, "\nbig3 reEstablishDownload " + counter (mc->entryIndex, m) + " " + mc->targetFile.getFullPathName());
        if (reEstablishDownload (mc))
            mc->nextTimerInterval = 100;
        takeExpectedLengthFromTask (mc);
    }
    else if (state.error)
    {
        writeStringToDisk (mc, "\nbig4 hadError " + counter (mc->entryIndex, m) + " " + mc->targetFile.getFullPathName());
        if (reEstablishDownload (mc))
            mc->nextTimerInterval = 100;
        takeExpectedLengthFromTask (mc);
    }
    else if (state.finished && mc->targetFile.getSize() < mc->expectedLength)
    {
        writeStringToDisk (mc, "\nbig5 incomplete " + counter (mc->entryIndex, m) + " " + mc->targetFile.getFullPathName());
        if (reEstablishDownload (mc))
            mc->nextTimerInterval = 100;
        takeExpectedLengthFromTask (mc);
    }
    else if (state.finished && ! mc->unzipThread->isThreadRunning())
    {
        mc->currentUrl = nullptr;
        mc->stepLabel3.setText ("3. decompress " + partText(), juce::dontSendNotification);
        writeStringToDisk (mc, "\nbig6 decompress " + counter (mc->entryIndex, m) + " " + mc->targetFile.getFullPathName());
        startBackgroundJob (mc);
        mc->nextTimerInterval = 100;
    }
    else if (! state.finished)
    {
        mc->stepLabel3.setText ("3. downloading " + partText() + " " + juce::String (toMegabytes (downloadedBytes (*task))) + "/"
                                    + juce::String (mc->expectedMegabytes) + "MB",
                                juce::dontSendNotification);
        mc->nextTimerInterval = 100;
    }

    if (mc->entryIndex == (int) m)
    {
        mc->targetFile.deleteFile();
        prepareDownloadingSounds (mc);
    }
    else if (! mc->runEnded)
        fetchArchivesAhead (mc);

    // The interval is the longest the next tick waits: passing over goes on at once, and the end of a
    // transfer or of the unpacking wakes the driver before it.
    if (mc->nextTimerInterval >= 0)
        mc->startTimer (mc->nextTimerInterval);
}

bool isEntryUpToDate (MainComponent* mc, const file5formats& e, bool isPart)
{
    return isUpToDate (mc, e, isPart);
}
