// The whole run's progress and its estimate of the time left.
#include "RunProgress.h"

#include <cmath>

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
    lastTime = startTime = nowSeconds;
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
    const double weight = nowSeconds - startTime < smoothingSeconds ? interval / juce::jmax (interval, nowSeconds - startTime)
                                                                    : 1.0 - std::exp (-interval / smoothingSeconds);
    rate = rate <= 0.0 ? recent : rate + weight * (recent - rate);
    lastDone = done;
    lastTime = nowSeconds;
}

double RunProgress::fraction() const noexcept
{
    return isKnown() ? (double) done / (double) total : 0.0;
}

double RunProgress::secondsLeft() const noexcept
{
    if (! isKnown() || lastTime - startTime < firstEstimateSeconds || rate <= 0.0)
        return -1.0;
    return (double) (total - done) / rate;
}

juce::String RunProgress::text() const
{
    if (! isKnown())
        return {};
    const auto sizes = formatSize (done) + " of " + formatSize (total);
    if (done >= total)
        return sizes;
    const double left = secondsLeft();
    return sizes + (left < 0.0 ? ", estimating the time left" : ", about " + formatTimeLeft (left) + " left");
}

juce::String formatSize (juce::int64 bytes)
{
    const char* units[] = { "bytes", "KB", "MB", "GB", "TB" };
    double value = (double) juce::jmax ((juce::int64) 0, bytes);
    int unit = 0;
    while (value >= 999.5 && unit < 4) // what would read "1000" goes up a unit
    {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0)
        return juce::String ((juce::int64) value) + " " + units[0];
    // three significant figures at most, no trailing ".0"
    auto text = value < 10.0 ? juce::String (value, 1) : juce::String (juce::roundToInt (value));
    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);
    return text + " " + units[unit];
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
