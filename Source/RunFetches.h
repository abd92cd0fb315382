// What this run fetches of the catalogue: which entries the driver passes over (not newer than the library;
// in a repair, those the check didn't name; Premium data in a Standard run; chunks the server marks as absent;
// what this run, or the interrupted one it continues, placed) and the entry an interrupted update took apart,
// fetched again whatever its version. The stages, the list job, the room check and the release checks all ask
// here, so what one counts is what another fetches.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"
#include "LibraryContents.h"

#include <optional>

class MainComponent;

/** True for the entry whose group an interrupted update had taken apart: it is fetched again whatever its version. */
bool mustRebuildAfterInterruption (MainComponent*, const file5formats&, bool isPart);

/** In a repair run, whether the driver fetches this entry (the check named it); nothing in other runs. */
std::optional<bool> repairFetches (MainComponent*, const file5formats&, ReleaseItemKind);

/** Where a chunk entry's file lands: its group's sounds folder in the working folder. */
juce::File chunkFile (MainComponent*, const file5formats&);

/** Whether the instrument stage (isPart false) or the big-instrument stage passes over an entry: not newer than
    the library (in a repair: not named by the check), or placed already by this run or the interrupted one it
    continues; never the one an interrupted update took apart. */
bool isUpToDate (MainComponent*, const file5formats&, bool isPart);

/** Whether the sound stage passes over a chunk entry: Premium data in a Standard run, a chunk the server marks as
    absent, one not newer than the library (in a repair: not named by the check), or one placed already when no
    release manifest lets the run hash it in place instead. */
bool isPassedOver (MainComponent*, const file5formats&);

/** The same two rules under the names the list job, the room check and the release checks ask by. */
bool isEntryUpToDate (MainComponent*, const file5formats&, bool isPart);
bool isChunkPassedOver (MainComponent*, const file5formats&);
/** The sound stage's rule under a release manifest or without one (withManifest), whatever the run holds: the list
    job asks before the manifest it read is the run's. */
bool isChunkPassedOver (MainComponent*, const file5formats&, bool withManifest);
