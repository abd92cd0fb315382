// What the release's text files that the publisher writes and the installer reads strictly (the release
// manifest, the library contents) share: the checks on the whole body, the walk over its lines, the version
// line, sizes, hashes and paths. One reader, so the two formats can't grow apart in how strict they are.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace releaseText
{
/** Checks the whole body (at most maxBytes, a complete last line, no NUL or carriage return, UTF-8), then calls
    eachLine with every line, its number from 1 and the offset of its first byte, until one fails. kind names
    the file in the failure of a body that is too large ("larger than any " + kind + " can be"). */
juce::Result forEachLine (const juce::MemoryBlock& bytes, size_t maxBytes, const juce::String& kind,
                          const std::function<juce::Result (const juce::String& line, int number, size_t offset)>& eachLine);

/** The release version of a "version V" line, V as the lists write numbers and above zero; false otherwise. */
bool readVersionLine (const juce::String& line, double& version);

/** A size: decimal digits without a leading zero, at most 15 of them. */
bool readSize (const juce::String& text, juce::int64& size);

/** Whether text is exactly digits hex digits, lowercase only when asked. */
bool isHexText (const juce::String& text, int digits, bool lowercaseOnly);

/** A path relative to its folder with no control character (a field's tab included), no backslash, and nothing
    that leaves the folder. */
bool isFilePath (const juce::String& path);
} // namespace releaseText
