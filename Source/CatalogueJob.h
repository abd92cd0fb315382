// The list job's reading of the catalogue lists into the component (CatalogueJob.cpp): what the run would
// fetch of an entry, and the three lists read and finished by CatalogueRead, which knows no component. The
// formats of the lists are CatalogueLists.h.
#pragma once

#include "CatalogueLists.h"

class MainComponent;

/** Whether this run would fetch the entry (list 0 instruments, 1 big instruments, 2 chunks): false for one it
    passes over (not newer than the library, Premium sounds in a Standard run, not named by a repair). */
bool wouldFetchEntry (MainComponent*, const file5formats&, int list);
/** The same under a release manifest or without one (withManifest), for the list job before its manifest is the run's. */
bool wouldFetchEntry (MainComponent*, const file5formats&, int list, bool withManifest);

/** Read the instrument and big-instrument lists, or the chunk list. False for a missing or unreadable
    file, or a set refused by listSetRefusal (then setListProblem is told why and nothing is appended). */
bool readFile5formats (MainComponent*);
bool readChunkformats (MainComponent*);

/** Once all three lists are read: leaves out what would share folders on the disk (leaveOutClashingEntries)
    and logs how many entries had no log line of their own. */
void finishCatalogue (MainComponent*);
