// The transfer engine: the one curl multi handle of the process and the worker thread that drives it.
// Other threads only queue additions and withdrawals and wake the thread; it alone adds, removes and
// performs, so the connection cache needs no lock of ours.
#include "TransferEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "BelowTheWindow.h"

namespace
{
std::mutex sharedLock;
std::weak_ptr<TransferEngine> sharedEngine;
std::atomic<int> enginesAlive { 0 };
} // namespace

std::shared_ptr<TransferEngine> TransferEngine::shared()
{
    std::lock_guard<std::mutex> guard (sharedLock);
    auto engine = sharedEngine.lock();
    if (engine == nullptr)
    {
        engine.reset (new TransferEngine());
        sharedEngine = engine;
    }
    return engine;
}

bool TransferEngine::anyAlive()
{
    return enginesAlive.load() > 0;
}

TransferEngine::TransferEngine()
{
    static std::once_flag globalInit;
    std::call_once (globalInit, []
                    {
                        curl_global_init (CURL_GLOBAL_DEFAULT);
                    });

    auto* m = curl_multi_init();
    curl_multi_setopt (m, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX);
    curl_multi_setopt (m, CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections);
    curl_multi_setopt (m, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxTotalConnections);
    // The cache's own bound follows the transfers in flight (four connections each): with one archive
    // downloading it would close the connections the next chunks then open anew, one round trip each.
    curl_multi_setopt (m, CURLMOPT_MAXCONNECTS, maxTotalConnections);
    multi = m;
    ++enginesAlive;
    worker = std::thread ([this]
                          {
                              run();
                          });
}

TransferEngine::~TransferEngine()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        quit = true;
        curl_multi_wakeup (static_cast<CURLM*> (multi));
    }
    worker.join();
    curl_multi_cleanup (static_cast<CURLM*> (multi));
    --enginesAlive;
}

bool EngineTransfer::heldBack (size_t bytes) noexcept
{
    if (limit == nullptr)
        return false;
    if (! limit->mayReceive (SpeedLimit::Clock::now()))
    {
        held = true;
        return true;
    }
    limit->took (bytes);
    return false;
}

void TransferEngine::setSpeedLimit (juce::int64 capBytesPerSecond)
{
    limit.setBytesPerSecond (capBytesPerSecond);
    std::lock_guard<std::mutex> guard (lock);
    curl_multi_wakeup (static_cast<CURLM*> (multi)); // held transfers go on at once when the cap is lifted
}

void TransferEngine::submit (EngineTransfer& transfer)
{
    curl_easy_setopt (static_cast<CURL*> (transfer.easyHandle), CURLOPT_PRIVATE, &transfer);
    transfer.limit = &limit;
    transfer.held = false;
    std::lock_guard<std::mutex> guard (lock);
    toAdd.push_back (&transfer);
    curl_multi_wakeup (static_cast<CURLM*> (multi));
}

void TransferEngine::withdraw (EngineTransfer& transfer)
{
    std::unique_lock<std::mutex> guard (lock);
    if (auto queued = std::find (toAdd.begin(), toAdd.end(), &transfer); queued != toAdd.end())
    {
        toAdd.erase (queued);
        return;
    }
    if (active.count (&transfer) == 0)
        return;

    toRemove.push_back (&transfer);
    curl_multi_wakeup (static_cast<CURLM*> (multi));
    withdrawn.wait (guard, [this, &transfer]
                    {
                        return active.count (&transfer) == 0;
                    });
}

void TransferEngine::takeRequests (void* multiHandle)
{
    auto* m = static_cast<CURLM*> (multiHandle);
    {
        std::lock_guard<std::mutex> guard (lock);
        for (auto* transfer : toRemove)
            if (active.erase (transfer) > 0)
                curl_multi_remove_handle (m, static_cast<CURL*> (transfer->easyHandle));
        for (auto* transfer : toAdd)
            if (curl_multi_add_handle (m, static_cast<CURL*> (transfer->easyHandle)) == CURLM_OK)
                active.insert (transfer);
        toRemove.clear();
        toAdd.clear();
    }
    withdrawn.notify_all();
}

int TransferEngine::resumeHeldTransfers()
{
    std::vector<EngineTransfer*> held;
    {
        // only this thread changes active, so the transfers stay valid after the lock is let go
        std::lock_guard<std::mutex> guard (lock);
        for (auto* transfer : active)
            if (transfer->held)
                held.push_back (transfer);
    }
    if (held.empty())
        return 1000;

    // Round robin over the held ones, in the set's order, from the one after the last let go: a round that
    // lets none go (woken before the bucket refilled) moves nobody's turn, so none starves behind the others
    // until the server gives up on its connection.
    const auto after = std::upper_bound (held.begin(), held.end(), lastResumed, std::less<const EngineTransfer*>());
    const auto start = (size_t) (after - held.begin());
    for (size_t i = 0; i < held.size(); ++i)
    {
        if (limit.waitBeforeNextPiece (SpeedLimit::Clock::now()).count() > 0)
            break;
        auto* transfer = held[(start + i) % held.size()];
        transfer->held = false;
        lastResumed = transfer;
        curl_easy_pause (static_cast<CURL*> (transfer->easyHandle), CURLPAUSE_CONT);
    }
    return (int) juce::jmax ((juce::int64) 1, (juce::int64) limit.waitBeforeNextPiece (SpeedLimit::Clock::now()).count());
}

void TransferEngine::run()
{
    auto* m = static_cast<CURLM*> (multi);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            if (quit)
                break;
        }
        takeRequests (m);

        int running = 0;
        curl_multi_perform (m, &running);

        int pending = 0;
        while (auto* message = curl_multi_info_read (m, &pending))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            // The message belongs to the handle: read it before the handle leaves the multi handle.
            auto* easy = message->easy_handle;
            const auto result = message->data.result;
            EngineTransfer* transfer = nullptr;
            curl_easy_getinfo (easy, CURLINFO_PRIVATE, &transfer);
            if (result == CURLE_OK)
                measure (easy);
            curl_multi_remove_handle (m, easy);

            // Still in active while it ends, so a withdrawal waits for its end instead of racing it.
            if (transfer != nullptr)
                transfer->transferEnded ((int) result);
            {
                std::lock_guard<std::mutex> guard (lock);
                active.erase (transfer);
                toRemove.erase (std::remove (toRemove.begin(), toRemove.end(), transfer), toRemove.end());
            }
            withdrawn.notify_all();
        }

        curl_multi_poll (m, nullptr, 0, resumeHeldTransfers(), nullptr);
    }

    // Every holder is gone, so every transfer was withdrawn; anything left is taken out all the same.
    std::lock_guard<std::mutex> guard (lock);
    for (auto* transfer : active)
        curl_multi_remove_handle (m, static_cast<CURL*> (transfer->easyHandle));
    active.clear();
}

void TransferEngine::measure (void* easyHandle)
{
    auto* easy = static_cast<CURL*> (easyHandle);
    long version = 0;
    if (curl_easy_getinfo (easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK)
        multiplexed = version >= CURL_HTTP_VERSION_2_0;

    curl_off_t requestSent = 0, firstByte = 0, bytes = 0;
    curl_easy_getinfo (easy, CURLINFO_PRETRANSFER_TIME_T, &requestSent);
    curl_easy_getinfo (easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    curl_easy_getinfo (easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    // The shortest is the line's: streams behind others on a busy connection wait longer for their first byte.
    if (firstByte > requestSent)
    {
        const auto seconds = (double) (firstByte - requestSent) / 1e6;
        const auto shortest = roundTripSeconds.load();
        if (shortest <= 0.0 || seconds < shortest)
            roundTripSeconds = seconds;
    }

    // The rate over the last half second or more of ended transfers, smoothed.
    const auto now = std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    if (gaugeStart <= 0.0)
        gaugeStart = now;
    gaugeBytes += (double) bytes;
    if (now - gaugeStart >= 0.5)
    {
        const auto rate = gaugeBytes / (now - gaugeStart);
        const auto before = bytesPerSecond.load();
        bytesPerSecond = before <= 0.0 ? rate : 0.5 * before + 0.5 * rate;
        gaugeStart = now;
        gaugeBytes = 0.0;
    }
}

LineMeasure TransferEngine::line() const
{
    return { multiplexed.load(), bytesPerSecond.load(), roundTripSeconds.load() };
}

int transfersForLine (const LineMeasure& line, long long typicalTransferBytes, int pooled, int mostStreams)
{
    if (! line.multiplexed || line.bytesPerSecond <= 0.0 || line.roundTripSeconds <= 0.0 || typicalTransferBytes <= 0)
        return pooled;
    const auto bytesToCover = 2.0 * line.bytesPerSecond * line.roundTripSeconds;
    const auto transfers = (int) std::ceil (bytesToCover / (double) typicalTransferBytes);
    return std::clamp (transfers, pooled, mostStreams);
}
