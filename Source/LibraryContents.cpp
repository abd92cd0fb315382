// The library contents file's text and its strict reader, shared by the publisher and the installer's check.
#include "LibraryContents.h"

#include "FormatRules.h"
#include "ReleaseTextFormat.h"

#include "BelowTheWindow.h"

namespace
{
// Writes a release's file list as text and reads it back, refusing whatever the writer's form
// doesn't allow. Both directions share the header line and the table of kind names, so a change to
// either makes texts written before it unreadable. The writer takes its order from the map, and
// the reader demands the same order by the same string comparison. The reader fills the contents
// line by line and hands back empty contents on any fault.
const char* const headerLine = "velMarine library contents 1";

// Searched both ways, by name when reading and by kind when writing. A kind without a row here
// would be written with an empty name, which readKind refuses.
const std::pair<ReleaseItemKind, const char*> kindNames[] = { { ReleaseItemKind::mainPackage, "package" },
                                                              { ReleaseItemKind::instrument, "instrument" },
                                                              { ReleaseItemKind::part, "part" },
                                                              { ReleaseItemKind::chunk, "chunk" } };

// Leaves kind untouched when no name fits, so the return value must be looked at.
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

} // namespace

bool isLibraryContentsPath (const juce::String& path)
{
    // Counts UTF-8 bytes, not characters: 600 characters of two bytes each are 1200 bytes and
    // refused.
    if (path.getNumBytesAsUTF8() > (size_t) libraryPathMaxBytes)
        return false;
    return releaseText::isFilePath (path);
}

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
    juce::String previousPath;
    auto result = releaseText::forEachLine (
        bytes, libraryContentsMaxBytes, "contents file",
        [&] (const juce::String& line, int number, size_t)
        {
            const auto where = " (line " + juce::String (number) + ")";
            if (number == 1)
                return line == headerLine ? juce::Result::ok() : juce::Result::fail ("not a contents file this installer reads" + where);
            if (number == 2)
                return releaseText::readVersionLine (line, contents.version) ? juce::Result::ok()
                                                                             : juce::Result::fail ("no release version" + where);

            // SIZE SHA256 KIND<tab>ITEM<tab>PATH: the item and the path may hold blanks, never a tab
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});
            // An index out of range gives an empty string in a StringArray, so fields[0] is
            // harmless on an empty line, which then fails by its field count.
            const auto head = juce::StringArray::fromTokens (fields[0], " ", {});
            PlacedFile file;
            if (fields.size() != 3 || head.size() != 3 || ! releaseText::readSize (head[0], file.size)
                || ! releaseText::isHexText (head[1], 64, true) || ! readKind (head[2], file.kind))
                return juce::Result::fail ("a malformed file line" + where);
            const auto& item = fields[1];
            const auto& path = fields[2];
            // The item is held to the same rule as the path, though it names a file on the server.
            if (! isLibraryContentsPath (item) || ! isLibraryContentsPath (path))
                return juce::Result::fail ("a path that would leave its folder: " + path + where);
            // After "a/c", both "a/b" and a second "a/c" fail. The map sorts by the same
            // comparison, so emplace below never meets a path it already has.
            if (! contents.files.empty() && ! (previousPath < path))
                return juce::Result::fail ("a path twice or out of order: " + path + where);
            file.sha256 = head[1];
            file.item = item;
            contents.files.emplace (path, file);
            previousPath = path;
            return juce::Result::ok();
        });
    // Catches a text that ends before its second line, where the version is still 0.0 from the
    // reset, and a version line of zero.
    if (result.wasOk() && contents.version <= 0.0)
        result = juce::Result::fail ("no release version");
    if (result.failed())
    {
        // Drops the lines read before the fault, so that a caller can't take part of a list for
        // the whole.
        contents = {};
        return juce::Result::fail ("library contents: " + result.getErrorMessage());
    }
    return result;
}
