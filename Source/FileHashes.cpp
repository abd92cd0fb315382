// SHA-256 of files and bytes through OpenSSL's libcrypto, and the hashing thread that keeps a large
// file's hash away from the message thread.
#include "FileHashes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "BelowTheWindow.h"

namespace
{
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)>;

juce::String hexDigest (EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (context, digest, &length) != 1)
        return {};
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace

juce::String sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    DigestContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    auto* thread = juce::Thread::getCurrentThread();
    constexpr int blockBytes = 1 << 20;
    juce::HeapBlock<char> buffer (blockBytes);
    for (;;)
    {
        if (thread != nullptr && thread->threadShouldExit())
            return {};
        const int got = in.read (buffer.get(), blockBytes);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate (context.get(), buffer.get(), (size_t) got) != 1)
            return {};
    }
    if (in.getStatus().failed())
        return {};
    return hexDigest (context.get());
}

juce::String sha256OfBytes (const void* data, size_t size)
{
    DigestContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate (context.get(), data, size) != 1)
        return {};
    return hexDigest (context.get());
}

struct Sha256Stream::State
{
    DigestContext context { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
    // Only the lane's thread touches the context while pieces are queued; finish waits for none to be.
    bool failed = false;
    int queued = 0; // under the lane's lock
};

/** The thread that hashes every stream's queued pieces in the order they came, and the queue. It lives
    while any stream does. */
class Sha256Stream::Lane
{
public:
    static std::shared_ptr<Lane> shared()
    {
        static std::mutex sharedLock;
        static std::weak_ptr<Lane> current;
        std::lock_guard<std::mutex> guard (sharedLock);
        auto lane = current.lock();
        if (lane == nullptr)
            current = lane = std::make_shared<Lane>();
        return lane;
    }

    Lane()
    {
        worker = std::thread ([this]
                              {
                                  run();
                              });
    }

    ~Lane()
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            quit = true;
        }
        changed.notify_all();
        worker.join();
    }

    /** An empty buffer with room for a piece: one hashed before, or a new one. */
    std::vector<unsigned char> spare()
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            if (! spares.empty())
            {
                auto buffer = std::move (spares.back());
                spares.pop_back();
                return buffer;
            }
        }
        std::vector<unsigned char> buffer;
        buffer.reserve (pieceBytes);
        return buffer;
    }

    void post (const std::shared_ptr<State>& stream, std::vector<unsigned char>&& piece)
    {
        std::unique_lock<std::mutex> guard (lock);
        // A writer faster than the hashing waits here instead of queueing without bound.
        changed.wait (guard, [this]
                      {
                          return queuedBytes < maxQueuedBytes;
                      });
        queuedBytes += piece.size();
        ++stream->queued;
        pieces.push_back ({ stream, std::move (piece) });
        changed.notify_all();
    }

    // Pieces are gathered to this size before they are queued, so that the thread wakes once for many of a
    // download's small writes; their buffers go round again, so their pages are touched once.
    static constexpr size_t pieceBytes = 256u << 10;

    void drain (const State& stream)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&stream]
                      {
                          return stream.queued == 0;
                      });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            changed.wait (guard, [this]
                          {
                              return quit || ! pieces.empty();
                          });
            if (quit)
                return; // every stream is gone, so nothing queued is waited for
            auto [stream, piece] = std::move (pieces.front());
            pieces.pop_front();
            guard.unlock();
            if (! stream->failed && EVP_DigestUpdate (stream->context.get(), piece.data(), piece.size()) != 1)
                stream->failed = true;
            guard.lock();
            queuedBytes -= piece.size();
            --stream->queued;
            if (spares.size() < maxSpares)
            {
                piece.clear();
                spares.push_back (std::move (piece));
            }
            changed.notify_all();
        }
    }

    static constexpr size_t maxQueuedBytes = 16u << 20;
    std::mutex lock;
    std::condition_variable changed;
    static constexpr size_t maxSpares = 16;
    std::deque<std::pair<std::shared_ptr<State>, std::vector<unsigned char>>> pieces;
    std::vector<std::vector<unsigned char>> spares;
    size_t queuedBytes = 0;
    bool quit = false;
    std::thread worker;
};

Sha256Stream::Sha256Stream() : lane (Lane::shared()), state (std::make_shared<State>())
{
    if (state->context == nullptr || EVP_DigestInit_ex (state->context.get(), EVP_sha256(), nullptr) != 1)
        state->failed = true;
}

Sha256Stream::~Sha256Stream() = default; // queued pieces keep the state alive until they are hashed

bool Sha256Stream::add (const void* data, size_t size)
{
    std::lock_guard<std::mutex> guard (finishing);
    if (ended)
        return false;
    for (auto* bytes = static_cast<const unsigned char*> (data); size > 0;)
    {
        if (filling.capacity() == 0)
            filling = lane->spare();
        const auto taken = std::min (size, Lane::pieceBytes - filling.size());
        filling.insert (filling.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (filling.size() == Lane::pieceBytes)
        {
            lane->post (state, std::move (filling));
            filling = {};
        }
    }
    return true;
}

juce::String Sha256Stream::finish()
{
    std::lock_guard<std::mutex> guard (finishing);
    if (! ended)
    {
        ended = true;
        if (! filling.empty())
            lane->post (state, std::move (filling));
        filling = {};
        lane->drain (*state);
        digest = state->failed ? juce::String() : hexDigest (state->context.get());
        state = nullptr;
    }
    return digest;
}

juce::String StreamedDigest::coveringFile (const juce::File& file) const
{
    if (stream == nullptr)
        return {};
    struct stat info
    {
    };
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || (juce::uint64) info.st_dev != device
        || (juce::uint64) info.st_ino != inode || (juce::int64) info.st_size != size)
        return {};
    return sha256();
}

FileHashJob::FileHashJob (const juce::File& fileToHash, std::function<void()> done_)
    : juce::Thread ("file hash"), file (fileToHash), whenDone (std::move (done_))
{
    startThread();
}

FileHashJob::~FileHashJob()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void FileHashJob::run()
{
    hash = sha256OfFile (file);
    if (threadShouldExit())
        return;
    done.store (true, std::memory_order_release);
    if (whenDone)
        whenDone();
}
