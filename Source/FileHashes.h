// SHA-256 of a file, read in blocks, and a thread that hashes one file off the message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** SHA-256 of a file as lowercase hex; empty when it can't be read to its end (or the calling
    juce::Thread is asked to exit first). */
juce::String sha256OfFile (const juce::File& file);

/** SHA-256 of bytes in memory as lowercase hex. */
juce::String sha256OfBytes (const void* data, size_t size);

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
