// The installer's side of the release manifest: fetching it before the lists, and checking the lists,
// every archive and every chunk against it before they are read, unpacked or kept.
#pragma once

#include "CatalogueLists.h"
#include "Unpack.h"

#include <juce_core/juce_core.h>

#include <atomic>

class MainComponent;
class MemoryFetches;
struct MemoryFetch;
struct TransferInFlight;

/** Where the manifest names what the installer fetches: paths relative to the server root. */
juce::String listManifestPath (const juce::String& listFolder, const juce::String& listFileName);
juce::String mainPackageManifestPath (const juce::String& listFolder);
juce::String instrumentManifestPath (const juce::String& folder, const file5formats& entry);
juce::String partManifestPath (const juce::String& folder, const file5formats& entry);
/** A chunk is named where the publisher puts it, below the server root, whichever address serves it. */
juce::String chunkManifestPath (const juce::String& folder, const file5formats& entry);

/** The bytes the run will fetch by the release manifest: the main package and every entry the driver
    won't pass over; 0 without a manifest (the size isn't known). */
juce::int64 releaseBytesToFetch (MainComponent*);
juce::String installerArchiveManifestPath (const juce::String& archiveName);

/** The list job's first step: fetches and reads the release manifest into mc->releaseManifest (null: the
    server has none and no key asks for one). A manifest that can't be fetched, read or verified, or that
    is for another release than the version file's, is a server fault: asked for again each second, with
    the no-Internet overlay, as long as the job runs. False when the job was asked to end. With early, its
    one read (of releaseManifestRequest) is the first answer taken. */
bool fetchReleaseManifest (MainComponent*, juce::Thread&, MemoryFetches* early = nullptr);
/** The read of the release manifest, to travel beside the lists. */
MemoryFetch releaseManifestRequest (MainComponent*);

/** The list job, after fetching a set of list files: whether they match the manifest (they do when there is
    none); fails with why not, a server in the middle of an upload. */
juce::Result listSetMismatch (MainComponent*, const char* const* listFileNames, int count);

/** The list job, while the set of lists doesn't match: the overlay and a log line for the fault (once each),
    then a second's wait. False when the job was asked to end. */
bool waitAfterServerFault (MainComponent*, juce::Thread&, const juce::String& why, juce::String& lastWhy);
/** Hides the overlay waitAfterServerFault showed (lastWhy not empty). */
void endServerFault (MainComponent*, juce::String& lastWhy);

/** How a background job goes on with an archive it was handed. */
enum class ArchiveVerdict
{
    refused,        // deleted, and the job reported failed, as for a damaged archive
    noManifest,     // nothing to check it against: its entries' CRCs are all there is
    matchesManifest // its size and SHA-256 are the release's
};

/** A background job, before unpacking: the archive against the manifest, by mc->jobArchiveDigest when it
    still covers the archive, else by reading it whole. */
ArchiveVerdict checkArchiveAgainstManifest (MainComponent*, const juce::File& archive, const juce::String& path);

/** What the unpacking of an archive that passed still has to check of its entries. */
inline EntryCheck entryCheckAfter (ArchiveVerdict verdict)
{
    return verdict == ArchiveVerdict::matchesManifest ? EntryCheck::archiveHashChecked : EntryCheck::crc;
}

enum class ContentCheck
{
    passed,
    pending, // the chunk is being hashed: its thread wakes the driver
    damaged  // deleted; fetch it again from zero unless the run has ended
};

/** The driver, for a chunk whose download finished: its size and the hash its task took as it streamed at
    once; a resumed transfer's chunk is hashed whole on a thread of its own. A chunk that doesn't match is
    deleted from the library; the third in a row ends the run. */
ContentCheck checkFinishedChunk (MainComponent*, TransferInFlight& chunk);

/** A newer installer's archive, checked against the release manifest on a thread of its own (the manifest
    fetched, read and verified, the archive hashed) before it may stay in the Downloads folder. */
class SuccessorCheck : private juce::Thread
{
public:
    SuccessorCheck (const MainComponent&, const juce::String& manifestPath, const juce::File& archive);
    ~SuccessorCheck() override;

    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    /** Once isDone(): whether the archive may stay; fails with why not. */
    juce::Result outcome() const { return ! isDone() ? juce::Result::fail ("not checked") : why.isEmpty() ? juce::Result::ok()
                                                                                                          : juce::Result::fail (why); }

private:
    void run() override;

    const juce::String url, publicKey, path;
    const juce::File archive;
    const double version;
    const int stallSeconds, connectTimeoutSeconds;
    juce::String why;
    std::atomic<bool> done { false };
};
