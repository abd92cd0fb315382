// The hand-over between the driver and the background job, as types: the phase the driver is in, the order a
// job starts with and the outcome it publishes with stepFinished.
#pragma once

#include <juce_core/juce_core.h>

#include "FileHashes.h"

#include <array>

/** The phases of a run, numbered as ever, gaps included: the benchmark and the test reports print them. */
enum InstallPhase
{
    listsAndMainPackageStart = 0, // the background list job, then the main package's download starts
    mainPackageDownload = 1,
    mainPackageUnpacking = 3,   // the background main-package job
    instrumentDownloads = 4,    // with the instrument job
    bigInstrumentDownloads = 5, // with the part job
    soundDownloads = 6,
    updatePreparation = 8,
    updateCleanUpCheck = 9
};

/** The jobs of the background thread, one per start. */
enum class JobKind
{
    readLists,        // fetch, check and read the catalogue lists and the release's manifest and contents
    placeMainPackage, // unpack and place the main package
    placeInstrument,  // unpack (or take from the user's copy) and place the instrument archive of entry
    placePart         // the same for the big-instrument part of entry
};

/** What the driver asks of a job: written before the thread starts, held by the thread until the next start,
    and not changed by the driver meanwhile. */
struct JobOrder
{
    JobKind kind = JobKind::readLists;
    int entry = 0;                             // placeInstrument, placePart: the entry of its list
    juce::File targetFile;                     // placeInstrument: the archive its download wrote
    StreamedDigest archiveDigest;              // the hash the archive's task took as it wrote it, for the check
    std::array<juce::String, 3> serverFolders; // the run's server folders, where the entries' archives are named
    juce::String listFolder;                   // the one of them the release's lists and main package are in
    bool fromCopy = false;                     // the archive's files come from the user's copy: nothing to unpack
};

/** What became of a job: written by the job, published by its release store of stepFinished, and read by the
    driver only after it loaded stepFinished (acquire). */
struct JobOutcome
{
    enum class Kind
    {
        done,
        damaged,     // the archive didn't pass its checks or couldn't be unpacked: it is fetched again
        diskFull,    // retrying can't help until the user makes room
        stop,        // a placement failed in a way retrying can't mend: message ends the run
        copyRefused, // a file of the user's copy isn't the release's: the archive is fetched instead
        listProblem  // the lists could not be fetched or read: message names why, when it is known
    };
    Kind kind = Kind::done;
    juce::String message;
    bool unverified = false; // listProblem: the server's certificate was not verified, so the message says what to check

    /** Notes why the lists failed: the first reason stands, and a certificate that wasn't verified stays noted. */
    void noteListProblem (const juce::String& why, bool certificateUnverified = false)
    {
        kind = Kind::listProblem;
        if (message.isEmpty())
            message = why;
        unverified = unverified || certificateUnverified;
    }
};
