// The install driver: the phases of a run and their tick handlers.
#pragma once

#include <juce_core/juce_core.h>

#include "CopySource.h"
#include "CurlDownloadTask.h"
#include "FileHashes.h"
#include "DriverFetches.h"
#include "BackgroundJob.h"

#include <functional>
#include <memory>

class MainComponent;

/** A tick passes over several entries, but never for longer than this: the window stays responsive. */
constexpr double passOverBudgetMs = 10.0;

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

/** Starts the background job of the kind, its order taken from the driver's state: the entry at its turn, the
    turn's archive and the hash its task took, the server folders, whether the user's copy serves it. */
void startBackgroundJob (MainComponent*, JobKind);
/** A tick now, for a driver that waits for a download or a job that has just ended. */
void wakeDriver (MainComponent*);
/** Posts wakeDriver to the message thread from any thread, for as long as the component lives. */
std::function<void()> driverWaker (MainComponent*);
/** The tick handlers of the phases before and after the download stages, one for each InstallPhase: the list job,
    then the main package's download; the main package's download; its unpacking job; an update's preparation (the
    record written, the library moved in as the working folder); the old program items held aside before it goes on. */
void readListsThenFetchMainPackage (MainComponent*);
void watchMainPackageDownload (MainComponent*);
void watchMainPackageUnpacking (MainComponent*);
void prepareUpdate (MainComponent*);
void checkUpdateCleanUp (MainComponent*);
void downloadingInstruments (MainComponent*);
void downloadingBigInstruments (MainComponent*);
void prepareDownloadingSounds (MainComponent*);
void downloadingSounds (MainComponent*);
/** Ends every chunk transfer and every archive fetched ahead at once and deletes the files they had
    begun: none of them is a chunk or an archive the driver took. */
void stopTransfersInFlight (MainComponent*);
/** Ends the instrument archives fetched ahead, deletes what they had written and their folder. */
void stopArchivesAhead (MainComponent*);
/** What the user does after a run that stops: continue the update, or start the installation again. */
juce::String howToGoOn (MainComponent*);
void endRunForDiskFull (MainComponent*);
/** Ends the run for something only the user can mend (a link of theirs, a locked item), named in what; an
    update's library goes back under its own name meanwhile, still continuable. */
void endRunForUsersFix (MainComponent*, const juce::String& what);
/** Ends the run with a message when a symbolic link stands on the way from the working folder down to
    path: a link the installer didn't make is never gone through. True when the run ended. */
bool endRunAtUsersLink (MainComponent*, const juce::File& path);
/** After a failed unpacking job: ends the run for a full disk or a third damaged download in a row. */
bool endRunAfterFailedJob (MainComponent*, const juce::String& archiveName);
/** Starts the whole run's progress once the lists are read: the bytes the run will fetch, where the
    release manifest names the sizes. */
void startRunProgress (MainComponent*);
/** What every download of the run wrote so far, against that total; on every tick. */
void updateRunProgress (MainComponent*);
/** What the archive being unpacked holds, as a person knows it, with what kind of item it is: "The instrument
    Horn in F", "The part sounds1 of Celli Grand", or the program package. */
juce::String unpackedItemName (MainComponent*);
/** A chunk as a person knows it: "The sound chunk chunk_sopranos_01 of choir/sopranos". */
juce::String chunkItemName (const file5formats& chunk);
/** Ends the run for a file that arrived damaged a third time in a row. */
void endRunForDamagedDownload (MainComponent*, const juce::String& what);
