// What one run of the list job reads, where it logs and reports, and what it fills: shared by the job and the
// release reads it makes (ListRelease.h).
#pragma once

#include "CatalogueLists.h"
#include "InstallationLog.h"
#include "LibraryContents.h"
#include "ListFetches.h"
#include "ReleaseManifest.h"
#include "RunReporter.h"
#include "ServerLayout.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** What the list job reads of the run, made by the driver before it starts (listJobInput in LayerInputs.h). */
struct ListJobInput
{
    juce::String workingFolder;
    ListServer server;             // the download server, the list folder of the run's switch and the settings
    ReleaseFilePaths releaseFiles; // the run's manifest and contents, against the list folder the version file selects
    double releaseVersion = 1.0;   // the version file's: a live release's manifest is held to it
    double versionOnDisk = 1.0;    // the installed release, whose contents an update reads from the library
    bool isUpdate = false;
    bool resumingUpdate = false; // the run continues in an existing working folder
    /** Whether the run would fetch the entry (list 0 instruments, 1 big instruments, 2 chunks), under a release
        manifest or without one (the job has read it, or found none, by the time the lists are read). */
    std::function<bool (const file5formats&, int list, bool withManifest)> wouldFetch;
};

/** What the list job found, moved into the run by the driver's side before the job publishes its end. */
struct ListJobResult
{
    std::vector<file5formats> instrumentList, bigInstrumentList, chunkList;
    // Each set only when the job came to ask for it: a job that ended before leaves the run's as they were.
    std::optional<std::shared_ptr<const ReleaseManifest>> releaseManifest; // null: the server has none (and no key asks for one)
    std::optional<std::shared_ptr<const LibraryContents>> libraryContents, installedContents;
    LeftOutEntries entriesLeftOut;
    juce::int64 catalogueCost = 0;

    bool failed = false;     // the lists could not be fetched or read
    bool noFolder = false;   // the working folder couldn't be made: the job asked the server nothing
    juce::String problem;    // why, when it is known: the first reason stands
    bool unverified = false; // the server's certificate was not verified, so the message says what to check

    /** Notes why the lists failed, as the job's outcome takes it: the first reason stands, and a certificate that
        wasn't verified stays noted. */
    void noteProblem (const juce::String& message, bool certificateUnverified = false)
    {
        failed = true;
        if (problem.isEmpty())
            problem = message;
        unverified = unverified || certificateUnverified;
    }

    const ReleaseManifest* manifest() const { return releaseManifest.has_value() ? releaseManifest->get() : nullptr; }
};

/** One run of the list job: its input, where it logs and reports, its thread and what it fills. */
struct ListJob
{
    const ListJobInput& input;
    InstallationLog& log; // the entries go to log.pendingLogEntries: the run's log isn't open while the lists are read
    RunReporter& reporter;
    juce::Thread& thread;
    ListJobResult& result;
};
