// The driver's own transfer at its turn, where every task of the driver's starts, and the one restart every
// transfer of the driver's goes through.
#include "TurnTransfer.h"

#include "MainComponent.h"
#include "DriverWake.h"
#include "RunEnd.h"
#include "RunLog.h"
#include "DownloadTransport.h"
#include "WindowTexts.h"

#include <utility>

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

void restartTransfer (MainComponent* mc, TransferInFlight& transfer)
{
    auto resume = transfer.task != nullptr ? transfer.task->resumePoint() : ResumePoint();
    transfer.task = nullptr; // the file is closed before its length is read
    transfer.task = startTransfer (mc, transfer.url, transfer.target, resumeWhereItBroke (std::move (resume), transfer.url, transfer.target));
    writeStringToDisk (mc, "\nreEstablishDownload");
}

bool reEstablishDownload (MainComponent* mc)
{
    // A task that ended without any answer from the server means the server can't be reached.
    if (const auto* task = mc->turn.task.get())
    {
        const auto state = readDownloadState (*task);
        if (state.finished && state.error && ! task->hasServerAnswer())
            setNoInternetVisible (mc, true);
    }
    restartTransfer (mc, mc->turn);
    return mc->turn.task != nullptr;
}

void takeExpectedLengthFromTask (MainComponent* mc)
{
    if (mc->turn.task != nullptr)
        mc->turn.expectedLength = totalLength (*mc->turn.task);
}

void watchServerAnswer (MainComponent* mc)
{
    auto* task = mc->turn.task.get();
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
        mc->turn.task = nullptr;
        mc->turn.target.deleteFile();
        endRunForDiskFull (mc);
    }
}
