// The reading of a run's catalogue lists into its three lists: each set checked before it is read, the
// columns read in step, the entries left out counted and logged, and the entries whose folders would meet
// on the disk left out once all three are read.
#include "CatalogueRead.h"

#include "DiskNames.h"

#include <cstring>

#include "BelowTheWindow.h"

void noteLeftOutEntry (CatalogueRead& read, bool sharedFolder, const juce::String& text, bool counted)
{
    auto& counts = read.entriesLeftOut;
    // An entry the run would have passed over anyway isn't missing from what it installs: it is logged, not counted.
    if (! counted)
    {
        ++counts.passedOver;
        if (counts.logged < maxLoggedLeftOutEntries)
        {
            ++counts.logged;
            read.pendingLogEntries.add ("\nlist entry left out, not needed by this run: " + text);
        }
        return;
    }
    (sharedFolder ? counts.sharedFolders : counts.unsafeValues) += 1;
    // a list of a million bad entries must not become a log of a million lines
    if (counts.logged < maxLoggedLeftOutEntries)
    {
        ++counts.logged;
        read.pendingLogEntries.add ("\nlist entry left out: " + text);
    }
}

namespace
{
juce::File listFile (const CatalogueRead& read, ListColumn column)
{
    return juce::File (read.workingFolder + listFiles[(size_t) column].name);
}

void refuseListSet (CatalogueRead& read, const juce::String& why)
{
    read.refuseSet (why);
    read.pendingLogEntries.add ("\nlist refused: " + why);
}

// Checks a set before anything of it is read: every file there (in check order), readable, and the
// set not refused. Counts the entries of each list on the way, with the file streamed, never held.
bool checkListSet (CatalogueRead& read, const std::vector<ListColumn>& checkOrder, const juce::String& openMessage,
                   const std::vector<std::vector<ListColumn>>& lists, std::vector<juce::int64>& entries)
{
    for (const auto column : checkOrder)
    {
        if (! listFile (read, column).existsAsFile())
        {
            read.showComment (listFiles[(size_t) column].missingMessage);
            return false;
        }
    }

    std::vector<std::vector<ListFileFacts>> facts;
    for (const auto& columns : lists)
    {
        facts.emplace_back();
        for (const auto column : columns)
        {
            const auto file = listFile (read, column);
            const auto lines = countListLines (file);
            if (lines < 0)
            {
                read.showComment (openMessage);
                return false;
            }
            facts.back().push_back ({ file.getFileName(), lines, file.getSize() });
        }
    }

    const auto why = listSetRefusal (facts, read.catalogueCost);
    if (why.isNotEmpty())
    {
        refuseListSet (read, why);
        return false;
    }
    read.catalogueCost += listSetCost (facts);
    entries.clear();
    for (const auto& f : facts)
        entries.push_back (f.front().lines);
    return true;
}

// The columns of one list read in step, one line of each per entry. A value equal to the one before
// it in its column shares that one's text: a group path or an address repeated by thousands of
// chunks is held once.
struct ColumnReader
{
    ColumnReader (const CatalogueRead& read, const std::vector<ListColumn>& columns) : values (columns.size())
    {
        for (const auto column : columns)
            readers.push_back (std::make_unique<ListLineReader> (listFile (read, column)));
    }

    bool openedOk() const
    {
        for (const auto& r : readers)
            if (! r->openedOk())
                return false;
        return true;
    }

    void next()
    {
        for (size_t c = 0; c < readers.size(); ++c)
        {
            readers[c]->next (&line); // the columns were counted equal
            if (std::strcmp (values[c].toRawUTF8(), line.c_str()) != 0)
                values[c] = juce::String::fromUTF8 (line.data(), (int) line.size());
        }
    }

    std::vector<std::unique_ptr<ListLineReader>> readers;
    std::vector<juce::String> values;
    std::string line;
};

void deleteListFiles (const CatalogueRead& read, const std::vector<ListColumn>& columns)
{
    for (const auto column : columns)
        listFile (read, column).deleteFile();
}

void appendChecked (CatalogueRead& read, std::vector<file5formats>& list, file5formats entry, bool isChunk,
                    const juce::String& listName, juce::int64 line, const juce::String& whereLine, const juce::String& lastChangedLine)
{
    const bool isPart = &list == &read.bigInstrumentList;
    juce::String why;
    const bool whereRead = readListInteger (whereLine, entry.where);
    const bool versionRead = readListNumber (lastChangedLine, entry.lastChanged);
    if (! whereRead)
        why = "server folder index doesn't fit: " + whereLine;
    else if (! versionRead)
        why = "version doesn't fit: " + lastChangedLine;
    else if (const auto rejection = entryRejection (entry, isChunk, isPart, read.signedRelease);
             rejection.failed())
        why = rejection.getErrorMessage();
    if (why.isNotEmpty())
    {
        // without its version nobody can tell whether this run needed it
        const bool counted = ! versionRead || ! whereRead || read.wouldFetch (entry, isChunk ? 2 : isPart ? 1
                                                                                                          : 0);
        noteLeftOutEntry (read, false, listName + " line " + juce::String (line + 1) + ": " + why, counted);
        return;
    }
    list.push_back (std::move (entry));
}

} // namespace

bool readInstrumentLists (CatalogueRead& read)
{
    const juce::String openMessage ("Couldn't open Instrument list files\nCancelled");
    std::vector<juce::int64> entries;
    if (! checkListSet (read, columnsOf (instrumentCheckOrder), openMessage, { columnsOf (instrumentColumns), columnsOf (bigInstrumentColumns) },
                        entries))
        return false;

    ColumnReader instruments (read, columnsOf (instrumentColumns)), parts (read, columnsOf (bigInstrumentColumns));
    if (! instruments.openedOk() || ! parts.openedOk())
    {
        read.showComment (openMessage);
        return false;
    }

    read.instrumentList.reserve (read.instrumentList.size() + (size_t) entries[0]);
    for (juce::int64 i = 0; i < entries[0]; ++i)
    {
        instruments.next();
        const auto& v = instruments.values;
        file5formats e;
        e.groupPath = v[0];
        e.itemName = v[1];
        e.webName = v[2];
        appendChecked (read, read.instrumentList, std::move (e), false, "instruments", i, v[3], v[4]);
    }

    read.bigInstrumentList.reserve (read.bigInstrumentList.size() + (size_t) entries[1]);
    for (juce::int64 i = 0; i < entries[1]; ++i)
    {
        parts.next();
        const auto& v = parts.values;
        file5formats e;
        e.groupPath = v[0];
        e.itemName = v[1];
        e.webName = v[2];
        e.partIndex = v[3];
        e.partType = v[4];
        appendChecked (read, read.bigInstrumentList, std::move (e), false, "big instruments", i, v[5], v[6]);
    }

    deleteListFiles (read, columnsOf (instrumentCheckOrder));
    return true;
}

bool readChunkLists (CatalogueRead& read)
{
    const juce::String openMessage ("Couldn't open chunk list files\nCancelled");
    std::vector<juce::int64> entries;
    if (! checkListSet (read, columnsOf (chunkCheckOrder), openMessage, { columnsOf (chunkColumns) }, entries))
        return false;

    ColumnReader chunks (read, columnsOf (chunkColumns));
    if (! chunks.openedOk())
    {
        read.showComment (openMessage);
        return false;
    }

    read.chunkList.reserve (read.chunkList.size() + (size_t) entries[0]);
    juce::String lastRawBase, lastUrlBase; // one string for every chunk of the same base: a list of 100,000 shares it
    for (juce::int64 i = 0; i < entries[0]; ++i)
    {
        chunks.next();
        const auto& v = chunks.values;
        file5formats e;
        e.groupPath = v[0];
        e.itemName = v[1];
        const auto tokens = splitWebLineTokens (v[2]);
        if (tokens[0] != lastRawBase)
        {
            lastRawBase = tokens[0];
            lastUrlBase = normalisedChunkBase (lastRawBase);
        }
        e.urlBase = lastUrlBase;
        e.webName = tokens[1];
        e.partType = v[3];
        appendChecked (read, read.chunkList, std::move (e), true, "chunks", i, v[4], v[5]);
    }

    deleteListFiles (read, columnsOf (chunkCheckOrder));
    return true;
}

void finishCatalogueRead (CatalogueRead& read)
{
    leaveOutClashingEntries (read.instrumentList, read.bigInstrumentList, read.chunkList,
                             [&read] (const file5formats& entry, int list, const juce::String& text)
                             {
                                 noteLeftOutEntry (read, true, text, read.wouldFetch (entry, list));
                             });

    const auto& counts = read.entriesLeftOut;
    if (counts.total() + counts.passedOver > counts.logged)
        read.pendingLogEntries.add ("\nlist entries left out without a line of their own: " + juce::String (counts.total() + counts.passedOver - counts.logged));
}
