// What a run has placed in its working folder, item by item, kept beside the run's record so that a run
// that is continued after any interruption fetches nothing that was already placed whole.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"

#include <memory>
#include <mutex>
#include <set>

/** The kinds of catalogue entry a run places. */
enum class PlacedKind
{
    instrument,
    part,
    chunk
};

/** One line of the placed items: the entry's kind, its names and the version it was placed from. Two
    entries share a line only when they name the same item of the same release. */
juce::String placedItemLine (PlacedKind, const file5formats&);

/** The items placed so far: read once when a run is continued, then added to as items are placed, from
    the driver's thread and the background job alike. A line cut short by a kill matches no entry: that
    item is fetched again. */
class PlacedItems
{
public:
    /** Reads what earlier runs in this folder placed; none when the file isn't there. */
    void load (const juce::File& file);
    /** Notes one placed item in memory and at the end of the file, where it is written at once. A write
        that fails only costs the item being fetched again after an interruption. */
    void add (PlacedKind, const file5formats&);
    bool contains (PlacedKind, const file5formats&) const;
    /** Forgets everything, and closes the file: the next add opens it again. */
    void reset();

private:
    mutable std::mutex lock;
    juce::File file;
    std::set<juce::String> lines;
    std::unique_ptr<juce::FileOutputStream> out;
};
