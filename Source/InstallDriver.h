// The install driver: the phases of a run and their tick handlers.
#pragma once

#include <juce_core/juce_core.h>

#include "CopySource.h"
#include "CurlDownloadTask.h"
#include "FileHashes.h"
#include "RunFetches.h"
#include "BackgroundJob.h"
#include "TransferInFlight.h"

#include <functional>
#include <memory>

class MainComponent;

/** A tick passes over several entries, but never for longer than this: the window stays responsive. */
constexpr double passOverBudgetMs = 10.0;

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
/** A download task of the run's engine whose end wakes the driver. */
std::unique_ptr<velMarineDownloadTask> startTransfer (MainComponent*, const juce::String& url, const juce::File& target,
                                                      ResumePoint resume = {});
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
