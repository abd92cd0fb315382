// The in-memory reads (version file, lists) with their bounds, and the driver's transport operations (the
// server's addresses are ServerLayout.h): list downloads, the reachability probe and restarts.
#pragma once

#include <juce_core/juce_core.h>

#include "CurlDownloadTask.h"
#include "ServerLayout.h"
#include "WorkingFolderNames.h"

#include <memory>
#include <vector>

class MainComponent;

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

/** A list the server answers with an error status this often is taken as missing, and the run ends. */
constexpr int listErrorAnswerAttempts = 5;

/** An answer that says the server is busy for now (5xx, 429): worth asking again for a while, never final at once. */
bool isBusyServerStatus (int httpStatus);

/** How a wait of the list job between two rounds ended. */
enum class RetryWait
{
    askAgain, // the pause is over
    givenUp,  // the bound of the retries is reached: what the server answers is taken as it is
    ended     // the job was asked to end
};

/** The list job's retries while the server answers busy: the pauses double from settings.busyServerFirstPauseMs
    up to busyServerMaxPauseMs, a longer Retry-After is honoured, and busyServerSeconds after the first busy
    answer the retries end. The step line says the server is busy meanwhile (never the no-Internet overlay:
    it answers). */
struct BusyServer
{
    double firstBusyMs = -1.0;
    int nextPauseMs = 0;
    bool shown = false;
};
RetryWait waitForBusyServer (MainComponent*, juce::Thread&, BusyServer&, int retryAfterSeconds);
/** Puts the step line back once the server answers again. */
void endBusyServer (MainComponent*, BusyServer&);
/** The list job's note on the first step line ("1. starting Installation"), posted to the message thread. */
void showListJobNote (MainComponent*, const juce::String& note);

/** Fetches the named list files side by side into answers (in the same order), each asked for again as
    long as retrying can help: while the server can't be reached (the no-Internet overlay up meanwhile),
    while it answers busy (waitForBusyServer), and another error answer up to listErrorAnswerAttempts
    times. False when the thread was asked to exit. */
bool fetchListFiles (MainComponent*, juce::Thread&, const std::vector<const char*>& names, std::vector<MemoryFetch>& answers);
/** Writes a fetched list into the working folder. A list that didn't arrive whole ends the list job:
    false, with the problem named (missing, too large) or the "no Internet" message; a new installation's
    working folder is deleted. */
bool storeListFile (MainComponent*, const juce::String& listFileName, MemoryFetch& answer);
/** Where a transfer that broke goes on, once its task is gone and its file closed: the rest of target when
    the answer that wrote its start named the file (a validator) for this url, else from zero, target deleted. */
ResumePoint resumeWhereItBroke (ResumePoint fromTask, const juce::String& url, const juce::File& target);
