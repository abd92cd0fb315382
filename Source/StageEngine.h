// The download stages' engine: one loop drives the instrument stage (phase 4), the big-instrument stage
// (phase 5) and the sound stage (phase 6), each described by a Stage: its list, which entries it passes
// over, how an entry's transfer is formed, its log keys and texts, what it does with a transfer that ended.
#pragma once

#include <juce_core/juce_core.h>

#include "JobHandOver.h"
#include "CatalogueLists.h"

#include <vector>

class MainComponent;

/** A tick passes over several entries, but never for longer than this: the window stays responsive. */
constexpr double passOverBudgetMs = 10.0;

struct TransferInFlight;
struct ErrorAnswers;
class velMarineDownloadTask;

/** What becomes of a transfer that arrived whole. */
enum class OnArrival
{
    /** An archive: the background job of the stage's phase unpacks and places it at its entry's turn, one
        at a time in list order. The entry at entryIndex is the driver's own (turn, TurnTransfer.h); the
        window holds the next entries' archives, which wait for their turns. */
    handToJob,
    /** A chunk: every transfer in the window is watched, and one that ended is checked, then done. Here
        entryIndex is the next entry to look at. */
    checkAndKeep
};

enum class EntryStart
{
    started,
    notNow, // can't start beside what is in flight: the walk stops and tries again on a later tick
    runEnded
};

enum class Arrival
{
    done,      // counts and leaves the window
    pending,   // its check runs on a thread of its own, which wakes the driver
    fetchAgain // deleted: fetched again from zero, unless that ended the run
};

struct Stage
{
    int phase = 0;                          // the InstallPhase the stage runs in
    JobKind job = JobKind::placeInstrument; // handToJob: the job that places an archive at its turn
    std::vector<file5formats> MainComponent::*list = nullptr;
    bool (*isPassedOver) (MainComponent*, const file5formats&) = nullptr;
    OnArrival onArrival = OnArrival::handToJob;

    /** The transfers on the line beside the driver's own, in list order, and their bounds: no more
        start while the window holds maxInFlight or the lengths they announced pass maxBytesInFlight. */
    std::vector<TransferInFlight> MainComponent::*window = nullptr;
    int maxInFlight = 0;
    juce::int64 maxBytesInFlight = 0;
    /** Over HTTP/2, maxInFlight grows with what the line holds (transfersForLine), maxBytesInFlight still bounding it. */
    bool followsTheLine = false;
    /** An archive stage whose first entries start downloading into the same window once this stage's list
        is walked, so that the line doesn't wait while this stage's last archives are unpacked. */
    const Stage* nextStage = nullptr;
    /** Forms the entry's URL and target, sets aside what must go before, logs and starts its transfer. */
    EntryStart (*startEntry) (MainComponent*, const Stage&, int entry, TransferInFlight&) = nullptr;

    /** After the last entry: the next phase, or the run's end. */
    void (*endStage) (MainComponent*, bool lastWasPassedOver) = nullptr;
    int interval = 200; // the longest a tick waits for a transfer or the unpacking

    // handToJob: the entry at its turn.
    /** Once a tick, before the window: passes over, begins the entry at its turn, restarts its download and hands the
        archive to the background job (StageTurn.h). False when the tick ends there. */
    bool (*watchEntryAtTurn) (MainComponent*, const Stage&) = nullptr;
    /** The entry's archive on the server, and its name (without ".zip") while it downloads ahead. */
    juce::String (*archiveUrl) (MainComponent*, const file5formats&) = nullptr;
    juce::String (*aheadName) (const file5formats&) = nullptr;
    /** The entry's name in the step label ("3. downloading ...", "3. decompress ..."). */
    juce::String (*labelName) (const file5formats&) = nullptr;
    /** What a log line names the current entry by: its name, or the archive's path. */
    juce::String (*logSubject) (MainComponent*, const file5formats&) = nullptr;
    /** At an entry's turn: sets aside what must survive the rebuild, takes the group apart, sets the
        URL and the target and starts (or takes over) the download. False when the run ended. */
    bool (*beginEntry) (MainComponent*, const file5formats&, size_t listSize) = nullptr;
    /** The line after an entry's turn began: the counter, and what runs. Null: none. */
    juce::String (*turnLine) (MainComponent*, size_t listSize) = nullptr;
    /** Whether the user's copy holds every file of the entry's archive: then nothing is fetched ahead for it, and
        at its turn the background job copies the files instead of unpacking. Null: never. */
    bool (*comesFromCopy) (MainComponent*, const file5formats&) = nullptr;

    // checkAndKeep: the window's transfers.
    /** A transfer in the window without a task: a file found in place and being hashed. True once it
        counts as done; one that didn't match has been deleted and its transfer started. */
    bool (*keptInPlace) (MainComponent*, TransferInFlight&) = nullptr;
    Arrival (*arrived) (MainComponent*, TransferInFlight&) = nullptr;
    void (*showProgress) (MainComponent*) = nullptr;
    /** A transfer's item as a person knows it, for a run that stops over it. */
    juce::String (*itemName) (MainComponent*, const TransferInFlight&) = nullptr;

    // Log keys; a null key writes no line. At the turn a restart's line adds the counter and the entry; in the
    // window the error line is the key alone, and the incomplete line adds the file's size and the announced length.
    const char* unpackFailedKey = nullptr;
    const char* passOverDeleteKey = nullptr;
    const char* passOverKey = nullptr;
    const char* turnDeleteKey = nullptr;
    const char* restartKey = nullptr;
    const char* errorKey = nullptr;
    const char* incompleteKey = nullptr;
    const char* unpackKey = nullptr;
    const char* aheadKey = nullptr;
};

/** Where a transfer on the line stands: on its way, broken (failed, or never started), ended short of the
    length its answer announced, or whole. The turn and the window read their transfers through it alike. */
enum class TransferStand
{
    onItsWay,
    broke,
    cutShort,
    whole
};
TransferStand standOf (const velMarineDownloadTask*, const juce::File& target, juce::int64 expectedLength);

/** What becomes of a transfer that broke. */
enum class AfterBreak
{
    restartNow,
    waiting, // an error answer's pause runs: the transfer is asked again on a later tick
    runEnded
};
/** A transfer answered with an error status is asked again only after its pause, which doubles with each error
    answer in a row; one answered 404 or 410 lastingErrorAnswers times in a row ends the run, continuable, naming
    the item (what a person calls it, "The sound chunk ..."). A transfer broken any other way goes on at once. */
AfterBreak afterBreak (MainComponent*, ErrorAnswers&, const velMarineDownloadTask&, const juce::String& itemName);
/** The pause before the next copy of an item that arrived damaged damagedCopies times in a row (ms). */
int damagedCopyPauseMs (const MainComponent*, int damagedCopies);

/** One tick of a download stage. */
void runStage (MainComponent*, const Stage&);

/** "index/size", as the stages' log lines count. */
juce::String stageCounter (int index, size_t size);

void writeKeyed (MainComponent*, const char* key, const juce::String& text);
