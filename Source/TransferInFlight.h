// A download of the driver's as one value: its address and file, its task, the checks and copies beside it, and
// what its answers and damaged copies so far decide about the next try.
#pragma once

#include <juce_core/juce_core.h>

#include "CopySource.h"
#include "CurlDownloadTask.h"
#include "FileHashes.h"
#include "TransferEngine.h"

#include <memory>

/** The sound stage keeps this many chunks in flight, and starts no more while the lengths they
    announced pass the byte bound: the line is never idle between two files. */
constexpr int maxChunksInFlight = 16;
constexpr juce::int64 maxChunkBytesInFlight = 64 * 1024 * 1024;

/** While one instrument archive downloads or unpacks, the next ones download beside it, this many at most
    and no more while they announced this many bytes: what lands on the disk ahead of its turn stays bounded. */
constexpr int maxArchivesAhead = 4;
constexpr juce::int64 maxArchiveBytesAhead = 1LL << 30;

/** Over HTTP/2 the chunks in flight share one connection's streams with the archives ahead, the driver's own transfer
    and a list read: never so many that one more transfer would need a second connection. */
constexpr int maxChunkStreams = TransferEngine::maxStreams - maxArchivesAhead - 2;

/** A transfer answered with an error status waits before it is asked again, longer each time, and one answered
    404 or 410 again and again ends the run. */
struct ErrorAnswers
{
    int inARow = 0;        // error statuses in a row: the pause doubles with each
    int lastingInARow = 0; // of them, the answers that won't change (404, 410), in a row
    double retryAt = 0;    // when the transfer is asked again (ms counter); 0: no pause is running
};

/** A download of the driver's: its own at the turn (MainComponent::turn: the main package, or the archive of
    entryIndex), or one beside it: a chunk straight into its group's sounds folder, or an archive ahead of its turn. */
struct TransferInFlight
{
    int entry = 0; // in a window; at the turn entryIndex and installPhase say it
    int phase = 0; // the stage whose list holds the entry: an archive stage's window may hold the next stage's first
    juce::String url;
    juce::File target;
    juce::File placeAt; // a chunk's own name: its transfer writes target beside it, renamed to this once whole and checked
    std::unique_ptr<velMarineDownloadTask> task;
    juce::int64 expectedLength = -1;         // the length the last answer announced
    std::unique_ptr<FileHashJob> hash;       // the hash of a chunk in place or of a resumed transfer's, read off the message thread
    std::unique_ptr<CopyFromSourceJob> copy; // a chunk taken from the user's copy instead of the server
    int damagedCopies = 0;                   // complete copies that didn't match the manifest, in a row
    ErrorAnswers errorAnswers;               // the error statuses it was answered with in a row, and when it is asked again
    double fetchAgainAt = 0;                 // a damaged copy's next one starts from zero at this time (ms counter); 0: none waits
};
