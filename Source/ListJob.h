// The list job below the driver: fetches the release manifest and the catalogue lists, checks them against it,
// stores and reads them, all from what the driver hands it, the log and a reporter, into a result of its own.
#pragma once

#include "ListJobState.h"

/** Fetches, checks, stores and reads the run's lists; ends with result.failed and a comment when they couldn't be
    (a set refused, unverified, short or missing, or the job asked to end). */
void runListJob (ListJob&);

/** Writes a fetched list into the working folder. A list that didn't arrive whole ends the list job:
    false, with the problem named (missing, too large) or the "no Internet" message; a new installation's
    working folder is deleted. */
bool storeListFile (ListJob&, const juce::String& listFileName, MemoryFetch& answer);
