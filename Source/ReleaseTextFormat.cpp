// The strict reading both release text formats share: body checks, lines, version, sizes, hashes and paths.
#include "ReleaseTextFormat.h"

#include "FormatRules.h"

#include <cstring>

#include "BelowTheWindow.h"

namespace releaseText
{
juce::Result forEachLine (const juce::MemoryBlock& bytes, size_t maxBytes, const juce::String& kind,
                          const std::function<juce::Result (const juce::String& line, int number, size_t offset)>& eachLine)
{
    if (bytes.getSize() > maxBytes)
        return juce::Result::fail ("larger than any " + kind + " can be");
    const auto* data = static_cast<const char*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (size == 0 || data[size - 1] != '\n')
        return juce::Result::fail ("it is cut: it doesn't end with a complete line");
    if (std::memchr (data, 0, size) != nullptr || std::memchr (data, '\r', size) != nullptr)
        return juce::Result::fail ("it holds a NUL or a carriage return");
    if (! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return juce::Result::fail ("it isn't UTF-8");

    int number = 0;
    for (size_t lineStart = 0; lineStart < size;)
    {
        const auto* end = static_cast<const char*> (std::memchr (data + lineStart, '\n', size - lineStart));
        const auto lineEnd = (size_t) (end - data);
        const auto result = eachLine (juce::String::fromUTF8 (data + lineStart, (int) (lineEnd - lineStart)), ++number, lineStart);
        if (result.failed())
            return result;
        lineStart = lineEnd + 1;
    }
    return juce::Result::ok();
}

bool readVersionLine (const juce::String& line, double& version)
{
    const auto text = line.fromFirstOccurrenceOf ("version ", false, false);
    double value = 0.0;
    // Formatting the value again must give the same text, so each version has one accepted
    // spelling.
    if (! line.startsWith ("version ") || ! text.containsOnly ("0123456789.") || ! readListNumber (text, value)
        || formatListNumber (value) != text || ! (value > 0.0))
        return false;
    version = value;
    return true;
}

bool readSize (const juce::String& text, juce::int64& size)
{
    // Fifteen digits, at most 999,999,999,999,999, can't overflow an int64. "0" passes, "007"
    // doesn't.
    if (text.isEmpty() || text.length() > 15 || ! text.containsOnly ("0123456789") || (text.length() > 1 && text[0] == '0'))
        return false;
    size = text.getLargeIntValue();
    return true;
}

bool isHexText (const juce::String& text, int digits, bool lowercaseOnly)
{
    if (text.length() != digits)
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (! lowercaseOnly && c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool isFilePath (const juce::String& path)
{
    // A space (0x20) passes; the manifest's file lines rely on that.
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '\\')
            return false;
    return isSafeRelativePath (path);
}
} // namespace releaseText
