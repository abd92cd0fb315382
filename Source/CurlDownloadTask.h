// The download task every large download runs on: libcurl on a worker thread, its state in atomics,
// connections shared by the run, restarts resumed.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

class MainComponent;

/** Where a restarted transfer can go on: the URL, the validator of the answer that wrote the file's
    start (a strong ETag or Last-Modified), the whole file's length that answer announced, and how much
    of it is on disk. */
struct ResumePoint
{
    juce::String url, validator;
    juce::int64 totalLength = -1;
    juce::int64 offset = 0;
};

/** Streams one URL into a file on a worker thread; never blocks its creator. Its state lives in atomics
    of its own, written by the worker and read by any thread; the framework base class's fields are
    not used. With a resume point it asks for the rest of the file (Range, If-Range) and appends only
    a 206 that carries exactly that range of the same file (same validator, same total length); a whole
    answer starts the file from zero. Any other 206, and a body in an encoding other than identity, is
    refused: the file is emptied and its next start is from zero. */
class velMarineDownloadTask : public juce::URL::DownloadTask, private juce::Thread
{
public:
    /** maxBytes >= 0 bounds the file: an answer announcing more is refused, a body growing past it is cut. */
    velMarineDownloadTask (const juce::String& url, const juce::File& target, int stallSeconds, int connectTimeoutSeconds,
                           ResumePoint resume = {}, std::function<void()> onEnd = {}, juce::int64 maxBytes = -1);
    ~velMarineDownloadTask() override;

    // These hide the base class's plain fields: the worker thread writes only the atomics below.
    bool isFinished() const noexcept { return ended.load(); }
    bool hadError() const noexcept { return failed.load(); }
    juce::int64 getLengthDownloaded() const noexcept { return received.load(); }
    juce::int64 getTotalLength() const noexcept { return total.load(); }
    int statusCode() const noexcept { return status.load(); }

    /** True once the server's answer (status line and headers) has arrived. */
    bool hasServerAnswer() const noexcept { return answered.load(); }
    bool failedForDiskFull() const noexcept { return diskFull.load(); }
    juce::String getErrorText() const;
    juce::String validator() const;
    /** The URL and validator to continue this task's file with, or an empty point. */
    ResumePoint resumePoint() const;
    const juce::String& getUrl() const noexcept { return url; }

private:
    void run() override;
    juce::String transfer();
    void finish (const juce::String& failure);

    const juce::String url;
    const int stallSeconds, connectTimeoutSeconds;
    const juce::int64 maxBytes;
    ResumePoint resume;                // the worker's own once started
    const std::function<void()> onEnd; // called on the worker thread after the end is set

    std::atomic<bool> ended { false }, failed { false }, answered { false }, diskFull { false };
    std::atomic<bool> startOver { false }; // an answer was refused: the file can't be continued
    std::atomic<juce::int64> received { 0 }, total { -1 };
    std::atomic<int> status { 0 };
    mutable std::mutex infoLock; // errorText and validatorText
    juce::String errorText, validatorText;
    std::mutex multiLock;
    void* multi = nullptr; // the transfer's curl multi handle while it runs, so the destructor can wake it

    friend struct CurlTransfer;
};

/** One consistent look at a download task: whether it ended is read first, then whether it failed,
    so that a transfer failing between two separate questions is never taken for a finished one. */
struct DownloadState
{
    bool finished = false, error = false;
};
DownloadState readDownloadState (const juce::URL::DownloadTask& task);
juce::int64 downloadedBytes (const juce::URL::DownloadTask& task);
juce::int64 totalLength (const juce::URL::DownloadTask& task);
