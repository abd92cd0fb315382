// The installer's side of the release manifest: fetching it before the lists, and checking the lists,
// every archive and every chunk against it before they are read, unpacked or kept.
#pragma once

#include "CatalogueLists.h"
#include "ChunkCheck.h"
#include "DownloadTransport.h"
#include "ReleaseManifest.h"
#include "ReleaseVerdicts.h"
#include "SuccessorCheck.h"
#include "ServerLayout.h"
#include "Unpack.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

class MainComponent;
class MemoryFetches;
struct MemoryFetch;
struct TransferInFlight;

/** The run's: the list folder its switch selects, against the one the version file selects. */
ReleaseFilePaths runReleaseFiles (const MainComponent*);

/** The version of the release the run installs, as its record notes it: the manifest's once one is read; before,
    or without one, the version file's for the live release and maintainer mode's typed one for a staged release.
    A typed version decides only whether a library is up to date: a record of it would hold a continuation to it. */
double releaseVersionOfRun (const MainComponent*);

/** The list job's first step: fetches and reads the run's release manifest (runReleaseFiles) into
    mc->releaseManifest (null: the server has none and no key asks for one). A staged release's that the server
    hasn't got ends the job at once (noStagedReleaseText) when a key asks for one. While the server can't be reached it is asked for again each
    second behind the no-Internet overlay; while it answers busy, with waitForBusyServer's pauses. A manifest that
    can't be verified (verifyReleaseManifest) may be a release in the middle of its upload: it is asked for
    again as waitAfterServerFault allows, then the job fails with its list problem (setListProblem) saying why. False when
    the job fails or was asked to end. With early, its one read (of releaseManifestRequest) is the first answer taken. */
bool fetchReleaseManifest (MainComponent*, juce::Thread&, MemoryFetches* early = nullptr);
/** The list job, once the manifest is verified: the release's library contents into mc->libraryContents when
    the manifest names them (checked against it), and in an update the installed release's as the library
    kept them into mc->installedContents. False, with the reason logged, when named contents couldn't be
    fetched or don't match: without them an update would take the user's files for the release's. */
bool fetchLibraryContents (MainComponent*, juce::Thread&);
/** The read of the release manifest, to travel beside the lists. */
MemoryFetch releaseManifestRequest (MainComponent*);

/** The list job, after fetching a set of list files: whether they match the manifest (they do when there is
    none); fails with why not, a server in the middle of an upload. */
juce::Result listSetMismatch (MainComponent*, const char* const* listFileNames, int count);

/** The rounds of the list job while the release on the server can't be verified. */
struct ServerFaultRounds
{
    juce::String lastWhy;
    int rounds = 0;
};

/** The list job, while the manifest or a set of lists can't be verified: a log line for the fault (once each)
    and the step line saying the release is checked again, then a pause that doubles from
    settings.serverFaultFirstPauseMs, for at most settings.serverFaultRounds rounds; then givenUp: the fault is
    the release's, not an upload's. */
RetryWait waitAfterServerFault (MainComponent*, juce::Thread&, const juce::String& why, ServerFaultRounds&);
/** Puts the step line back once the fault is gone (rounds were waited). */
void endServerFault (MainComponent*, ServerFaultRounds&);

/** How a background job goes on with an archive it was handed. */
enum class ArchiveVerdict
{
    refused,        // deleted, and the job reported failed, as for a damaged archive
    noManifest,     // nothing to check it against: its entries' CRCs are all there is
    matchesManifest // its size and SHA-256 are the release's
};

/** A background job, before unpacking: the archive against the manifest, by the job order's archiveDigest when it
    still covers the archive, else by reading it whole. */
ArchiveVerdict checkArchiveAgainstManifest (MainComponent*, const juce::File& archive, const juce::String& path);

/** What the unpacking of an archive that passed still has to check of its entries. */
inline EntryCheck entryCheckAfter (ArchiveVerdict verdict)
{
    return verdict == ArchiveVerdict::matchesManifest ? EntryCheck::archiveHashChecked : EntryCheck::crc;
}

/** The driver, for a chunk whose download finished: its size and the hash its task took as it streamed at
    once; a resumed transfer's chunk is hashed whole on a thread of its own. A chunk that doesn't match is
    deleted from the library; the third in a row ends the run. */
ContentCheck checkFinishedChunk (MainComponent*, TransferInFlight& chunk);
