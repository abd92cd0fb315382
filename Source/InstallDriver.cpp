// The install driver: one short tick at a time on the message thread, dispatched on installPhase;
// here the catalogue lists and the main package (phases 0, 1, 3) and the update preparation (8, 9).
#include "MainComponent.h"

#include <cstdio>

const char* const oldProgramItems[15] = { "/Arranger_maxmsp", "/install Sonator plugins", "/install Sonator plugins.dmg",
                                          "/Arranger_standalone", "/Sonator_standalone", "/Sonator_maxmsp", "/docs",
                                          "/data/common_data", "/data/graphics", "/data/html", "/velMarine Version.rtf",
                                          "/velMarine learn.htm", "/changes.rtf", "/#read me.pdf", "/algorithmic orchestration" };

namespace
{
const juce::String mainPackageName = "/velMarine2Arm64FromV1.20.zip";

juce::String versionText (double version)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", version);
    return text;
}

void deleteItem (const juce::File& item)
{
    if (item.isDirectory())
        item.deleteRecursively();
    else
        item.deleteFile();
}

void deleteOldProgramItems (MainComponent* mc, const std::initializer_list<int>& order)
{
    for (int index : order)
        deleteItem (juce::File (mc->workingFolder + oldProgramItems[index]));
}
} // namespace

void startBackgroundJob (MainComponent* mc)
{
    // The previous job has set stepFinished as its last step; its thread may still be returning.
    mc->unzipThread->waitForThreadToExit (-1);
    mc->jobFailed = false;
    mc->stepFinished.store (false, std::memory_order_release);
    mc->unzipThread->startThread();
}

void MainComponent::timerCallback()
{
    stopTimer();
    ++tickCount;

    switch (installPhase)
    {
        case 0: runPhase0 (this); break;
        case 1: runPhase1 (this); break;
        case 3: runPhase3 (this); break;
        case 4: downloadingInstruments (this); break;
        case 5: downloadingBigInstruments (this); break;
        case 6: downloadingSounds (this); break;
        case 8: runPhase8 (this); break;
        case 9: runPhase9 (this); break;
        default: velMarine_successfully_installed (this); break;
    }
}

void runPhase0 (MainComponent* mc)
{
    setProgressGeometry (mc);
    const bool finished = mc->stepFinished.load (std::memory_order_acquire);

    if (! mc->unzipThread->isThreadRunning() && ! finished)
    {
        setStepTexts (mc, "1. starting Installation", "2. uncompress velMarine", "3. download instruments", "4. download sounds", 1);
        startBackgroundJob (mc);
    }
    else if (finished)
    {
        // Lists that could not be fetched or read would make a library without instruments look
        // complete: the run stops with the job's message instead.
        if (mc->jobFailed)
            return;

        openInstallationLog (mc);
        writeStringToDisk (mc, "velMarineVersioOnDisk " + versionText (mc->versionOnDisk) + "\n");
        writeStringToDisk (mc, "velMarineVersionNew " + versionText (mc->versionNew) + "\n");
        for (const auto& entry : mc->pendingLogEntries)
            writeStringToDisk (mc, entry);
        mc->pendingLogEntries.clear();

        mc->stepFinished = false;
        mc->targetFile = juce::File (mc->workingFolder + mainPackageName);
        if (mc->targetFile.exists())
            mc->targetFile.deleteFile();

        mc->currentUrlString = mainPackageUrl (mc->downloadServerBaseUrl, chooseListFolder (mc->serverFolders, mc->serverFolderSwitch));
        if (reEstablishDownload (mc))
        {
            takeExpectedLengthFromTask (mc);
            mc->installPhase = 1;
        }
    }

    mc->startTimer (100);
}

void runPhase1 (MainComponent* mc)
{
    watchServerAnswer (mc);
    auto* task = mc->downloadTask.get();
    const auto state = task != nullptr ? readDownloadState (*task) : DownloadState();

    if (task == nullptr || state.error || (state.finished && mc->targetFile.getSize() < mc->expectedLength))
    {
        reEstablishDownload (mc);
    }
    else if (state.finished)
    {
        mc->downloadTask = nullptr;
        mc->currentUrl = nullptr;
        mc->installPhase = 3;
        startBackgroundJob (mc);
        setStepTexts (mc, "1. velmarine2.zip downloaded", "2. uncompressing velMarine", "3. download instruments", "4. download sounds", 2);
    }
    else
    {
        mc->stepLabel1.setFont (juce::Font (16.0f, juce::Font::plain));
        mc->stepLabel1.setText ("1. velmarine2.zip downloaded " + juce::String (toMegabytes (task->getLengthDownloaded())) + "/"
                                    + juce::String (mc->expectedMegabytes) + "MB",
                                juce::dontSendNotification);
    }

    mc->startTimer (200);
}

void runPhase3 (MainComponent* mc)
{
    setProgressGeometry (mc);

    if (mc->stepFinished.load (std::memory_order_acquire))
    {
        if (mc->jobFailed)
        {
            // The package was damaged or could not be written: fetch it again from zero.
            mc->jobFailed = false;
            mc->stepFinished = false;
            mc->installPhase = 1;
            mc->targetFile = juce::File (mc->workingFolder + mainPackageName);
            reEstablishDownload (mc);
            mc->startTimer (200);
            return;
        }

        setStepTexts (mc, "1. velmarine2.zip downloaded", "2. uncompressed velMarine", "3. download instruments", "4. download sounds", 3);
        mc->installPhase = 4;
        mc->entryIndex = -1;
        mc->stepFinished = true;
    }

    mc->startTimer (100);
}

void runPhase8 (MainComponent* mc)
{
    if (! juce::File (mc->libraryFolder).moveFileTo (juce::File (mc->workingFolder)))
    {
        // Without the move the update would assemble a second library beside the first.
        showComment (mc, "Couldn't move " + mc->libraryFolder + " for the update.\nInstallation cancelled");
        return;
    }

    deleteOldProgramItems (mc, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 });
    mc->installPhase = 9;
    mc->startTimer (100);
}

void runPhase9 (MainComponent* mc)
{
    bool anyLeft = false;
    for (auto* item : oldProgramItems)
    {
        if (juce::File (mc->workingFolder + item).exists())
        {
            anyLeft = true;
            break;
        }
    }

    if (anyLeft)
    {
        deleteOldProgramItems (mc, { 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 });
        mc->startTimer (200);
        return;
    }

    mc->installPhase = 0;
    mc->startTimer (100);
}
