// The version files' formats: the server's version file and the library's version texts.
#include "VersionFile.h"

#include "FormatRules.h"

#include "BelowTheWindow.h"

// Translates between version texts and values: the server file is read and written by line
// position, and the library's own texts yield the number between a leading letter and a tab.
// Reading is lenient: missing lines become empty strings and an unreadable version becomes 0.0, so
// a truncated file also fails isUpdateAllowed.
VersionFileValues parseVersionFile (const juce::String& text)
{
    auto lines = juce::StringArray::fromTokens (text, "\n", {});
    auto line = [&lines] (int index) -> juce::String
    {
        if (index >= lines.size())
            return {};
        auto l = lines[index];
        // Splitting at "\n" leaves the "\r" of a CRLF file, which would make the permission
        // comparison fail.
        return l.endsWithChar ('\r') ? l.dropLastCharacters (1) : l;
    };

    VersionFileValues values;
    values.newestInstallerVersion = line (0).substring (9);
    double versionNew = 0.0;
    values.versionNew = readListNumber (line (1).substring (1), versionNew) ? versionNew : 0.0;
    values.serverFolderSwitch = line (2);
    values.updatePermission = line (5);
    return values;
}

juce::String versionFileText (const VersionFileValues& values, const juce::String& freeLine4, const juce::String& freeLine5)
{
    // A line break inside a value would shift the lines after it, which parseVersionFile finds by
    // index.
    return "Installer" + values.newestInstallerVersion + "\n" + "V" + formatListNumber (values.versionNew) + "\n" + values.serverFolderSwitch
           + "\n" + freeLine4 + "\n" + freeLine5 + "\n" + values.updatePermission + "\n";
}

bool isInstallerVersionToken (const juce::String& token)
{
    // The token becomes part of a file name in the Downloads folder: one letter, then a plain decimal number.
    if (token.length() < 2 || token[0] > 127 || ! juce::CharacterFunctions::isLetter (token[0]))
        return false;

    const auto number = token.substring (1);
    const int point = number.indexOfChar ('.');
    const auto whole = point < 0 ? number : number.substring (0, point);
    const auto fraction = point < 0 ? juce::String ("0") : number.substring (point + 1);
    return whole.isNotEmpty() && fraction.isNotEmpty() && whole.containsOnly ("0123456789") && fraction.containsOnly ("0123456789");
}

double parseVersionTextLine (const juce::String& firstLine)
{
    int tab = firstLine.indexOfChar ('\t');
    if (tab < 0)
        tab = firstLine.length();
    // "V1.21\tnotes" has its tab at 5, so characters 1 to 4 give 1.21; an empty line gives 0.0.
    return firstLine.substring (1, tab).getDoubleValue();
}

double parseVersionRtfBytes (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const size_t size = bytes.getSize();

    size_t pos = 0;
    // The first capital V in the raw bytes counts, markup included.
    while (pos < size && data[pos] != 'V')
        ++pos;
    if (pos >= size)
        return 0.0;
    ++pos;

    juce::String text;
    for (size_t n = 0; n < 100 && pos < size; ++n, ++pos)
    {
        if (data[pos] == '\t')
            break;
        text += (juce::juce_wchar) data[pos];
    }
    // Parsing stops at the first character that can't continue a number, so markup straight after
    // the digits does no harm.
    return text.getDoubleValue();
}

bool isUpdateAllowed (const juce::String& updatePermission)
{
    // The whole line must match: an extra blank refuses the update.
    return updatePermission.equalsIgnoreCase ("update allowed");
}
