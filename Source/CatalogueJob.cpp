// The list job's reading of the catalogue lists into the component: each set checked before it is read,
// the columns read in step into the three lists, the entries left out counted and logged, and the
// entries whose folders would meet on the disk left out once all three are read.
#include "MainComponent.h"

#include <cstring>

bool wouldFetchEntry (MainComponent* mc, const file5formats& e, int list)
{
    // a repair asks its items by the entry's server folder: one out of range can't be told
    if (mc->repairItems != nullptr && (e.where < 0 || e.where > 2))
        return true;
    return list == 2 ? ! isChunkPassedOver (mc, e) : ! isEntryUpToDate (mc, e, list == 1);
}

void noteLeftOutEntry (MainComponent* mc, bool sharedFolder, const juce::String& text, bool counted)
{
    auto& counts = mc->entriesLeftOut;
    // An entry the run would have passed over anyway isn't missing from what it installs: it is logged, not counted.
    if (! counted)
    {
        ++counts.passedOver;
        if (counts.logged < maxLoggedLeftOutEntries)
        {
            ++counts.logged;
            mc->pendingLogEntries.add ("\nlist entry left out, not needed by this run: " + text);
        }
        return;
    }
    (sharedFolder ? counts.sharedFolders : counts.unsafeValues) += 1;
    // a list of a million bad entries must not become a log of a million lines
    if (counts.logged < maxLoggedLeftOutEntries)
    {
        ++counts.logged;
        mc->pendingLogEntries.add ("\nlist entry left out: " + text);
    }
}

namespace
{
juce::File listFile (MainComponent* mc, ListColumn column)
{
    return juce::File (mc->workingFolder + listFiles[(size_t) column].name);
}

void refuseListSet (MainComponent* mc, const juce::String& why)
{
    setListProblem (mc, why);
    mc->pendingLogEntries.add ("\nlist refused: " + why);
}

// Checks a set before anything of it is read: every file there (in check order), readable, and the
// set not refused. Counts the entries of each list on the way, with the file streamed, never held.
bool checkListSet (MainComponent* mc, const std::vector<ListColumn>& checkOrder, const juce::String& openMessage,
                   const std::vector<std::vector<ListColumn>>& lists, std::vector<juce::int64>& entries)
{
    for (const auto column : checkOrder)
    {
        if (! listFile (mc, column).existsAsFile())
        {
            showComment (mc, listFiles[(size_t) column].missingMessage);
            return false;
        }
    }

    std::vector<std::vector<ListFileFacts>> facts;
    for (const auto& columns : lists)
    {
        facts.emplace_back();
        for (const auto column : columns)
        {
            const auto file = listFile (mc, column);
            const auto lines = countListLines (file);
            if (lines < 0)
            {
                showComment (mc, openMessage);
                return false;
            }
            facts.back().push_back ({ file.getFileName(), lines, file.getSize() });
        }
    }

    const auto why = listSetRefusal (facts, mc->catalogueCost);
    if (why.isNotEmpty())
    {
        refuseListSet (mc, why);
        return false;
    }
    mc->catalogueCost += listSetCost (facts);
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
    ColumnReader (MainComponent* mc, const std::vector<ListColumn>& columns) : values (columns.size())
    {
        for (const auto column : columns)
            readers.push_back (std::make_unique<ListLineReader> (listFile (mc, column)));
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

void deleteListFiles (MainComponent* mc, const std::vector<ListColumn>& columns)
{
    for (const auto column : columns)
        listFile (mc, column).deleteFile();
}

void appendChecked (MainComponent* mc, std::vector<file5formats>& list, file5formats entry, bool isChunk,
                    const juce::String& listName, juce::int64 line, const juce::String& whereLine, const juce::String& lastChangedLine)
{
    const bool isPart = &list == &mc->bigInstrumentList;
    juce::String why;
    const bool whereRead = readListInteger (whereLine, entry.where);
    const bool versionRead = readListNumber (lastChangedLine, entry.lastChanged);
    if (! whereRead)
        why = "server folder index doesn't fit: " + whereLine;
    else if (! versionRead)
        why = "version doesn't fit: " + lastChangedLine;
    else if (const auto rejection = entryRejection (entry, isChunk, isPart, mc->releaseManifest != nullptr && mc->releaseManifest->isSigned);
             rejection.failed())
        why = rejection.getErrorMessage();
    if (why.isNotEmpty())
    {
        // without its version nobody can tell whether this run needed it
        const bool counted = ! versionRead || ! whereRead || wouldFetchEntry (mc, entry, isChunk ? 2 : isPart ? 1
                                                                                                              : 0);
        noteLeftOutEntry (mc, false, listName + " line " + juce::String (line + 1) + ": " + why, counted);
        return;
    }
    list.push_back (std::move (entry));
}

} // namespace

bool readFile5formats (MainComponent* mc)
{
    const juce::String openMessage ("Couldn't open Instrument list files\nCancelled");
    std::vector<juce::int64> entries;
    if (! checkListSet (mc, columnsOf (instrumentCheckOrder), openMessage, { columnsOf (instrumentColumns), columnsOf (bigInstrumentColumns) },
                        entries))
        return false;

    ColumnReader instruments (mc, columnsOf (instrumentColumns)), parts (mc, columnsOf (bigInstrumentColumns));
    if (! instruments.openedOk() || ! parts.openedOk())
    {
        showComment (mc, openMessage);
        return false;
    }

    mc->instrumentList.reserve (mc->instrumentList.size() + (size_t) entries[0]);
    for (juce::int64 i = 0; i < entries[0]; ++i)
    {
        instruments.next();
        const auto& v = instruments.values;
        file5formats e;
        e.groupPath = v[0];
        e.itemName = v[1];
        e.webName = v[2];
        appendChecked (mc, mc->instrumentList, std::move (e), false, "instruments", i, v[3], v[4]);
    }

    mc->bigInstrumentList.reserve (mc->bigInstrumentList.size() + (size_t) entries[1]);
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
        appendChecked (mc, mc->bigInstrumentList, std::move (e), false, "big instruments", i, v[5], v[6]);
    }

    deleteListFiles (mc, columnsOf (instrumentCheckOrder));
    return true;
}

bool readChunkformats (MainComponent* mc)
{
    const juce::String openMessage ("Couldn't open chunk list files\nCancelled");
    std::vector<juce::int64> entries;
    if (! checkListSet (mc, columnsOf (chunkCheckOrder), openMessage, { columnsOf (chunkColumns) }, entries))
        return false;

    ColumnReader chunks (mc, columnsOf (chunkColumns));
    if (! chunks.openedOk())
    {
        showComment (mc, openMessage);
        return false;
    }

    mc->chunkList.reserve (mc->chunkList.size() + (size_t) entries[0]);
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
        appendChecked (mc, mc->chunkList, std::move (e), true, "chunks", i, v[4], v[5]);
    }

    deleteListFiles (mc, columnsOf (chunkCheckOrder));
    return true;
}

void finishCatalogue (MainComponent* mc)
{
    leaveOutClashingEntries (mc->instrumentList, mc->bigInstrumentList, mc->chunkList,
                             [mc] (const file5formats& entry, int list, const juce::String& text)
                             {
                                 noteLeftOutEntry (mc, true, text, wouldFetchEntry (mc, entry, list));
                             });

    const auto& counts = mc->entriesLeftOut;
    if (counts.total() + counts.passedOver > counts.logged)
        mc->pendingLogEntries.add ("\nlist entries left out without a line of their own: " + juce::String (counts.total() + counts.passedOver - counts.logged));
}
