// The library contents file's text and its strict reader, shared by the publisher and the installer's check.
#include "LibraryContents.h"

#include "CatalogueLists.h"

#include <cstring>

const char* const libraryContentsPath = "files/software/velMarine library contents.txt";

namespace
{
const char* const headerLine = "velMarine library contents 1";

const std::pair<ReleaseItemKind, const char*> kindNames[] = { { ReleaseItemKind::mainPackage, "package" },
                                                              { ReleaseItemKind::instrument, "instrument" },
                                                              { ReleaseItemKind::part, "part" },
                                                              { ReleaseItemKind::chunk, "chunk" } };

bool readKind (const juce::String& text, ReleaseItemKind& kind)
{
    for (const auto& [k, name] : kindNames)
        if (text == name)
        {
            kind = k;
            return true;
        }
    return false;
}

bool readSize (const juce::String& text, juce::int64& size)
{
    if (text.isEmpty() || text.length() > 15 || ! text.containsOnly ("0123456789") || (text.length() > 1 && text[0] == '0'))
        return false;
    size = text.getLargeIntValue();
    return true;
}

bool isLowerHex (const juce::String& text, int digits)
{
    return text.length() == digits && text.containsOnly ("0123456789abcdef");
}

// No control character (the fields' tab included), no backslash, and nothing that leaves the folder.
bool isContentsPath (const juce::String& path)
{
    if (path.getNumBytesAsUTF8() > (size_t) libraryPathMaxBytes)
        return false;
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '\\')
            return false;
    return isSafeRelativePath (path);
}
} // namespace

juce::String releaseItemKindName (ReleaseItemKind kind)
{
    for (const auto& [k, name] : kindNames)
        if (k == kind)
            return name;
    return {};
}

juce::String libraryContentsText (const LibraryContents& contents)
{
    juce::String text;
    text << headerLine << "\nversion " << formatListNumber (contents.version) << "\n";
    for (const auto& [path, file] : contents.files)
        text << juce::String (file.size) << " " << file.sha256 << " " << releaseItemKindName (file.kind) << "\t" << file.item << "\t" << path << "\n";
    return text;
}

juce::Result parseLibraryContents (const juce::MemoryBlock& bytes, LibraryContents& contents)
{
    contents = {};
    const auto fail = [] (const juce::String& why)
    {
        return juce::Result::fail ("library contents: " + why);
    };
    if (bytes.getSize() > libraryContentsMaxBytes)
        return fail ("larger than any contents file can be");
    const auto* data = static_cast<const char*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (size == 0 || data[size - 1] != '\n')
        return fail ("it doesn't end with a complete line");
    if (std::memchr (data, 0, size) != nullptr || std::memchr (data, '\r', size) != nullptr)
        return fail ("it holds a NUL or a carriage return");
    if (! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return fail ("it isn't UTF-8");

    size_t lineStart = 0;
    int lineNumber = 0;
    juce::String previousPath;
    while (lineStart < size)
    {
        const auto* end = static_cast<const char*> (std::memchr (data + lineStart, '\n', size - lineStart));
        const auto lineEnd = (size_t) (end - data);
        const auto line = juce::String::fromUTF8 (data + lineStart, (int) (lineEnd - lineStart));
        const auto where = " (line " + juce::String (++lineNumber) + ")";
        lineStart = lineEnd + 1;

        if (lineNumber == 1)
        {
            if (line != headerLine)
                return fail ("not a contents file this installer reads" + where);
            continue;
        }
        if (lineNumber == 2)
        {
            const auto text = line.fromFirstOccurrenceOf ("version ", false, false);
            double version = 0.0;
            if (! line.startsWith ("version ") || ! text.containsOnly ("0123456789.") || ! readListNumber (text, version)
                || formatListNumber (version) != text || ! (version > 0.0))
                return fail ("no release version" + where);
            contents.version = version;
            continue;
        }

        // SIZE SHA256 KIND<tab>ITEM<tab>PATH: the item and the path may hold blanks, never a tab
        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
        const auto head = juce::StringArray::fromTokens (fields[0], " ", {});
        PlacedFile file;
        if (fields.size() != 3 || head.size() != 3 || ! readSize (head[0], file.size) || ! isLowerHex (head[1], 64)
            || ! readKind (head[2], file.kind))
            return fail ("a malformed file line" + where);
        const auto& item = fields[1];
        const auto& path = fields[2];
        if (! isContentsPath (item) || ! isContentsPath (path))
            return fail ("a path that would leave its folder: " + path + where);
        if (! contents.files.empty() && ! (previousPath < path))
            return fail ("a path twice or out of order: " + path + where);
        file.sha256 = head[1];
        file.item = item;
        contents.files.emplace (path, file);
        previousPath = path;
    }
    if (lineNumber < 2)
        return fail ("no release version");
    return juce::Result::ok();
}
