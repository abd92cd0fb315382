// Reading a run's catalogue lists from its folder into the three lists, without the window: what the
// read fills and the run's rule for what it fetches are handed in.
#pragma once

#include "CatalogueLists.h"

#include <functional>
#include <vector>

/** One read of a run's lists: the folder they were stored in, what the run knows of its release, and the
    run's lists and counters it appends to, held by reference for as long as the read lasts. */
struct CatalogueRead
{
    juce::String workingFolder;
    bool signedRelease = false; // the release's manifest is signed: its entries are held to the stricter rules
    /** Whether the run would fetch the entry (list 0 instruments, 1 big instruments, 2 chunks): an entry left out
        that it would have passed over anyway is logged, not counted. */
    std::function<bool (const file5formats&, int list)> wouldFetch;
    /** What the user is told when a list can't be opened (the run's comment line); from the reading thread. */
    std::function<void (const juce::String&)> showComment;
    /** Why a set was refused, for the message that ends the run (the first one counts). */
    std::function<void (const juce::String&)> refuseSet;

    std::vector<file5formats>& instrumentList;
    std::vector<file5formats>& bigInstrumentList;
    std::vector<file5formats>& chunkList;
    LeftOutEntries& entriesLeftOut;
    juce::int64& catalogueCost;           // what the sets read so far cost, against listSetMaxCost
    juce::StringArray& pendingLogEntries; // the log's entries: the run's log isn't open while its lists are read
};

/** Read the instrument and big-instrument lists, or the chunk list. False for a missing or unreadable file, or a
    set refused by listSetRefusal (then refuseSet is told why and nothing is appended). */
bool readInstrumentLists (CatalogueRead&);
bool readChunkLists (CatalogueRead&);

/** Once all three lists are read: leaves out what would share folders on the disk (leaveOutClashingEntries) and
    logs how many entries had no log line of their own. */
void finishCatalogueRead (CatalogueRead&);

/** Counts an entry left out and logs why, within maxLoggedLeftOutEntries; one the run wouldn't have fetched
    (counted false) is logged as such and counted apart, as it is missing from nothing the run installs. */
void noteLeftOutEntry (CatalogueRead&, bool sharedFolder, const juce::String& text, bool counted);
