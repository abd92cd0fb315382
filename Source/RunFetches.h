// What this run fetches of the catalogue: which entries the driver passes over (not newer than the library;
// in a repair, those the check didn't name; Premium data in a Standard run; chunks the server marks as absent;
// what this run, or the interrupted one it continues, placed) and the entry an interrupted update took apart,
// fetched again whatever its version. The stages, the list job, the room check and the release checks all ask
// here, so what one counts is what another fetches. These rules read only a RunFetchRules the driver makes at the
// call (runFetchRules, DriverFetches.h, with the forms that take the component).
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"
#include "LibraryContents.h"
#include "PlacedItems.h"
#include "UpdateRecord.h"

#include <optional>
#include <set>

/** What the rules read of the run, held by reference for as long as one question lasts. */
struct RunFetchRules
{
    const juce::String& workingFolder;
    const juce::String* serverFolders;            // the run's three, where the entries' archives are named
    double versionOnDisk;                         // entries not newer than this are the library's already
    bool installPremium;                          // a Standard run passes Premium data over
    bool withManifest;                            // a release manifest lets a continued run hash chunks in place
    const std::set<juce::String>* repairItems;    // a repair's: the items the check named; null in other runs
    const UpdateRecord& rebuildAfterInterruption; // what the interrupted run had parked
    const PlacedItems& placedItems;               // what this run and the interrupted ones placed
    bool resumingUpdate;                          // the run continues in an existing working folder
    const UpdateRecord& updateRecord;             // the run's record: a continued installation's release
};

/** True for the entry whose group an interrupted update had taken apart: it is fetched again whatever its version. */
bool mustRebuildAfterInterruption (const RunFetchRules&, const file5formats&, bool isPart);

/** In a repair run, whether the driver fetches this entry (the check named it); nothing in other runs. */
std::optional<bool> repairFetches (const RunFetchRules&, const file5formats&, ReleaseItemKind);

/** Where a chunk entry's file lands: its group's sounds folder in the working folder. */
juce::File chunkFile (const RunFetchRules&, const file5formats&);

/** Whether the item is placed already by this run, or by the interrupted installation it continues from the same
    release (presentOnDisk: its files are where they go); a part only by its own note. */
bool isPlacedAlready (const RunFetchRules&, PlacedKind, const file5formats&, bool presentOnDisk);

/** Whether the instrument stage (isPart false) or the big-instrument stage passes over an entry: not newer than
    the library (in a repair: not named by the check), or placed already by this run or the interrupted one it
    continues; never the one an interrupted update took apart. */
bool isUpToDate (const RunFetchRules&, const file5formats&, bool isPart);

/** Whether the sound stage passes over a chunk entry: Premium data in a Standard run, a chunk the server marks as
    absent, one not newer than the library (in a repair: not named by the check), or one placed already when no
    release manifest lets the run hash it in place instead. */
bool isPassedOver (const RunFetchRules&, const file5formats&);
