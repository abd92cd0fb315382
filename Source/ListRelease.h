// The list job's side of the release manifest: fetching it before the lists, the release's library contents,
// and checking each set of lists against it before it is read, asked again while an upload may be under way.
#pragma once

#include "ListJobState.h"

class MemoryFetches;

/** The list job's first step: fetches and reads the run's release manifest (input.releaseFiles) into
    result.releaseManifest (null: the server has none and no key asks for one). A staged release's that the server
    hasn't got ends the job at once (noStagedReleaseText) when a key asks for one. While the server can't be
    reached it is asked for again each second behind the no-Internet overlay; while it answers busy, with
    waitForBusyServer's pauses. A manifest that can't be verified (verifyReleaseManifest) may be a release in the
    middle of its upload: it is asked for again as waitAfterServerFault allows, then the job fails with its list
    problem (noteProblem) saying why. False when the job fails or was asked to end. With early, its one read (of
    releaseManifestRequest) is the first answer taken. */
bool fetchReleaseManifest (ListJob&, MemoryFetches* early = nullptr);
/** The list job, once the manifest is verified: the release's library contents into result.libraryContents when
    the manifest names them (checked against it), and in an update the installed release's as the library
    kept them into result.installedContents. False, with the reason logged, when named contents couldn't be
    fetched or don't match: without them an update would take the user's files for the release's. */
bool fetchLibraryContents (ListJob&);
/** The read of the release manifest, to travel beside the lists. */
MemoryFetch releaseManifestRequest (const ListJobInput&);

/** The list job, after fetching a set of list files: whether they match the manifest (they do when there is
    none); fails with why not, a server in the middle of an upload. */
juce::Result listSetMismatch (const ListJob&, const char* const* listFileNames, int count);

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
RetryWait waitAfterServerFault (ListJob&, const juce::String& why, ServerFaultRounds&);
/** Puts the step line back once the fault is gone (rounds were waited). */
void endServerFault (ListJob&, ServerFaultRounds&);
