// Start-up: fetching the server version file (its format is VersionFile.h), the library version on disk, the no-internet
// dialog and the self-update.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Configuration.h"
#include "CurlDownloadTask.h"
#include "VersionFile.h"

#include <memory>

class MainComponent;
class SuccessorCheck;

/** True when the server's installer token names a strictly newer installer than ours. */
bool isInstallerOutdated (const juce::String& newestInstallerVersion, const juce::String& ownVersion = ownInstallerToken());

/** The version file, fetched on a thread of its own so that the window is up and can be closed meanwhile;
    the outcome is posted to the message thread, and only reaches a component that still exists. Destroying
    it ends the fetch (within a second: libcurl's progress callback asks whether to go on). */
class VersionFileFetch : private juce::Thread
{
public:
    explicit VersionFileFetch (MainComponent&);
    ~VersionFileFetch() override;

private:
    void run() override;

    const juce::String url;
    const int stallSeconds, connectTimeoutSeconds, deadlineSeconds;
    const juce::Component::SafePointer<MainComponent> owner; // made on the message thread, only read there
};

/** A newer installer's archive, streamed by a download task into a hidden file beside its place in the
    Downloads folder and renamed only when complete and matching the release manifest; a timer on the message thread shows its progress and
    takes its outcome. Destroying it ends the transfer and removes the hidden file. */
class SuccessorDownload : private juce::Timer
{
public:
    SuccessorDownload (MainComponent&, const juce::String& sourceUrl, const juce::File& target, const juce::String& name);
    ~SuccessorDownload() override;

    bool isFinished() const noexcept { return finished; }

private:
    void timerCallback() override;

    MainComponent& owner;
    const juce::String name;
    juce::TemporaryFile temporary;
    std::unique_ptr<velMarineDownloadTask> task;
    std::unique_ptr<SuccessorCheck> check; // the finished archive against the release manifest
    bool finished = false, answered = false, transferFailed = false;
    juce::String unverifiedReason; // the transfer failed on the server's certificate
    int status = 0;
};

/** Starts the version file's fetch; its outcome continues in versionFileArrived on the message thread. */
void initializeMain1 (MainComponent*);
/** With an unverifiedReason the server's certificate failed: the start-up ends with a lasting message saying what to check. */
void versionFileArrived (MainComponent*, bool arrived, const juce::MemoryBlock& body, const juce::String& unverifiedReason = {});
void NoInternetDuringInitialisation (int result, MainComponent*);
void initializeMain2 (MainComponent*);
void download_new_installer (MainComponent*);
