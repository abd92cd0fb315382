// The sound stage: one data file per chunk entry, downloaded straight into its group's sounds
// folder; the last chunk ends the run with the completion report.
#include "MainComponent.h"

void prepareDownloadingSounds (MainComponent* mc)
{
    noteUpdateProgress (mc, "content"); // nothing is parked any more
    const juce::File groups (mc->workingFolder + "/data/groups");
    for (const auto& group : groups.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (group.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no).isEmpty())
        {
            showComment (mc, "Installation cancelled");
            mc->nextTimerInterval = -1;
            return;
        }
    }

    juce::File (mc->workingFolder + "/download").deleteRecursively();
    mc->installPhase = soundDownloads;
    mc->entryIndex = 0;

    mc->stepLabel1.setFont (juce::Font (16.0f, juce::Font::plain));
    setStepTexts (mc, "1. velmarine2.zip downloaded", "2. uncompressed velMarine", "3. instruments downloaded", "4. download sounds", 4);
    mc->currentUrl = nullptr;
    mc->nextTimerInterval = 0;
}

namespace
{
bool isPassedOver (MainComponent* mc, const file5formats& e)
{
    // Entries not newer than the library, Premium data in a Standard run, and chunks the server marks as absent.
    return e.lastChanged <= mc->versionOnDisk || (e.itemName.contains ("96kHz") && ! mc->installPremium) || ! e.partType.contains ("true");
}

void startChunk (MainComponent* mc, const file5formats& e)
{
    mc->currentUrlString = chunkUrl (e.urlBase, mc->serverFolders[e.where], e.webName);
    mc->currentUrl = std::make_unique<juce::URL> (mc->currentUrlString);
    writeStringToDisk (mc, "\nbig7 " + e.itemName);
    mc->targetFile = juce::File (mc->workingFolder + "/data/groups/" + e.groupPath + "/sounds/" + e.itemName);
    if (endRunAtUsersLink (mc, mc->targetFile))
        return;
    createFolderBelow (juce::File (mc->workingFolder), mc->targetFile.getParentDirectory());
    writeStringToDisk (mc, "\nbig URL " + mc->currentUrlString);
    writeStringToDisk (mc, "\nbig localFile " + mc->targetFile.getFullPathName());
    if (mc->targetFile.existsAsFile())
        mc->targetFile.deleteFile();

    mc->downloadTask = createDownloadTask (mc, mc->currentUrlString, mc->targetFile);
    if (mc->downloadTask == nullptr)
    {
        reEstablishDownload (mc);
        writeStringToDisk (mc, "\nbig8 reestablish download");
    }
    takeExpectedLengthFromTask (mc);
}
} // namespace

void downloadingSounds (MainComponent* mc)
{
    const auto& list = mc->chunkList;
    const int n = (int) list.size();
    if (mc->entryIndex >= n)
        return velMarine_successfully_installed (mc);

    if (mc->currentUrl != nullptr)
    {
        const auto& e = list[(size_t) mc->entryIndex];
        watchServerAnswer (mc);
        if (mc->runEnded)
            return;
        auto* task = mc->downloadTask.get();
        const auto state = task != nullptr ? readDownloadState (*task) : DownloadState();

        if (task == nullptr)
        {
            reEstablishDownload (mc);
            writeStringToDisk (mc, "\nbig9 downloadTask null");
            takeExpectedLengthFromTask (mc);
        }
        else if (state.error)
        {
            writeStringToDisk (mc, "\nbig10 download error");
            reEstablishDownload (mc);
            takeExpectedLengthFromTask (mc);
        }
        else if (state.finished && mc->targetFile.getSize() < mc->expectedLength)
        {
            writeStringToDisk (mc, "\nbig11 download incomplete " + juce::String (mc->targetFile.getSize()) + " "
                                       + juce::String (mc->expectedLength));
            reEstablishDownload (mc);
            takeExpectedLengthFromTask (mc);
        }
        else if (state.finished)
        {
            // a chunk that doesn't match the release manifest is deleted and fetched again from zero
            const auto check = checkFinishedChunk (mc, e);
            if (check == ContentCheck::damaged)
            {
                if (mc->runEnded)
                    return;
                mc->downloadTask = nullptr;
                reEstablishDownload (mc);
                takeExpectedLengthFromTask (mc);
            }
            else if (check == ContentCheck::passed)
            {
                writeStringToDisk (mc, "\nbig download finished");
                mc->downloadTask = nullptr;
                mc->currentUrl = nullptr;
                mc->entryIndex += 1;
            }
        }
        else
        {
            mc->stepLabel4.setText ("4. downloading " + e.itemName + " " + juce::String (toMegabytes (downloadedBytes (*task))) + "/"
                                        + juce::String (mc->expectedMegabytes) + "MB",
                                    juce::dontSendNotification);
        }
    }

    // No chunk in flight: pass over what isn't fetched and start the next chunk in the same tick.
    if (mc->currentUrl == nullptr)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        while (mc->entryIndex < n && isPassedOver (mc, list[(size_t) mc->entryIndex]))
        {
            mc->entryIndex += 1;
            if (juce::Time::getMillisecondCounterHiRes() - started > passOverBudgetMs)
                break;
        }

        if (mc->entryIndex >= n)
            return velMarine_successfully_installed (mc);
        if (isPassedOver (mc, list[(size_t) mc->entryIndex]))
            return mc->startTimer (0); // the budget ran out: the next tick goes on at once

        startChunk (mc, list[(size_t) mc->entryIndex]);
        if (mc->runEnded)
            return;
    }

    // the interval is the longest wait: the end of the transfer wakes the driver before it
    mc->startTimer (200);
}
