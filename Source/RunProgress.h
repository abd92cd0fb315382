// The whole run's progress, where the release says how large it is: bytes done of the total, and the
// time left from a smoothed rate, so that one slow file doesn't make the estimate jump about.
#pragma once

#include <juce_core/juce_core.h>

/** Kept on the message thread by the driver; times are seconds on any steady clock. */
class RunProgress
{
public:
    /** A run that will fetch totalBytes; 0 or less: the size isn't known and nothing is shown. */
    void start (juce::int64 totalBytes, double nowSeconds);
    /** Bytes done so far, all stages together; never goes back. */
    void update (juce::int64 doneBytes, double nowSeconds);
    void stop() { total = 0; }
    /** The run's speed limit in bytes a second (0: none). The time left goes by it at once where the line was
        faster, and the rate is learnt anew from the change on, so lifting it shows the faster line within seconds. */
    void setSpeedCap (double bytesPerSecond, double nowSeconds);
    double speedCap() const noexcept { return cap; }

    bool isKnown() const noexcept { return total > 0; }
    juce::int64 totalBytes() const noexcept { return total; }
    double fraction() const noexcept;
    /** Seconds left at the smoothed rate; negative while there is no rate to go by yet. */
    double secondsLeft() const noexcept;
    /** "1144/133119MB, about 2 h 10 min left" (or "..., estimating the time left" at first): megabytes as the
        step lines count them, bytes / 1024 / 1024 truncated. */
    juce::String text() const;

private:
    juce::int64 total = 0, done = 0, lastDone = 0;
    double lastTime = 0.0, startTime = 0.0;
    double rateSince = 0.0; // the start, or the last change of the cap
    double rate = 0.0;      // bytes a second, smoothed
    double cap = 0.0;
};

/** "less than a minute", "12 min", "2 h 10 min", "3 days 4 h". */
juce::String formatTimeLeft (double seconds);
