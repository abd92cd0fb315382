// The whole run's progress and its estimate of the time left.
#include "RunProgress.h"

#include "FormatRules.h"

#include <cmath>

#include "BelowTheWindow.h"

namespace
{
// The rate follows what the line did over roughly the last half minute: a stall or a burst moves it, one file doesn't.
constexpr double smoothingSeconds = 30.0;
// Before this much of the run has been seen the first rate is too rough to show.
constexpr double firstEstimateSeconds = 3.0;
} // namespace

void RunProgress::start (juce::int64 totalBytes, double nowSeconds)
{
    total = juce::jmax ((juce::int64) 0, totalBytes);
    done = lastDone = 0;
    lastTime = startTime = rateSince = nowSeconds;
    rate = 0.0;
}

void RunProgress::update (juce::int64 doneBytes, double nowSeconds)
{
    if (! isKnown())
        return;
    done = juce::jlimit (done, total, doneBytes);
    const double interval = nowSeconds - lastTime;
    if (interval < 0.25)
        return; // too short to say anything about the line
    const double recent = (double) (done - lastDone) / interval;
    const double weight = nowSeconds - rateSince < smoothingSeconds ? interval / juce::jmax (interval, nowSeconds - rateSince)
                                                                    : 1.0 - std::exp (-interval / smoothingSeconds);
    rate = rate <= 0.0 ? recent : rate + weight * (recent - rate);
    lastDone = done;
    lastTime = nowSeconds;
}

void RunProgress::setSpeedCap (double bytesPerSecond, double nowSeconds)
{
    const double newCap = juce::jmax (0.0, bytesPerSecond);
    if (newCap == cap)
        return;
    cap = newCap;
    // what the line did under the old cap says little about it under the new one
    rateSince = juce::jmin (nowSeconds, lastTime);
    if (cap > 0.0 && rate > cap)
        rate = cap;
}

double RunProgress::fraction() const noexcept
{
    return isKnown() ? (double) done / (double) total : 0.0;
}

double RunProgress::secondsLeft() const noexcept
{
    if (! isKnown() || lastTime - startTime < firstEstimateSeconds || rate <= 0.0)
        return -1.0;
    return (double) (total - done) / (cap > 0.0 ? juce::jmin (rate, cap) : rate);
}

juce::String RunProgress::text() const
{
    if (! isKnown())
        return {};
    // megabytes as the step lines count them, so the two never seem to disagree
    const auto sizes = juce::String (toMegabytes (done)) + "/" + juce::String (toMegabytes (total)) + "MB";
    if (done >= total)
        return sizes;
    const double left = secondsLeft();
    return sizes + (left < 0.0 ? ", estimating the time left" : ", about " + formatTimeLeft (left) + " left");
}

juce::String formatTimeLeft (double seconds)
{
    const auto minutes = (juce::int64) std::ceil (juce::jmax (0.0, seconds) / 60.0);
    if (seconds < 60.0)
        return "less than a minute";
    if (minutes < 60)
        return juce::String (minutes) + " min";
    const auto hours = minutes / 60;
    if (hours < 24)
        return juce::String (hours) + " h" + (minutes % 60 != 0 ? " " + juce::String (minutes % 60) + " min" : juce::String());
    const auto days = hours / 24;
    return juce::String (days) + (days == 1 ? " day" : " days") + (hours % 24 != 0 ? " " + juce::String (hours % 24) + " h" : juce::String());
}
