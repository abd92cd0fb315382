// The driver's transport operations (the server's addresses are ServerLayout.h, the transfers and the in-memory
// reads CurlDownloadTask.h): list downloads with their retries, the reachability probe and restarts.
#pragma once

#include <juce_core/juce_core.h>

#include "CurlDownloadTask.h"
#include "ServerLayout.h"
#include "WorkingFolderNames.h"

#include <memory>
#include <vector>

class MainComponent;

/** A list the server answers with an error status this often is taken as missing, and the run ends. */
constexpr int listErrorAnswerAttempts = 5;

/** How a wait of the list job between two rounds ended. */
enum class RetryWait
{
    askAgain, // the pause is over
    givenUp,  // the bound of the retries is reached: what the server answers is taken as it is
    ended     // the job was asked to end
};

/** The list job's retries while the server answers busy: the pauses double from settings.busyServerFirstPauseMs
    up to busyServerMaxPauseMs, a longer Retry-After is honoured, and busyServerSeconds after the first busy
    answer the retries end. The step line says the server is busy meanwhile (never the no-Internet overlay:
    it answers). */
struct BusyServer
{
    double firstBusyMs = -1.0;
    int nextPauseMs = 0;
    bool shown = false;
};
RetryWait waitForBusyServer (MainComponent*, juce::Thread&, BusyServer&, int retryAfterSeconds);
/** Puts the step line back once the server answers again. */
void endBusyServer (MainComponent*, BusyServer&);
/** The list job's note on the first step line ("1. starting Installation"), posted to the message thread. */
void showListJobNote (MainComponent*, const juce::String& note);

/** Fetches the named list files side by side into answers (in the same order), each asked for again as
    long as retrying can help: while the server can't be reached (the no-Internet overlay up meanwhile),
    while it answers busy (waitForBusyServer), and another error answer up to listErrorAnswerAttempts
    times. False when the thread was asked to exit. */
bool fetchListFiles (MainComponent*, juce::Thread&, const std::vector<const char*>& names, std::vector<MemoryFetch>& answers);
/** Writes a fetched list into the working folder. A list that didn't arrive whole ends the list job:
    false, with the problem named (missing, too large) or the "no Internet" message; a new installation's
    working folder is deleted. */
bool storeListFile (MainComponent*, const juce::String& listFileName, MemoryFetch& answer);
/** Where a transfer that broke goes on, once its task is gone and its file closed: the rest of target when
    the answer that wrote its start named the file (a validator) for this url, else from zero, target deleted. */
ResumePoint resumeWhereItBroke (ResumePoint fromTask, const juce::String& url, const juce::File& target);
bool reEstablishDownload (MainComponent*);
std::unique_ptr<juce::URL::DownloadTask> createDownloadTask (MainComponent*, const juce::String& url, const juce::File& target,
                                                             ResumePoint resume = {});
void takeExpectedLengthFromTask (MainComponent*);
void watchServerAnswer (MainComponent*);
