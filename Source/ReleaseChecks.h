// The driver's side of the release: the files and the version of the release its run installs. The list job's
// fetching and checking is ListRelease.h, an archive's check ArchiveCheck.h, a chunk's ChunkCheck.h.
#pragma once

#include "ArchiveCheck.h"
#include "CatalogueLists.h"
#include "ChunkCheck.h"
#include "DownloadTransport.h"
#include "ListRelease.h"
#include "ReleaseManifest.h"
#include "ReleaseVerdicts.h"
#include "SuccessorCheck.h"
#include "ServerLayout.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

class MainComponent;
struct TransferInFlight;

/** The run's: the list folder its switch selects, against the one the version file selects. */
ReleaseFilePaths runReleaseFiles (const MainComponent*);

/** The version of the release the run installs, as its record notes it: the manifest's once one is read; before,
    or without one, the version file's for the live release and maintainer mode's typed one for a staged release.
    A typed version decides only whether a library is up to date: a record of it would hold a continuation to it. */
double releaseVersionOfRun (const MainComponent*);
