// The background thread and its hand-over with the driver: the order a job starts with, the outcome it
// publishes with stepFinished, and the thread that runs one job per start.
#pragma once

#include <juce_core/juce_core.h>

#include "FileHashes.h"

#include <array>

class MainComponent;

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
};

/** Notes the job's outcome (the thread publishes it when the job returns). */
void setJobOutcome (MainComponent*, JobOutcome::Kind, const juce::String& message = {});
/** Notes why the lists failed: the first reason stands, and a certificate that wasn't verified stays noted. */
void setListProblem (MainComponent*, const juce::String& message, bool unverified = false);

/** The background thread of a run: made once per action, started by the driver once per job. */
class unzipInBackground : public juce::Thread
{
public:
    unzipInBackground();
    ~unzipInBackground() override;
    void run() override;

    /** Message thread: waits for the previous job's thread to return, clears stepFinished and the outcome and
        starts the job the order names. */
    void startJob (JobOrder);
    /** The order the last job was started with; the job reads it while it runs. */
    const JobOrder& order() const noexcept { return jobOrder; }

    MainComponent* installer = nullptr;
    bool jobStarted = false; // message thread: startJob ran since the driver last took a job's end

private:
    JobOrder jobOrder;
};

/** Whether a job was started for the turn and hasn't ended: a thread still returning after stepFinished is none. */
bool isJobRunning (MainComponent*);
/** Whether the job that was started has ended, or the driver asked for the next turn: stepFinished (acquire). */
bool isStepFinished (MainComponent*);
/** The driver's own "next turn": a stage entered with nothing to wait for lets its first entry begin. */
void askForNextTurn (MainComponent*);
/** The driver took the job's end (or its own next turn): the turn now waits for its own job. */
void holdTurn (MainComponent*);
