// The run's rules for what it fetches (RunFetches.h) as the driver, its stages and the list job's side ask them of
// the component: each form makes the rules' input from the component's fields at the call.
#pragma once

#include "RunFetches.h"

class MainComponent;

/** What the rules read of the run, from the component: under a release manifest when the run holds one. */
RunFetchRules runFetchRules (const MainComponent*);

bool mustRebuildAfterInterruption (MainComponent*, const file5formats&, bool isPart);
std::optional<bool> repairFetches (MainComponent*, const file5formats&, ReleaseItemKind);
juce::File chunkFile (MainComponent*, const file5formats&);
bool isUpToDate (MainComponent*, const file5formats&, bool isPart);
bool isPassedOver (MainComponent*, const file5formats&);

/** The same two rules under the names the list job, the room check and the release checks ask by. */
bool isEntryUpToDate (MainComponent*, const file5formats&, bool isPart);
bool isChunkPassedOver (MainComponent*, const file5formats&);
/** The sound stage's rule under a release manifest or without one (withManifest), whatever the run holds: the list
    job asks before the manifest it read is the run's. */
bool isChunkPassedOver (MainComponent*, const file5formats&, bool withManifest);
