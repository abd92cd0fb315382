// The installation log, written from every thread under its own lock.
#include "InstallationLog.h"

#include <cstring>

#include "BelowTheWindow.h"

// One mutex guards the stream, so a writer finishes its entry before another thread can replace or
// close the file under it.
void InstallationLog::open (const juce::File& file)
{
    auto opened = file.createOutputStream (0);
    std::lock_guard<std::mutex> guard (lock);
    // Null if the file couldn't be opened: the earlier stream is gone too, and entries are
    // dropped.
    stream = std::move (opened);
}

void InstallationLog::close()
{
    std::lock_guard<std::mutex> guard (lock);
    stream = nullptr;
}

bool InstallationLog::isOpen() const
{
    std::lock_guard<std::mutex> guard (lock);
    return stream != nullptr;
}

void InstallationLog::write (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);
    if (stream == nullptr)
        return;

    // Counted in bytes, not characters: "é" is one character but two bytes, so length() would cut
    // the entry short.
    const auto* utf8 = text.toRawUTF8();
    stream->write (utf8, std::strlen (utf8));
}

void writeStringToDisk (InstallationLog& log, const juce::String& text)
{
    log.write (text);
}
