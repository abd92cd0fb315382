// The list job's fetches: the list files side by side with the version file as the reachability probe, asked
// again while the server can't be reached or answers busy.
#pragma once

#include "Configuration.h"
#include "CurlDownloadTask.h"
#include "InstallationLog.h"
#include "RunReporter.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Where the lists are fetched from: the download server and the list folder the run's switch selects (the driver
    makes it: listServer in LayerInputs.h), and the settings the fetches and their retries go by. */
struct ListServer
{
    juce::String baseUrl, listFolder;
    const InstallerSettings& settings;
};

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
RetryWait waitForBusyServer (const InstallerSettings&, InstallationLog&, RunReporter&, juce::Thread&, BusyServer&, int retryAfterSeconds);
/** Puts the step line back once the server answers again. */
void endBusyServer (RunReporter&, BusyServer&);
/** The list job's note on the first step line ("1. starting Installation"), through the reporter. */
void showListJobNote (RunReporter&, const juce::String& note);

/** Fetches the named list files side by side into answers (in the same order), each asked for again as
    long as retrying can help: while the server can't be reached (the no-Internet overlay up meanwhile),
    while it answers busy (waitForBusyServer), and another error answer up to listErrorAnswerAttempts
    times. False when the thread was asked to exit. */
bool fetchListFiles (const ListServer&, InstallationLog&, RunReporter&, juce::Thread&, const std::vector<const char*>& names,
                     std::vector<MemoryFetch>& answers);
