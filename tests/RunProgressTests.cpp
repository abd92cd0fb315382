// The whole run's progress line: sizes and times as a person reads them, and an estimate of the time
// left that follows the line without jumping at every file.
#include "RunProgress.h"

#include <gtest/gtest.h>

#include <tuple>

TEST (PureLogicRunProgress, SizesInStepLineMegabytesAndTimesAsAPersonReadsThem)
{
    // megabytes as the step lines count them: bytes / 1024 / 1024, truncated, "MB" without a blank
    const std::tuple<juce::int64, juce::int64, const char*> sizes[] = {
        { 0, 1048576, "0/1MB" },
        { 1048575, 1048576 * 3, "0/3MB" },
        { 1048576, 1048576 * 3 - 1, "1/2MB" },
        { 130LL << 30, 260LL << 30, "133120/266240MB" },
    };
    for (const auto& [done, total, text] : sizes)
    {
        RunProgress progress;
        progress.start (total, 0.0);
        progress.update (done, 0.0);
        EXPECT_EQ (progress.text(), juce::String (text) + ", estimating the time left") << done;
    }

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
    EXPECT_EQ (progress.text(), "0/1144MB, estimating the time left");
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
    EXPECT_EQ (progress.text(), "572/1144MB, about 1 min left");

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
    EXPECT_EQ (progress.text(), "1144/1144MB");

    progress.stop();
    EXPECT_FALSE (progress.isKnown());
}

TEST (PureLogicRunProgress, TheTimeLeftFollowsTheSpeedLimit)
{
    // a 10 MB/s line for a minute on a run of 12 GB
    RunProgress progress;
    const juce::int64 total = 12000 * 1000 * 1000LL;
    double now = 0.0;
    juce::int64 done = 0;
    progress.start (total, now);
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
    EXPECT_NEAR (progress.secondsLeft(), (double) (total - done) / 10e6, 1.0);

    // A cap of 1 MB/s: the estimate goes by it at once, and stays while the line keeps to it.
    progress.setSpeedCap (1e6, now);
    EXPECT_NEAR (progress.secondsLeft(), (double) (total - done) / 1e6, 1.0);
    run (20.0, 1e6);
    EXPECT_NEAR (progress.secondsLeft(), (double) (total - done) / 1e6, 10.0);

    // A cap above what the line does: the line's rate counts.
    progress.setSpeedCap (50e6, now);
    run (20.0, 1e6);
    EXPECT_NEAR (progress.secondsLeft(), (double) (total - done) / 1e6, 10.0);

    // Lifted: the line's own speed shows within seconds, not the half minute the smoothing takes otherwise.
    progress.setSpeedCap (0.0, now);
    run (5.0, 10e6);
    EXPECT_NEAR (progress.secondsLeft(), (double) (total - done) / 10e6, 0.2 * (double) (total - done) / 10e6);
}
