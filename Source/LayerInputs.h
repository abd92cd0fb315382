// What the driver hands the layers below it, made from the component's fields at the call: those layers take
// these, the log and the reporter, never the component.
#pragma once

#include "FilePlacement.h"
#include "ListFetches.h"
#include "ListJob.h"
#include "ReleaseSource.h"
#include "RoomOnDisk.h"

class MainComponent;

/** The instrument at entryIndex, or the big instrument's part there, as the background job places it. */
Placement instrumentPlacement (const MainComponent*);
Placement partPlacement (const MainComponent*);

/** The volume the run writes to. */
RunVolume runVolume (const MainComponent*);
/** What the rest of the run fetches, by the driver's own passing-over predicates; the main package only while
    it isn't placed (withMainPackage: whatever the phase, for the run's whole size). */
RunRemainder runRemainder (MainComponent*, bool withMainPackage = false);

/** The server's release as the version file names it, for the checks on threads of their own. */
ReleaseSource releaseSource (const MainComponent*);

/** The download server and the list folder the run's switch selects, for the list job's fetches. */
ListServer listServer (const MainComponent*);

/** What the list job reads of the run, with the run's rule for what it fetches (wouldFetchEntry). */
ListJobInput listJobInput (MainComponent*);
