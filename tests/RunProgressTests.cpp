// The whole run's progress line: sizes and times as a person reads them, and an estimate of the time
// left that follows the line without jumping at every file.
#include "RunProgress.h"

#include <gtest/gtest.h>

TEST (PureLogicRunProgress, SizesAndTimesReadAsTheFinderShowsThem)
{
    const std::pair<juce::int64, const char*> sizes[] = {
        { 0, "0 bytes" },
        { 999, "999 bytes" },
        { 1000, "1 KB" },
        { 1500, "1.5 KB" },
        { 999499, "999 KB" },
        { 999500, "1 MB" },
        { 12345678, "12 MB" },
        { 9876543, "9.9 MB" },
        { 130000000000, "130 GB" },
        { 260 * 1000000000LL, "260 GB" },
        { 2500000000000, "2.5 TB" },
        { -5, "0 bytes" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ (formatSize (bytes), text) << bytes;

    const std::pair<double, const char*> times[] = {
        { 0.0, "less than a minute" },
        { 59.0, "less than a minute" },
        { 61.0, "2 min" },
        { 3600.0, "1 h" },
        { 7800.0, "2 h 10 min" },
        { 86400.0, "1 day" },
        { 3 * 86400.0 + 4 * 3600.0, "3 days 4 h" },
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ (formatTimeLeft (seconds), text) << seconds;
}

TEST (PureLogicRunProgress, TheTimeLeftFollowsTheLineWithoutJumping)
{
    RunProgress progress;
    EXPECT_FALSE (progress.isKnown());
    EXPECT_EQ (progress.text(), "");

    // 10 MB/s for a minute on a run of 1.2 GB
    const juce::int64 total = 1200 * 1000 * 1000LL;
    progress.start (total, 100.0);
    EXPECT_EQ (progress.text(), "0 bytes of 1.2 GB, estimating the time left");
    double now = 100.0;
    juce::int64 done = 0;
    auto run = [&] (double seconds, double bytesPerSecond)
    {
        for (double t = 0.0; t < seconds; t += 0.5)
        {
            now += 0.5;
            done += (juce::int64) (bytesPerSecond * 0.5);
            progress.update (done, now);
        }
    };
    run (60.0, 10e6);
    EXPECT_NEAR (progress.fraction(), 0.5, 1e-9);
    EXPECT_NEAR (progress.secondsLeft(), 60.0, 1.0);
    EXPECT_EQ (progress.text(), "600 MB of 1.2 GB, about 1 min left");

    // a few seconds of stall move the estimate up, but not to "forever"
    run (5.0, 0.0);
    const double afterStall = progress.secondsLeft();
    EXPECT_GT (afterStall, 60.0);
    EXPECT_LT (afterStall, 120.0);

    // back at speed, the estimate comes back to what the line does
    run (30.0, 10e6);
    EXPECT_NEAR (progress.secondsLeft(), 30.0, 8.0);

    // done bytes never pass the total nor go back
    progress.update (total * 2, now + 1.0);
    EXPECT_DOUBLE_EQ (progress.fraction(), 1.0);
    progress.update (10, now + 2.0);
    EXPECT_DOUBLE_EQ (progress.fraction(), 1.0);
    EXPECT_EQ (progress.text(), "1.2 GB of 1.2 GB");

    progress.stop();
    EXPECT_FALSE (progress.isKnown());
}
