// The download task every large download runs on: a transfer of the shared engine (one curl multi
// handle on one thread), its state in atomics, its end a typed outcome, restarts resumed; and the in-memory
// reads of small files with their bounds.
#pragma once

#include <juce_core/juce_core.h>

#include "FileHashes.h"
#include "ServerLayout.h"
#include "TransferEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct CurlTransfer;

/** Why a transfer ended without its file. */
enum class TransferFailure
{
    none,
    cannotWrite,      // the target can't be opened or written
    diskFull,         // ...because the disk is full: retrying can't help until there is room
    tooLarge,         // more than the task's bound
    refusedAnswer,    // an encoded body, or a range other than asked for: the file starts over
    errorStatus,      // the final answer isn't the file (404, 500, 304, an unasked 206...)
    cutShort,         // the body ended before its announced length
    transportError,   // no answer, a broken connection, a stall, a time-out
    unverifiedServer, // the server's certificate couldn't be verified: retrying can't help until the user mends it
};

struct TransferOutcome
{
    TransferFailure failure = TransferFailure::none;
    juce::String message;
    bool ok() const noexcept { return failure == TransferFailure::none; }
};

/** Where a restarted transfer can go on: the URL, the validator of the answer that wrote the file's
    start (a strong ETag or Last-Modified), the whole file's length that answer announced, and how much
    of it is on disk. */
struct ResumePoint
{
    juce::String url, validator;
    juce::int64 totalLength = -1;
    juce::int64 offset = 0;
};

/** The slowest a transfer may go, and for how long, before it is cut: by default a stall (no byte in the
    task's stall time). A cut transfer that had an answer with a validator goes on by range. */
struct SpeedFloor
{
    int bytesPerSecond = 1;
    int seconds = 0; // 0: the task's stall time
};

/** Streams one URL into a file on the transfer engine's thread; never blocks its creator. Its state lives in atomics
    of its own, written by the worker and read by any thread; the framework base class's fields are
    not used. With a resume point it asks for the rest of the file (Range, If-Range) and appends only
    a 206 that carries exactly that range of the same file (same validator, same total length); a whole
    answer starts the file from zero. Any other 206, and a body in an encoding other than identity, is
    refused: the file is emptied and its next start is from zero. */
class velMarineDownloadTask : public juce::URL::DownloadTask
{
public:
    /** maxBytes >= 0 bounds the file: an answer announcing more is refused, a body growing past it is cut. */
    velMarineDownloadTask (const juce::String& url, const juce::File& target, int stallSeconds, int connectTimeoutSeconds,
                           ResumePoint resume = {}, std::function<void()> onEnd = {}, juce::int64 maxBytes = -1,
                           bool hashWhileWriting = false, SpeedFloor lowSpeed = {});
    ~velMarineDownloadTask() override;

    // These hide the base class's plain fields: the worker thread writes only the atomics below.
    bool isFinished() const noexcept { return ended.load(); }
    bool hadError() const noexcept { return failed.load(); }
    juce::int64 getLengthDownloaded() const noexcept { return received.load(); }
    juce::int64 getTotalLength() const noexcept { return total.load(); }
    int statusCode() const noexcept { return status.load(); }

    /** True once the server's answer (status line and headers) has arrived. */
    bool hasServerAnswer() const noexcept { return answered.load(); }
    /** How the transfer ended; meaningful once isFinished(). */
    TransferOutcome outcome() const;
    bool failedForDiskFull() const { return outcome().failure == TransferFailure::diskFull; }
    juce::String getErrorText() const { return outcome().message; }
    juce::String validator() const;
    /** The URL and validator to continue this task's file with, or an empty point. */
    ResumePoint resumePoint() const;
    /** The file's SHA-256, taken from its bytes as they were written: only once the task finished without
        error, and only when this task's answer wrote the file from its first byte (a resumed transfer's
        digest would miss the start, so it has none). Checks take it instead of reading the file again. */
    StreamedDigest streamedDigest() const;
    juce::String streamedSha256() const { return streamedDigest().sha256(); }
    const juce::String& getUrl() const noexcept { return url; }

private:
    TransferOutcome start();
    TransferOutcome outcomeAtEnd (int curlCode);
    void finish (TransferOutcome);

    const juce::String url;
    const int stallSeconds, connectTimeoutSeconds;
    const juce::int64 maxBytes;
    const SpeedFloor lowSpeed;
    const bool hashWhileWriting;       // only where something checks the hash: it costs a copy of every byte and a core's pass over it
    ResumePoint resume;                // the worker's own once started
    const std::function<void()> onEnd; // called on the engine's thread after the end is set
    const juce::uint32 startedAt;

    std::atomic<bool> ended { false }, failed { false }, answered { false };
    std::atomic<bool> startOver { false }; // an answer was refused: the file can't be continued
    std::atomic<juce::int64> received { 0 }, total { -1 };
    std::atomic<int> status { 0 };
    mutable std::mutex infoLock; // result, validatorText and streamed
    TransferOutcome result;
    juce::String validatorText;
    StreamedDigest streamed;
    std::shared_ptr<TransferEngine> engine;
    std::unique_ptr<CurlTransfer> transfer; // the easy handle, the file and the answer's headers

    friend struct CurlTransfer;
};

/** One consistent look at a download task: whether it ended is read first, then whether it failed,
    so that a transfer failing between two separate questions is never taken for a finished one. */
struct DownloadState
{
    bool finished = false, error = false;
};
DownloadState readDownloadState (const juce::URL::DownloadTask& task);
/** Body bytes every download task of the process has written into its file so far: the whole run's
    progress is what it wrote since the run began. */
juce::int64 bytesWrittenByDownloads();
juce::int64 downloadedBytes (const juce::URL::DownloadTask& task);

/** True for a libcurl code that says the server's identity could not be verified: a certificate that is untrusted,
    expired, not yet valid (a clock far off) or for another host name. Such a server is never connected to. */
bool isServerIdentityFailure (int curlCode);
/** The lasting message for a server whose identity could not be verified, with the reason (an outcome's message). */
juce::String serverIdentityMessage (const juce::String& reason);

#if VELMARINE_TEST_CERTIFICATE_AUTHORITY
/** Test builds only: every transfer started after this call verifies servers against the authorities in this PEM
    file instead of the system's store (an empty file: the system's store again). The installer's own build has no
    such call. */
juce::Result trustCertificateAuthorityForTests (const juce::File& pemFile);
#endif
juce::int64 totalLength (const juce::URL::DownloadTask& task);

bool isSuccessStatus (int httpStatus);

/** A final answer that carries the whole file asked for: 200, and nothing else (a 204 is no empty file,
    and a 206 counts only where a resumed transfer asked for that range). */
bool isCompleteAnswerStatus (int httpStatus);

/** Bounds of the in-memory reads: the version file (and the reachability probe), and one list file. */
constexpr size_t versionFileMaxBytes = 64 * 1024;
constexpr size_t listFileMaxBytes = 64 * 1024 * 1024; // a list of 100,000 chunks is about 10 MB

/** Fetches a small file (version file, list file) into memory on the calling thread, with the same
    transport rules as every download. announcedLength is -1 when the server announced none. The
    transfer ends early when the calling juce::Thread is asked to exit, and after deadlineSeconds (0: no
    deadline) whether the body still moves or not. */
FetchResult fetchIntoMemory (const juce::String& url, juce::MemoryBlock& body, juce::int64& announcedLength, int stallSeconds,
                             int connectTimeoutSeconds, size_t maxBytes, int deadlineSeconds = 0, int* httpStatus = nullptr,
                             juce::String* unverifiedReason = nullptr);

/** One small file read into memory beside others: the request, and once read what fetchIntoMemory gives. */
struct MemoryFetch
{
    juce::String url;
    size_t maxBytes = 0;
    int deadlineSeconds = 0; // 0: none
    juce::MemoryBlock body;
    juce::int64 announcedLength = -1;
    int httpStatus = 0;
    int retryAfterSeconds = -1; // the answer's Retry-After, when it had one
    FetchResult result = FetchResult::unreachable;
    juce::String unverifiedReason; // why the server's certificate failed, for FetchResult::unverified
};

/** Reads of small files side by side on the transfer engine, with the rules of fetchIntoMemory: every
    request starts at once, each costing its round trips beside the others rather than after them. The
    reads are withdrawn when the batch goes. */
class MemoryFetches
{
public:
    MemoryFetches (std::vector<MemoryFetch> requests, int stallSeconds, int connectTimeoutSeconds);
    ~MemoryFetches();

    /** Waits until every read has ended and fills in their outcomes; false, at once, when the thread is
        asked to exit first. */
    bool waitForAll (juce::Thread*);
    /** In the order asked; complete once waitForAll returned true. */
    std::vector<MemoryFetch>& results() noexcept { return fetches; }

    MemoryFetches (const MemoryFetches&) = delete;
    MemoryFetches& operator= (const MemoryFetches&) = delete;

private:
    struct Transfer;
    std::vector<MemoryFetch> fetches;
    std::shared_ptr<TransferEngine> engine;
    juce::WaitableEvent anyEnded;
    std::vector<std::unique_ptr<Transfer>> transfers;
};

/** An answer that says the server is busy for now (5xx, 429): worth asking again for a while, never final at once. */
bool isBusyServerStatus (int httpStatus);
