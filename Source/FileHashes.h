// SHA-256 of a file, read in blocks, or of a download's bytes as they are written, and a thread that
// hashes one file off the message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** SHA-256 of a file as lowercase hex; empty when it can't be read to its end (or the calling
    juce::Thread is asked to exit first). */
juce::String sha256OfFile (const juce::File& file);

/** SHA-256 of bytes in memory as lowercase hex. */
juce::String sha256OfBytes (const void* data, size_t size);

/** A SHA-256 fed piece by piece, in order: a download's body as it is written. The bytes are hashed on a
    thread shared by every stream, so the thread that writes them (the transfer engine's, carrying every
    download) goes on receiving while another core hashes: the bytes are copied into pieces of a fixed size,
    and add waits only when the pieces still queued for hashing pass a bound. */
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    /** False once the stream has ended; a step that fails later gives no digest at the end. Only one thread
        adds. */
    bool add (const void* data, size_t size);
    /** The digest of every byte added, as lowercase hex; empty when a step failed. The first call waits for
        the queued pieces and ends the stream; any thread may call it, and every call gives the same digest. */
    juce::String finish();

    struct State;
    class Lane;

private:
    std::shared_ptr<Lane> lane;
    std::shared_ptr<State> state;
    std::mutex finishing;
    bool ended = false;
    juce::String digest;
    std::vector<unsigned char> filling; // added, not yet queued: a piece gathers many small writes
};

/** A file's SHA-256 taken while a download wrote it from its first byte, and the file and byte count it
    covers, so that a check can tell whether it still stands for what is on disk. */
struct StreamedDigest
{
    /** Hashed on the stream's thread: the first reader waits for what is still queued. None: no hash was taken
        (a resumed, refused or failed transfer). */
    std::shared_ptr<Sha256Stream> stream;
    juce::int64 size = -1;
    juce::uint64 device = 0, inode = 0;

    /** Empty when none was taken. */
    juce::String sha256() const { return stream != nullptr ? stream->finish() : juce::String(); }

    /** The digest when the file at this place is still the one written (the same inode, renamed or not)
        and holds exactly the bytes hashed; otherwise empty, and the file must be read whole. */
    juce::String coveringFile (const juce::File& file) const;
};

/** Hashes one file on a thread of its own and calls whenDone from that thread once the hash is there.
    Destroying it ends the hashing first (within a block). */
class FileHashJob : private juce::Thread
{
public:
    FileHashJob (const juce::File& file, std::function<void()> whenDone);
    ~FileHashJob() override;

    const juce::File file;
    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    /** Only once isDone(): the hash, empty when the file couldn't be read. */
    juce::String result() const { return isDone() ? hash : juce::String(); }

private:
    void run() override;

    const std::function<void()> whenDone;
    juce::String hash;
    std::atomic<bool> done { false };
};
