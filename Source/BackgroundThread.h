// The background thread and its hand-over with the driver: the order a job starts with, the outcome it
// publishes with stepFinished, and the thread that runs one job per start.
#pragma once

#include <juce_core/juce_core.h>

#include "JobHandOver.h"

class MainComponent;

/** Starts the background job of the kind, its order taken from the driver's state: the entry at its turn, the
    turn's archive and the hash its task took, the server folders, whether the user's copy serves it. */
void startBackgroundJob (MainComponent*, JobKind);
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
