// What a publish remembers of each item for the next one: a fingerprint of its sources (names, sizes,
// modification times) and the server file it became. An item whose sources are unchanged and whose
// server file is still there is neither archived nor hashed again, so a re-publish costs what changed.
#pragma once

#include "Publish.h"

#include <map>

namespace publish
{
/** Beside the server tree, never below files/: no installer asks for it. */
extern const char* const publishCacheName; // ".velMarinePublish cache.txt"

struct CachedItem
{
    juce::String fingerprint; // of the item's sources, itemFingerprint
    juce::String webName;     // its server name, which names its content
    juce::int64 size = 0;     // of its server file
    juce::String sha256;      // of its server file
};

using PublishCache = std::map<juce::String, CachedItem>; // item identity -> what it became

/** SHA-256 over the item's kind, its archive's entry names and each source's size, modification time
    and kind (or the chunk file's); a changed, added, removed or touched source changes it. */
juce::String itemFingerprint (const PlannedItem& item);

/** The cache in a server folder; empty when there is none or it can't be read (then everything is archived). */
PublishCache readPublishCache (const juce::File& serverFolder);
juce::Result writePublishCache (const juce::File& serverFolder, const PublishCache& cache);
} // namespace publish
