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
/** What a remainder is weighed for: the room the rest needs, or the run's whole size (with the main package
    whatever the phase; for the room only while it isn't placed). */
enum class RemainderFor
{
    room,
    runSize
};
/** What the rest of the run fetches, by the driver's own passing-over predicates. Its items, a look at every entry's
    file, are walked only where what it is for can be weighed (a manifest that names the sizes, and for the room
    canWeighRoom): an update's thousands of entries are not looked at twice for nothing. */
RunRemainder runRemainder (MainComponent*, RemainderFor);

/** The server's release as the version file names it, for the checks on threads of their own. */
ReleaseSource releaseSource (const MainComponent*);

/** The download server and the list folder the run's switch selects, for the list job's fetches. */
ListServer listServer (const MainComponent*);

/** What the list job reads of the run, with the run's rule for what it fetches (wouldFetchEntry). */
ListJobInput listJobInput (MainComponent*);
