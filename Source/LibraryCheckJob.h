// The check of an installed library on a thread of its own: the release manifest and the library contents
// fetched and verified, then the library's files looked at.
#pragma once

#include "LibraryCheck.h"
#include "LibraryContents.h"
#include "ReleaseSource.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Fetches the release manifest and the library contents (each verified: the manifest as a run verifies it,
    the contents against the manifest, both for the version file's release), then checks the library's files.
    Calls whenDone from its own thread at the end. Destroying it stops the check first. */
class LibraryCheckJob : private juce::Thread
{
public:
    LibraryCheckJob (const ReleaseSource&, const juce::File& library, CheckDepth, std::function<void()> whenDone);
    ~LibraryCheckJob() override;

    const juce::File library;
    const CheckDepth depth;
    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    /** Once isDone(): fails when the release couldn't be fetched or verified (the library wasn't looked at). */
    juce::Result outcome() const { return ! isDone() ? juce::Result::fail ("not checked") : problem.isEmpty() ? juce::Result::ok()
                                                                                                              : juce::Result::fail (problem); }
    /** Once isDone(): the outcome failed because the server's certificate couldn't be verified (its message says so). */
    bool serverUnverified() const { return isDone() && unverified; }
    /** Once isDone() with a good outcome: what the check found. */
    const LibraryCheckResult& result() const { return found; }
    /** Once isDone() with a good outcome: whether the library holds the Premium content. */
    bool isPremium() const { return premium; }
    /** Ends the check at the next file; it then reports what it found so far, as stopped. */
    void requestStop() noexcept { stopRequested.store (true); }
    /** While it runs: the bytes of the files checked so far, and of all it will check (0 until it knows). */
    juce::int64 bytesChecked() const noexcept { return checked.load (std::memory_order_relaxed); }
    juce::int64 bytesToCheck() const noexcept { return toCheck.load (std::memory_order_relaxed); }

private:
    void run() override;
    juce::String fetchRelease (LibraryContents&);

    const ReleaseSource release;
    const juce::String manifestPath, contentsPath; // the release's, as the version file's folder switch selects it
    bool premium = false;
    const std::function<void()> whenDone;
    juce::String problem;
    bool unverified = false; // like problem, the job's own until done
    LibraryCheckResult found;
    std::atomic<bool> done { false }, stopRequested { false };
    std::atomic<juce::int64> checked { 0 }, toCheck { 0 };
};

/** Whether the library is the Premium edition: by its name, or by any Premium chunk of the release in it (a
    group deleted by mistake must not make it Standard). */
bool holdsPremiumContent (const juce::File& library, const LibraryContents&);

/** A Standard library holds no Premium chunk: the check leaves those files out. */
void leaveOutPremiumChunks (LibraryContents&);

/** Whether a library holds the Premium content (by one of its Premium chunks). */
bool libraryHoldsPremiumContent (const juce::File& library);
