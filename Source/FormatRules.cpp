// The rules every format shares and that depend on no format: how the list files and the release texts
// write and read their numbers, which relative paths stay inside their folder, where a release's own files
// lie on the server, and what a server base address may be.
#include "FormatRules.h"

#include "ArchiveLayout.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "BelowTheWindow.h"

namespace
{
// Leading blanks, then the sign the caller allows; returns the position of the first digit or point.
int skipBlanksAndSign (const juce::String& line, bool plusAllowed, bool& negative)
{
    int i = 0;
    while (i < line.length() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    negative = false;
    if (i < line.length() && (line[i] == '-' || (plusAllowed && line[i] == '+')))
        negative = line[i++] == '-';
    return i;
}

bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

bool readListInteger (const juce::String& line, int& value)
{
    bool negative = false;
    int i = skipBlanksAndSign (line, false, negative);
    juce::int64 magnitude = 0;
    value = 0;
    for (; i < line.length() && isDigit (line[i]); ++i)
    {
        magnitude = magnitude * 10 + (line[i] - '0');
        if (magnitude > (juce::int64) std::numeric_limits<int>::max() + (negative ? 1 : 0))
            return false; // a value that wraps would name another folder
    }
    value = (int) (negative ? -magnitude : magnitude);
    return true;
}

bool readListNumber (const juce::String& line, double& value)
{
    bool negative = false;
    const int start = skipBlanksAndSign (line, true, negative);
    int i = start;
    std::string text = negative ? "-" : "";
    bool anyDigit = false;
    for (; i < line.length() && isDigit (line[i]); ++i, anyDigit = true)
        text += (char) line[i];
    if (i < line.length() && line[i] == '.')
    {
        text += '.';
        for (++i; i < line.length() && isDigit (line[i]); ++i, anyDigit = true)
            text += (char) line[i];
    }

    value = 0.0;
    if (! anyDigit)
        return true; // no leading number: "nan" and "inf" among them

    // an exponent counts only with digits after it
    if (i < line.length() && (line[i] == 'e' || line[i] == 'E'))
    {
        int j = i + 1;
        std::string exponent = "e";
        if (j < line.length() && (line[j] == '+' || line[j] == '-'))
            exponent += (char) line[j++];
        if (j < line.length() && isDigit (line[j]))
        {
            for (; j < line.length() && isDigit (line[j]); ++j)
                exponent += (char) line[j];
            text += exponent;
        }
    }

    juce::CharPointer_ASCII digits (text.c_str());
    value = juce::CharacterFunctions::readDoubleValue (digits);
    if (! std::isfinite (value))
    {
        value = 0.0;
        return false;
    }
    return true;
}

juce::String formatListNumber (double value)
{
    // %g with growing precision: "2.2" stays "2.2", and no value changes on its way through a file.
    char text[40];
    for (int precision = 1; precision <= 17; ++precision)
    {
        std::snprintf (text, sizeof (text), "%.*g", precision, value);
        double back = 0.0;
        if (readListNumber (text, back) && back == value)
            break;
    }
    return text;
}

bool isSafePathComponent (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

bool isSafeRelativePath (const juce::String& path)
{
    if (path.isEmpty())
        return false;

    // "a//b", "./" and "brass/." name their parent folder, which a re-installation deletes whole
    for (const auto& part : juce::StringArray::fromTokens (path, "/\\", {}))
        if (! isSafePathComponent (part))
            return false;

    return true;
}

const char* const releaseManifestPath = "files/software/velMarine release manifest.txt";
const char* const alternativeListFolder = archiveLayout::alternativeFolder;

juce::String releaseFilesFolder (const juce::String& serverFolderSwitch)
{
    // the switch is read as chooseListFolder reads it: exactly "1" is the alternative folder, serverFolders[1]
    return serverFolderSwitch == "1" ? "files/software/" + juce::String (alternativeListFolder) + "/" : juce::String ("files/software/");
}

juce::String releaseManifestPathFor (const juce::String& serverFolderSwitch)
{
    return releaseFilesFolder (serverFolderSwitch) + juce::String (releaseManifestPath).fromLastOccurrenceOf ("/", false, false);
}

const char* const libraryContentsPath = "files/software/velMarine library contents.txt";

juce::String libraryContentsPathFor (const juce::String& serverFolderSwitch)
{
    return releaseFilesFolder (serverFolderSwitch) + juce::String (libraryContentsPath).fromLastOccurrenceOf ("/", false, false);
}

juce::int64 toMegabytes (juce::int64 bytes)
{
    return (juce::int64) ((double) bytes / 1024.0 / 1024.0);
}

juce::Result checkServerBaseUrl (const juce::String& url)
{
    auto refuse = [] (const char* why)
    {
        return juce::Result::fail (why);
    };
    if (url.isEmpty())
        return refuse ("is empty");

    juce::String rest;
    bool plainHttp = false;

    if (url.startsWith ("https://"))
        rest = url.substring (8);
    else if (url.startsWith ("http://"))
    {
        rest = url.substring (7);
        plainHttp = true;
    }
    else
        return refuse ("must begin with https://");

    if (rest.isEmpty())
        return refuse ("names no host");
    if (rest.endsWithChar ('/'))
        return refuse ("must not end with a slash");
    if (rest.containsAnyOf ("/?#@ \t\r\n\\"))
        return refuse ("must hold only a scheme and a host (with an optional port)");

    // host, then an optional ":port"; [::1] keeps its brackets
    juce::String host, port;
    if (rest.startsWithChar ('['))
    {
        host = rest.upToFirstOccurrenceOf ("]", true, false);
        const auto after = rest.substring (host.length());
        if (! host.endsWithChar (']') || (after.isNotEmpty() && ! after.startsWithChar (':')))
            return refuse ("names no valid host");
        port = after.isEmpty() ? juce::String() : after.substring (1);
        if (after.isNotEmpty() && port.isEmpty())
            return refuse ("names an empty port");
    }
    else
    {
        host = rest.upToFirstOccurrenceOf (":", false, false);
        if (rest.containsChar (':'))
        {
            port = rest.fromFirstOccurrenceOf (":", false, false);
            if (port.isEmpty())
                return refuse ("names an empty port");
        }
    }

    if (host.isEmpty())
        return refuse ("names no host");
    if (port.isNotEmpty() && (! port.containsOnly ("0123456789") || port.length() > 5 || port.getIntValue() > 65535))
        return refuse ("names an invalid port");

    if (plainHttp && ! (host == "127.0.0.1" || host.equalsIgnoreCase ("localhost") || host == "[::1]"))
        return refuse ("must use https (plain http is accepted only for 127.0.0.1, localhost and [::1])");

    return juce::Result::ok();
}
