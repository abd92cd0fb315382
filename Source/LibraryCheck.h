// Checking an installed library against its release's contents file: which release items must be fetched
// again. Only the files the contents name are looked at; links are never followed.
#pragma once

#include "LibraryContents.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>

enum class CheckDepth
{
    quick,   // every file there as a regular file of its size
    thorough // also its SHA-256
};

/** A release item the library needs again, and why, file by file. */
struct ItemToFetch
{
    ReleaseItemKind kind = ReleaseItemKind::mainPackage;
    juce::StringArray reasons; // "path: why"
};

struct LibraryCheckResult
{
    std::map<juce::String, ItemToFetch> items; // server file of the item -> why it is fetched again
    int filesChecked = 0;
    bool cancelled = false; // stopped before the end: items is not the whole answer
    bool isComplete() const { return items.empty() && ! cancelled; }
};

/** Checks the files below library that contents names (nothing else). shouldStop, asked between files
    (and by the hashing of each file through the calling juce::Thread), ends the check early. bytesChecked,
    when given, grows by each file's size in the release once the file is checked, for another thread to show. */
LibraryCheckResult checkLibraryFiles (const juce::File& library, const LibraryContents& contents, CheckDepth depth,
                                      const std::function<bool()>& shouldStop = {}, std::atomic<juce::int64>* bytesChecked = nullptr);

/** The bytes of every file the contents name: what a thorough check reads. */
juce::int64 bytesToCheck (const LibraryContents& contents);

/** The items a repair fetches, as the release manifest names their server files. */
std::set<juce::String> itemsToFetch (const LibraryCheckResult& result);

/** What a check found, as the window says it: "velMarine is complete" or how many items need fetching, which. */
juce::String describeCheckResult (const LibraryCheckResult& result, CheckDepth depth, int maxNamed = 5);
