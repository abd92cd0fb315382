// The transfer engine: one libcurl multi handle on one worker thread carries every download of the
// process, so transfers share connections (HTTP/2 streams where offered) and run side by side.
#pragma once

#include "SpeedLimit.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

/** One transfer the engine carries: an easy handle its owner has set up. The engine's thread runs the
    handle's callbacks and then transferEnded, and never touches the transfer after withdraw returns. */
class EngineTransfer
{
public:
    virtual ~EngineTransfer() = default;
    /** On the engine's thread, once the handle is out of the multi handle; curlCode is a CURLcode. */
    virtual void transferEnded (int curlCode) = 0;

    /** First thing in the handle's write callback: true when the engine's speed limit holds the transfer
        back, and the callback then returns CURL_WRITEFUNC_PAUSE without taking the piece (libcurl keeps it
        and hands it over again once the engine lets the transfer go on). Otherwise the piece is counted. */
    bool heldBack (size_t bytes) noexcept;

    void* easyHandle = nullptr; // a CURL*, owned by the transfer

private:
    friend class TransferEngine;
    SpeedLimit* limit = nullptr; // the engine's, set when submitted
    bool held = false;           // the engine's thread's own: paused by the limit
};

/** What the engine saw of the line: whether its server multiplexes (HTTP/2), the rate of the bytes its
    transfers brought, and the shortest wait from a request to its first byte (a round trip, and the server's time). */
struct LineMeasure
{
    bool multiplexed = false;
    double bytesPerSecond = 0.0;
    double roundTripSeconds = 0.0; // 0: none measured yet
};

/** Transfers a window keeps in flight on this line: over HTTP/1.1 the pooled count (a connection each); over HTTP/2
    enough that the bytes in flight cover twice the line's rate times its round trip, so that the window grows
    until the line, not the round trip, bounds it, up to the streams a server allows on one connection. */
int transfersForLine (const LineMeasure&, long long typicalTransferBytes, int pooled, int mostStreams);

/** The multi handle and the only thread that touches it. Each task holds the engine it was submitted
    to; the last holder's release ends the thread, so no thread outlives the transfers and the run. */
class TransferEngine
{
public:
    /** The engine every task of the process shares while any holder keeps it; a new one after that. */
    static std::shared_ptr<TransferEngine> shared();
    /** True while an engine (and so its thread) exists. */
    static bool anyAlive();

    ~TransferEngine();

    /** Hands a transfer to the engine's thread; it starts at the thread's next turn. */
    void submit (EngineTransfer&);
    /** Takes a transfer back at once, ended or not: on return no callback of it runs any more. */
    void withdraw (EngineTransfer&);

    /** The cap on every transfer of the engine together, bytes a second (0: none); any thread, at once
        for the transfers in flight. */
    void setSpeedLimit (juce::int64 capBytesPerSecond);
    juce::int64 speedLimit() const noexcept { return limit.bytesPerSecond(); }
    /** Every body byte the engine's transfers took so far: the line's measured rate. */
    juce::int64 bytesTaken() const noexcept { return limit.bytesTaken(); }

    /** Connections the engine opens to one host, and in all: for HTTP/1.1 one per chunk the sound stage
        keeps in flight (and per list the list job fetches at once), else each waits a round trip behind
        another; one HTTP/2 connection carries many streams. */
    static constexpr long maxHostConnections = 16;
    static constexpr long maxTotalConnections = 16;
    /** Streams one HTTP/2 connection carries at once: what servers commonly allow, and libcurl's own bound; a
        transfer beyond them would open a connection of its own. */
    static constexpr int maxStreams = 100;

    /** What the engine has measured of the line so far; any thread. */
    LineMeasure line() const;

    TransferEngine (const TransferEngine&) = delete;
    TransferEngine& operator= (const TransferEngine&) = delete;

private:
    TransferEngine();
    void run();
    void takeRequests (void* multi);
    /** Lets held transfers go on while the limit allows, in turn; returns how long the poll may wait. */
    int resumeHeldTransfers();
    void measure (void* easy);

    std::atomic<bool> multiplexed { false };
    std::atomic<double> bytesPerSecond { 0.0 }, roundTripSeconds { 0.0 };
    double gaugeStart = 0.0, gaugeBytes = 0.0; // the engine's thread only

    std::mutex lock;
    std::condition_variable withdrawn;
    std::vector<EngineTransfer*> toAdd, toRemove;
    std::set<EngineTransfer*> active; // in the multi handle or ending on the thread
    bool quit = false;
    SpeedLimit limit;
    const EngineTransfer* lastResumed = nullptr; // the held transfers take turns after it; only compared, never followed
    void* multi = nullptr;                       // the CURLM*: made before the thread starts, cleaned up after it ends
    std::thread worker;
};
