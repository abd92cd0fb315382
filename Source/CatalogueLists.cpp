// The catalogue lists without a component: reading and writing the one-column list files, and the checks
// on the values that form paths and addresses.
#include "CatalogueLists.h"

#include "ArchiveLayout.h"
#include "FormatRules.h"

#include "BelowTheWindow.h"

// A line ends at "\n", "\r", "\r\n" or a zero byte, and a terminator at the very end adds no
// further line: "a\n\nb\n" gives "a", "" and "b". ListLineReader::next keeps the same rules for
// streamed files; the two must change together, or line counts and entries would differ between
// them.
juce::StringArray splitListLines (const juce::MemoryBlock& bytes)
{
    juce::StringArray lines;
    const auto* data = static_cast<const char*> (bytes.getData());
    const size_t size = bytes.getSize();
    size_t start = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        if (c == '\n' || c == '\r' || c == 0)
        {
            lines.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
            // "\r\n" is one terminator. Counted as two it would add a blank line after each entry
            // and pair values of different entries.
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // Text after the last terminator is still a line: in "a\nb" the loop stores "a" and this adds
    // "b".
    if (start < size)
        lines.add (juce::String::fromUTF8 (data + start, (int) (size - start)));

    return lines;
}

// The buffer's size is the same 1 << 16 that next() asks for in each read; a smaller buffer would
// be overrun.
ListLineReader::ListLineReader (const juce::File& file) : in (file), buffer (1 << 16)
{
}

// Streams one line per call and returns false once nothing is left. A null line only moves on,
// which is how countListLines counts a file without holding its text. The unread rest of the
// buffer and skipLineFeed carry over from call to call.
bool ListLineReader::next (std::string* line)
{
    if (line != nullptr)
        line->clear();
    bool anyByte = false;
    for (;;)
    {
        if (position == filled)
        {
            filled = in.read (buffer.get(), 1 << 16);
            position = 0;
            if (filled <= 0)
            {
                // A failed read gives a negative count. Back at 0 it equals position, so a further
                // call tries to read again instead of taking old bytes from the buffer.
                filled = 0;
                return anyByte; // a final terminator adds no line
            }
        }

        const char c = buffer[position++];
        // The "\n" of a "\r\n" is dropped here, on the call after the one that returned the line.
        // Looking ahead at the "\r" would fail where the buffer ends between the two.
        if (skipLineFeed)
        {
            skipLineFeed = false;
            if (c == '\n')
                continue;
        }
        if (c == '\n' || c == '\r' || c == 0)
        {
            skipLineFeed = c == '\r';
            return true;
        }
        anyByte = true;
        if (line != nullptr)
            line->push_back (c);
    }
}

// Returns -1 for a file that can't be opened, to tell it from an empty one, which has 0 lines.
juce::int64 countListLines (const juce::File& file)
{
    ListLineReader reader (file);
    if (! reader.openedOk())
        return -1;
    juce::int64 lines = 0;
    while (reader.next (nullptr))
        ++lines;
    return lines;
}

// The cost is the bytes of all the files plus a fixed listEntryCostBytes per entry. Entries are
// counted once per list, from its first file: five columns of 1000 lines and 80,000 bytes together
// cost 1000 * listEntryCostBytes + 80,000. This relies on columns of equal length, which
// listSetRefusal checks before it calls this.
juce::int64 listSetCost (const std::vector<std::vector<ListFileFacts>>& lists)
{
    juce::int64 cost = 0;
    for (const auto& files : lists)
    {
        if (! files.empty())
            cost += files.front().lines * listEntryCostBytes;
        for (const auto& f : files)
            cost += f.bytes;
    }
    return cost;
}

// Returns an empty text when the set may be read, otherwise the reason against it.
// costOfSetsBefore lets the sets of a run share one limit; the caller adds an accepted set's own
// cost afterwards.
juce::String listSetRefusal (const std::vector<std::vector<ListFileFacts>>& lists, juce::int64 costOfSetsBefore)
{
    juce::int64 entries = 0, bytes = 0;
    for (const auto& files : lists)
    {
        if (files.empty())
            continue;
        // line N of every file is entry N: a column that ends early or goes on would pair values of different entries
        for (const auto& f : files)
            if (f.lines != files.front().lines)
                return f.name + " has " + juce::String (f.lines) + " lines, but " + files.front().name + " has "
                       + juce::String (files.front().lines) + ": the list is incomplete on the server";
        entries += files.front().lines;
        for (const auto& f : files)
            bytes += f.bytes;
    }

    // The line counts are known to be equal here, so the cost is meaningful. The limit covers the
    // earlier sets too, while the entries and megabytes in the message are those of this set
    // alone.
    if (costOfSetsBefore + listSetCost (lists) > listSetMaxCost)
        return "the lists " + lists.front().front().name + " and the others of its set are far larger than any library ("
               + juce::String (entries) + " entries, " + juce::String (toMegabytes (bytes)) + " MB)";
    return {};
}

// Empty when nothing was left out. With sharedFolders 2 and unsafeValues 1 it starts "3 catalogue
// entries were left out: 2 would have shared", and the two reasons are joined by "; ".
juce::String LeftOutEntries::summary() const
{
    if (total() == 0)
        return {};
    juce::StringArray why;
    if (sharedFolders > 0)
        why.add (juce::String (sharedFolders) + " would have shared, held or replaced another entry's folder");
    if (unsafeValues > 0)
        why.add (juce::String (unsafeValues) + " had a value that was unsafe, out of range or missing");
    return juce::String (total()) + (total() == 1 ? " catalogue entry was" : " catalogue entries were") + " left out: "
           + why.joinIntoString ("; ") + ".";
}

// Splits at each single blank outside quotes and keeps the quote marks in the token. Two blanks in
// a row give an empty token between them: "a  b" becomes "a", "", "b". Callers take tokens 0 and
// 1; a missing one reads as empty text from the StringArray, and entryRejection then refuses the
// empty web name.
juce::StringArray splitWebLineTokens (const juce::String& line)
{
    juce::StringArray tokens;
    if (line.isEmpty())
        return tokens;

    juce::String current;
    bool inQuotes = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
            inQuotes = ! inQuotes;

        if (! inQuotes && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
        {
            tokens.add (current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    // The last token has no blank after it to end it. It is added even when empty, so "a " gives
    // "a" and "".
    tokens.add (current);
    return tokens;
}

juce::String normalisedChunkBase (const juce::String& url)
{
    // "HTTPS://cdn.example.com/files/" and "https://cdn.example.com/files" are one address; the chunk's
    // URL appends "/<folder>/...", so the base keeps no slash of its own at the end.
    auto base = url;
    // Only the scheme is put in lower case; the rest stays as written, since the path on a server
    // can depend on case.
    const int schemeEnd = base.indexOf ("://");
    if (schemeEnd > 0)
        base = base.substring (0, schemeEnd).toLowerCase() + base.substring (schemeEnd);
    while (base.endsWithChar ('/') && ! base.endsWith ("://"))
        base = base.dropLastCharacters (1);
    return base;
}

juce::Result checkChunkBaseUrl (const juce::String& url, bool contentChecked)
{
    const auto base = normalisedChunkBase (url);
    const int schemeEnd = base.indexOf ("://");
    const int pathStart = schemeEnd < 0 ? -1 : base.indexOfChar (schemeEnd + 3, '/');
    const auto origin = pathStart < 0 ? base : base.substring (0, pathStart);

    // what comes over plain http can't be trusted unless a signed manifest names its size and hash
    const auto checkedOrigin = contentChecked && origin.startsWith ("http://") ? "https://" + origin.substring (7) : origin;
    // The https form stands in for http in this check alone; the entry keeps its own address.
    if (const auto originCheck = checkServerBaseUrl (checkedOrigin); originCheck.failed())
        return juce::Result::fail ("chunk address " + originCheck.getErrorMessage() + ": " + url);

    if (pathStart >= 0)
    {
        // The leading "/" is skipped, since isSafeRelativePath would refuse the empty part before
        // it. A "?" or "#" is refused because the folder and name appended later would fall into
        // the query or fragment.
        const auto path = base.substring (pathStart + 1);
        if (! isSafeRelativePath (path) || path.containsAnyOf ("?#@ \t\r\n"))
            return juce::Result::fail ("chunk address has an unsafe path: " + url);
    }
    return juce::Result::ok();
}

// Expects where to have been read already. The first rule broken gives the message. For a plain
// instrument isChunk and isPart are both false, and contentChecked matters only for a chunk's
// address.
juce::Result entryRejection (const file5formats& entry, bool isChunk, bool isPart, bool contentChecked)
{
    auto refuse = [] (const juce::String& why)
    {
        return juce::Result::fail (why);
    };
    // An empty or "." group path names the whole "groups" folder, which a re-installation would delete.
    if (! isSafeRelativePath (entry.groupPath))
        return refuse ("group path is empty or leads outside its folder: " + entry.groupPath);
    // names are one file or folder each: "/" in one makes a download that can never be written
    if (! isSafePathComponent (entry.itemName))
        return refuse ("name is empty or not a single name: " + entry.itemName);
    // Unlike the item name, the web name may lead through several folders.
    if (! isSafeRelativePath (entry.webName))
        return refuse ("web name is empty or leads outside its folder: " + entry.webName);
    // The index may be empty, but the part type may not: it names a folder below the group.
    if (isPart && (! isSafePathComponent (entry.partType) || entry.partIndex.containsAnyOf ("/\\")))
        return refuse ("part folder or index is not a single name: " + entry.partType + entry.partIndex);
    if (isChunk)
        if (auto base = checkChunkBaseUrl (entry.urlBase, contentChecked); base.failed())
            return base;
    // where is used directly as an index into the server folders, so a value outside 0 to 2 must
    // not get past this point.
    if (entry.where < 0 || entry.where > 2)
        return refuse ("server folder index out of range: " + juce::String (entry.where));
    return juce::Result::ok();
}

// The counterpart of splitWebLineTokens: exactly one blank, as a second one would make the web
// name an empty token.
juce::String chunkWebLine (const juce::String& urlBase, const juce::String& webName)
{
    return urlBase + " " + webName;
}

// Builds the text of each list file, keyed by its name with the leading "/". Every entry adds one
// line to each column of its list, so line N is the same entry in all of them; a column skipped
// for one entry would make readListSet refuse the set.
std::map<juce::String, juce::String> catalogueListTexts (const std::vector<file5formats>& instruments,
                                                         const std::vector<file5formats>& parts,
                                                         const std::vector<file5formats>& chunks)
{
    std::map<juce::String, juce::String> texts;
    const auto add = [&texts] (ListColumn column, const juce::String& value)
    {
        texts[listFiles[(size_t) column].name] += value + "\n";
    };
    // Looking a name up creates its empty text. A list without entries thus still gets its files,
    // which readListSet would otherwise report as missing.
    for (const auto& file : listFiles)
        texts[file.name];

    for (const auto& e : instruments)
    {
        add (instPaths, e.groupPath);
        add (instNames, e.itemName);
        add (instWeb, e.webName);
        add (instWhere, juce::String (e.where));
        add (instLastChanged, formatListNumber (e.lastChanged));
    }
    for (const auto& e : parts)
    {
        add (bigPaths, e.groupPath);
        add (bigNames, e.itemName);
        add (bigWeb, e.webName);
        add (bigIndex, e.partIndex);
        add (bigType, e.partType);
        add (bigWhere, juce::String (e.where));
        add (bigLastChanged, formatListNumber (e.lastChanged));
    }
    for (const auto& e : chunks)
    {
        add (chunkPaths, e.groupPath);
        add (chunkNames, e.itemName);
        // The address and the web name share one column, and a chunk's partType goes into the
        // chunkExist column; readCatalogueFolder takes them apart the same way.
        add (chunkWeb, chunkWebLine (e.urlBase, e.webName));
        add (chunkExist, e.partType);
        add (chunkWhere, juce::String (e.where));
        add (chunkLastChanged, formatListNumber (e.lastChanged));
    }
    return texts;
}

namespace
{
juce::String lineOf (const std::vector<juce::StringArray>& lines, ListColumn column, int index)
{
    return lines[(size_t) column][index]; // a column shorter than its paths file is refused before this
}

// Every file of the set, read whole; each column must have as many lines as its list's paths column.
juce::Result readListSet (const juce::File& folder, const std::vector<ListColumn>& set, std::vector<juce::StringArray>& lines)
{
    // Sized for all the columns, so that a ListColumn is the index. A second call for the other
    // set leaves the lines of the first in place.
    lines.resize ((size_t) listColumnCount);
    for (const auto column : set)
    {
        juce::MemoryBlock bytes;
        const auto* name = listFiles[(size_t) column].name;
        // Without its leading "/" the name is looked up inside folder; with it, macOS and Linux
        // would take it as an absolute path.
        if (! folder.getChildFile (juce::String (name).substring (1)).loadFileAsData (bytes))
            return juce::Result::fail (juce::String ("missing list file ") + name);
        lines[(size_t) column] = splitListLines (bytes);
    }
    // A second loop, because the set's order can put a column before its paths column:
    // instrumentCheckOrder starts with bigWhere, and bigPaths comes later.
    for (const auto column : set)
    {
        const auto length = lines[(size_t) column].size(), pathsLength = lines[(size_t) pathsColumnOf (column)].size();
        if (length != pathsLength)
            return juce::Result::fail (juce::String ("list file ") + listFiles[(size_t) column].name + " has " + juce::String (length)
                                       + " lines, its paths file " + juce::String (pathsLength));
    }
    return juce::Result::ok();
}

// Fills in where and lastChanged, then runs entryRejection, which needs where for its range check.
// line counts from 0, the message from 1.
juce::Result checkedEntry (file5formats& e, const juce::String& where, const juce::String& lastChanged, bool isChunk, bool isPart,
                           const juce::String& listName, int line, bool contentChecked = false)
{
    juce::String why;
    if (! readListInteger (where, e.where))
        why = "server folder index doesn't fit: " + where;
    else if (! readListNumber (lastChanged, e.lastChanged))
        why = "version doesn't fit: " + lastChanged;
    else if (const auto rejection = entryRejection (e, isChunk, isPart, contentChecked); rejection.failed())
        why = rejection.getErrorMessage();
    return why.isEmpty() ? juce::Result::ok() : juce::Result::fail (listName + " line " + juce::String (line + 1) + ": " + why);
}
} // namespace

// Reads a whole folder strictly: the first bad entry ends it with an error, where the list job
// leaves such an entry out and goes on. Entries are appended to the three vectors without clearing
// them, so after a failure they can hold part of the catalogue.
juce::Result readCatalogueFolder (const juce::File& folder, std::vector<file5formats>& instruments, std::vector<file5formats>& parts,
                                  std::vector<file5formats>& chunks, bool contentChecked)
{
    std::vector<juce::StringArray> lines;
    if (auto r = readListSet (folder, columnsOf (instrumentCheckOrder), lines); r.failed())
        return r;
    if (auto r = readListSet (folder, columnsOf (chunkCheckOrder), lines); r.failed())
        return r;

    // The paths column sets the number of entries; readListSet has made sure the other columns are
    // as long.
    for (int i = 0; i < lines[instPaths].size(); ++i)
    {
        file5formats e;
        e.groupPath = lineOf (lines, instPaths, i);
        e.itemName = lineOf (lines, instNames, i);
        e.webName = lineOf (lines, instWeb, i);
        if (auto r = checkedEntry (e, lineOf (lines, instWhere, i), lineOf (lines, instLastChanged, i), false, false, "instruments", i); r.failed())
            return r;
        instruments.push_back (std::move (e));
    }
    for (int i = 0; i < lines[bigPaths].size(); ++i)
    {
        file5formats e;
        e.groupPath = lineOf (lines, bigPaths, i);
        e.itemName = lineOf (lines, bigNames, i);
        e.webName = lineOf (lines, bigWeb, i);
        e.partIndex = lineOf (lines, bigIndex, i);
        e.partType = lineOf (lines, bigType, i);
        if (auto r = checkedEntry (e, lineOf (lines, bigWhere, i), lineOf (lines, bigLastChanged, i), false, true, "big instruments", i); r.failed())
            return r;
        parts.push_back (std::move (e));
    }
    for (int i = 0; i < lines[chunkPaths].size(); ++i)
    {
        file5formats e;
        e.groupPath = lineOf (lines, chunkPaths, i);
        e.itemName = lineOf (lines, chunkNames, i);
        const auto tokens = splitWebLineTokens (lineOf (lines, chunkWeb, i));
        // The base is stored in its normalised form, without a slash at its end, because the
        // chunk's folder is appended with one.
        e.urlBase = normalisedChunkBase (tokens[0]);
        e.webName = tokens[1];
        e.partType = lineOf (lines, chunkExist, i);
        if (auto r = checkedEntry (e, lineOf (lines, chunkWhere, i), lineOf (lines, chunkLastChanged, i), true, false, "chunks", i, contentChecked);
            r.failed())
            return r;
        chunks.push_back (std::move (e));
    }
    return juce::Result::ok();
}

bool isPremiumChunkName (const juce::String& name)
{
    return name.contains (archiveLayout::premiumMark);
}
