// The speed limit the user sets for a run: one budget of bytes a second shared by every transfer on the
// transfer engine, the choices the window offers, the measured rate of the line, and the preference file
// that remembers the choice for the next run.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

/** A token bucket over every transfer of the engine together. The cap is set from any thread; the bucket
    itself is only touched on the engine's thread, whose write callbacks ask before they take a piece of
    body and hold their transfer (CURL_WRITEFUNC_PAUSE) while the bucket is empty, so the sum of all
    transfers follows the cap however many there are. */
class SpeedLimit
{
public:
    using Clock = std::chrono::steady_clock;

    /** 0 or less: no limit. */
    void setBytesPerSecond (juce::int64 bytesPerSecond) noexcept { cap.store (juce::jmax ((juce::int64) 0, bytesPerSecond)); }
    juce::int64 bytesPerSecond() const noexcept { return cap.load(); }

    /** Engine's thread: whether a transfer may take its next piece now. */
    bool mayReceive (Clock::time_point now) noexcept;
    /** Engine's thread: a transfer took this many body bytes (counted with or without a limit). */
    void took (size_t bytes) noexcept;
    /** Engine's thread: how long until a held transfer may go on; 0 when it may now. */
    std::chrono::milliseconds waitBeforeNextPiece (Clock::time_point now) noexcept;

    /** Every body byte the engine's transfers took, for the line's measured rate; any thread. */
    juce::int64 bytesTaken() const noexcept { return taken.load (std::memory_order_relaxed); }

private:
    void refill (Clock::time_point now) noexcept;

    std::atomic<juce::int64> cap { 0 }, taken { 0 };
    // the engine thread's own
    double tokens = 0.0;
    juce::int64 capOfBucket = 0;
    Clock::time_point lastRefill {};
};

/** The caps the window offers, in Mbit/s (0: full speed), in the order it shows them. */
const juce::Array<int>& speedLimitChoices();
/** "Full speed", "10 Mbit/s". */
juce::String speedLimitChoiceText (int mbitPerSecond);
/** Bytes a second of a cap in Mbit/s (a megabit is 1,000,000 bits); 0 for full speed. */
juce::int64 bytesPerSecondOfMbit (int mbitPerSecond) noexcept;
/** "48.2 Mbit/s", the line's measured rate as the caps are given. */
juce::String lineRateText (double bytesPerSecond);

/** The measured rate of the line: bytes taken over the last few seconds, from samples of a growing count. */
class LineRate
{
public:
    void add (juce::int64 totalBytes, double nowSeconds);
    /** Bytes a second over the samples kept; negative until two samples a moment apart are there. */
    double bytesPerSecond() const;
    void reset() { count = 0; }

private:
    static constexpr int maxSamples = 16;
    static constexpr double windowSeconds = 3.0;
    struct Sample
    {
        juce::int64 bytes;
        double time;
    };
    Sample samples[maxSamples] {};
    int first = 0, count = 0;
};

/** The file in the user's preferences folder where the installer keeps its preferences (the speed limit). */
juce::File defaultPreferencesFile();
/** The remembered cap in Mbit/s: 0 (full speed) without a file, or for a value that isn't one of the choices. */
int readSpeedLimitPreference (const juce::File& preferences);
/** Remembers the cap for the next run; false when the file can't be written. */
bool writeSpeedLimitPreference (const juce::File& preferences, int mbitPerSecond);
