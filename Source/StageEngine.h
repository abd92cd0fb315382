// The archive stages' engine: one loop drives the instrument stage (phase 4) and the big-instrument
// stage (phase 5), each described by an ArchiveStage: its list, its log keys and label texts, how an
// entry's URL and archive are formed, what is set aside before its turn and what ends the stage.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"

#include <vector>

class MainComponent;

/** What sets one archive stage apart from the other. Every entry not passed over is fetched (the next
    few ahead of their turn, up to maxArchivesAhead and maxArchiveBytesAhead), then unpacked and placed
    by the background job of the stage's phase, one at a time, in list order. */
struct ArchiveStage
{
    int phase = 0; // the InstallPhase the stage runs in
    bool parts = false;
    const std::vector<file5formats>& (*list) (MainComponent*) = nullptr;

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
    /** After the last entry: the next phase. */
    void (*endStage) (MainComponent*, bool lastWasPassedOver) = nullptr;

    // Log keys; a null key writes no line.
    const char* unpackFailedKey = nullptr;
    const char* passOverDeleteKey = nullptr;
    const char* passOverKey = nullptr;
    const char* turnDeleteKey = nullptr;
    /** The line after an entry's turn began: the counter, and what runs. Null: none. */
    juce::String (*turnLine) (MainComponent*, size_t listSize) = nullptr;
    const char* restartKey = nullptr;
    const char* errorKey = nullptr;
    const char* incompleteKey = nullptr;
    const char* unpackKey = nullptr;
    const char* aheadKey = nullptr;

    int interval = 200; // the longest a tick waits for a download or the unpacking
};

/** One tick of an archive stage. */
void runArchiveStage (MainComponent*, const ArchiveStage&);

/** "index/size", as the stages' log lines count. */
juce::String stageCounter (int index, size_t size);
