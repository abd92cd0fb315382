// A newer installer's archive checked against the release manifest on a thread of its own.
#pragma once

#include "ReleaseSource.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** A newer installer's archive, checked against the release manifest on a thread of its own (the manifest
    fetched, read and verified, the archive hashed) before it may stay in the Downloads folder. */
class SuccessorCheck : private juce::Thread
{
public:
    SuccessorCheck (const ReleaseSource&, const juce::String& manifestPath, const juce::File& archive);
    ~SuccessorCheck() override;

    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    /** Once isDone(): whether the archive may stay; fails with why not. */
    juce::Result outcome() const { return ! isDone() ? juce::Result::fail ("not checked") : why.isEmpty() ? juce::Result::ok()
                                                                                                          : juce::Result::fail (why); }

private:
    void run() override;

    const ReleaseSource release;
    const juce::String path;
    const juce::File archive;
    juce::String why;
    std::atomic<bool> done { false };
};
