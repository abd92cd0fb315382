// Download transport: the list files fetched side by side with their retries and
// the reachability probe, and the restart of a failed download (resumed where it broke when the file allows it).
#include "DownloadTransport.h"

#include "MainComponent.h"
#include "TurnTransfer.h"
#include "BackgroundJob.h"
#include "ReleaseChecks.h"
#include "ReleaseVerdicts.h"

#include <cstring>

bool storeListFile (MainComponent* mc, const juce::String& listFileName, MemoryFetch& answer)
{
    const juce::File target (mc->workingFolder + listFileName);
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
            setListProblem (mc, {}, true);
        }
        if (problem.isNotEmpty())
        {
            setListProblem (mc, problem);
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
