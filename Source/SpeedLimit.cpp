// The speed limit's token bucket, its choices and texts, the line's measured rate and the preference file.
#include "SpeedLimit.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>

#include "BelowTheWindow.h"

namespace
{
// What the bucket holds at most: after a pause the line may catch up this long at full speed, no more, so
// the sum over a few seconds stays within a few percent of the cap. At least a few pieces of body, so
// that a low cap still lets whole pieces through.
constexpr double burstSeconds = 0.2;
constexpr double smallestBurstBytes = 64.0 * 1024.0;

const char* const speedLimitKey = "speedLimitMbitPerSecond";
} // namespace

void SpeedLimit::refill (Clock::time_point now) noexcept
{
    const auto limit = cap.load();
    if (limit != capOfBucket)
    {
        // A new cap starts from an empty bucket: no burst of what the old one had saved, and no debt of what
        // went through while there was none.
        capOfBucket = limit;
        tokens = 0.0;
        lastRefill = now;
        return;
    }
    const double seconds = std::chrono::duration<double> (now - lastRefill).count();
    if (seconds <= 0.0)
        return;
    lastRefill = now;
    const double burst = juce::jmax (smallestBurstBytes, (double) limit * burstSeconds);
    tokens = juce::jmin (burst, tokens + (double) limit * seconds);
}

bool SpeedLimit::mayReceive (Clock::time_point now) noexcept
{
    refill (now);
    return capOfBucket <= 0 || tokens > 0.0;
}

void SpeedLimit::took (size_t bytes) noexcept
{
    taken.fetch_add ((juce::int64) bytes, std::memory_order_relaxed);
    if (capOfBucket > 0)
        tokens -= (double) bytes; // may go below zero by one piece: the next pieces wait until it is paid
}

std::chrono::milliseconds SpeedLimit::waitBeforeNextPiece (Clock::time_point now) noexcept
{
    if (mayReceive (now))
        return std::chrono::milliseconds (0);
    const double seconds = (1.0 - tokens) / (double) juce::jmax ((juce::int64) 1, capOfBucket);
    return std::chrono::milliseconds (juce::jlimit ((juce::int64) 1, (juce::int64) 1000, (juce::int64) std::ceil (seconds * 1000.0)));
}

const juce::Array<int>& speedLimitChoices()
{
    static const juce::Array<int> choices { 0, 5, 10, 20, 50, 100 };
    return choices;
}

juce::String speedLimitChoiceText (int mbitPerSecond)
{
    return mbitPerSecond <= 0 ? juce::String ("Full speed") : juce::String (mbitPerSecond) + " Mbit/s";
}

juce::int64 bytesPerSecondOfMbit (int mbitPerSecond) noexcept
{
    return mbitPerSecond <= 0 ? 0 : (juce::int64) mbitPerSecond * 1000 * 1000 / 8;
}

juce::String lineRateText (double bytesPerSecond)
{
    const double mbit = juce::jmax (0.0, bytesPerSecond) * 8.0 / 1.0e6;
    // one decimal below 100 (juce::String's 0 places would mean as many as needed)
    return (mbit < 99.95 ? juce::String (mbit, 1) : juce::String (juce::roundToInt (mbit))) + " Mbit/s";
}

void LineRate::add (juce::int64 totalBytes, double nowSeconds)
{
    if (count > 0 && nowSeconds - samples[(first + count - 1) % maxSamples].time < windowSeconds / maxSamples)
        return; // samples a moment apart say nothing more
    if (count == maxSamples)
    {
        first = (first + 1) % maxSamples;
        --count;
    }
    samples[(first + count) % maxSamples] = { totalBytes, nowSeconds };
    ++count;
    // keep one sample from before the window, so the rate spans all of it
    while (count > 2 && samples[(first + 1) % maxSamples].time <= nowSeconds - windowSeconds)
    {
        first = (first + 1) % maxSamples;
        --count;
    }
}

double LineRate::bytesPerSecond() const
{
    if (count < 2)
        return -1.0;
    const auto& oldest = samples[first];
    const auto& newest = samples[(first + count - 1) % maxSamples];
    const double seconds = newest.time - oldest.time;
    if (seconds < 0.5)
        return -1.0;
    return (double) (newest.bytes - oldest.bytes) / seconds;
}

namespace
{
juce::PropertiesFile::Options preferenceOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "velMarineInstaller";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Preferences"; // ~/Library/Preferences/velMarineInstaller on macOS
#if JUCE_MAC
    options.folderName = "velMarineInstaller";
#else
    options.folderName = ".config/velMarineInstaller";
#endif
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // written when asked, never from a timer
    return options;
}
} // namespace

juce::File defaultPreferencesFile()
{
    return preferenceOptions().getDefaultFile();
}

int readSpeedLimitPreference (const juce::File& preferences)
{
    if (preferences == juce::File() || ! preferences.existsAsFile())
        return 0;
    juce::PropertiesFile file (preferences, preferenceOptions());
    const int value = file.getIntValue (speedLimitKey, 0);
    return speedLimitChoices().contains (value) ? value : 0;
}

bool writeSpeedLimitPreference (const juce::File& preferences, int mbitPerSecond)
{
    if (preferences == juce::File() || ! speedLimitChoices().contains (mbitPerSecond))
        return false;
    if (! preferences.getParentDirectory().createDirectory())
        return false;
    juce::PropertiesFile file (preferences, preferenceOptions());
    file.setValue (speedLimitKey, mbitPerSecond);
    return file.saveIfNeeded();
}
