// The room on its volume that the rest of a new installation needs, where the release names its sizes, and
// how that room is said to the user.
#pragma once

#include <juce_core/juce_core.h>

#include "Configuration.h"
#include "InstallationLog.h"
#include "LibraryContents.h"
#include "PlacedItems.h"
#include "ReleaseManifest.h"
#include "RunReporter.h"

#include <memory>
#include <vector>

/** The volume a run writes to: its working folder, and the settings' figure of free bytes that tests give. */
struct RunVolume
{
    juce::String workingFolder;
    juce::int64 freeSpaceOverride = -1; // >= 0: taken as the bytes free
};

/** One item the rest of a run still fetches: its path in the release manifest, whether it is an archive, and the
    catalogue entry it places (none for the main package). */
struct ItemStillToFetch
{
    juce::String manifestPath;
    bool archive = false;
    PlacedKind kind = PlacedKind::instrument;
    const file5formats* entry = nullptr;
};

/** What the rest of a run fetches and where it goes, as the driver finds it (runRemainder in LayerInputs.h): the
    items in list order, the main package's first while it isn't placed. */
struct RunRemainder
{
    RunVolume volume;
    bool isUpdate = false;
    std::shared_ptr<const ReleaseManifest> manifest;
    std::shared_ptr<const LibraryContents> contents;
    std::vector<ItemStillToFetch> items;
    int archivesAtOnce = 1; // the most archives that lie on the disk at once: the one at its turn and those ahead of it
};

/** Whether the room the rest needs can be weighed: a new installation whose release names its files (a manifest
    and the library contents). */
bool canWeighRoom (const RunRemainder&);

/** The bytes the rest of a new installation still needs on the working folder's volume, from the release
    manifest and the library contents: every file the items still to fetch place, less what already stands at
    its name, rounded up to the volume's blocks; the largest archives that can lie on the disk at once (the one
    at its turn and those fetched ahead of it); and the lines the run writes of each item. -1 when the release
    doesn't name its sizes, or in an update, whose rebuilt groups give back room this doesn't weigh. */
juce::int64 bytesTheRestNeeds (const RunRemainder&);

/** The bytes the items to fetch weigh by the release manifest; 0 without a manifest (the size isn't known). The
    run's progress takes them for the whole run: the main package and every entry the driver won't pass over. */
juce::int64 releaseBytesToFetch (const RunRemainder&);

/** The bytes free on the working folder's volume (the nearest folder that exists), or the settings' override. */
juce::int64 bytesFreeForTheRun (const RunVolume&);

/** A figure of room for the user, rounded up so that freeing it is enough: "41.3 MB", "12.35 GB". */
juce::String roomFigure (juce::int64 bytes);

/** Once the lists are read: where the release names its sizes, the room the rest needs (the list job's
    roomTheRestNeeds, -1 where it isn't known) is logged, and a note says the exact figure when the volume has less
    free. The run goes on either way. */
void checkRoomForTheRest (const RunVolume&, juce::int64 roomTheRestNeeds, InstallationLog&, RunReporter&);

/** What the disk-full end of a run says of the room: "The rest of the installation needs 41.3 MB more free
    space on the volume of ..." where the sizes are known, else only where to make room. It looks at the disk
    on the message thread, once, as the run ends. */
juce::String roomToMake (const RunRemainder&, InstallationLog&);
