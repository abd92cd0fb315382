// A copy of the library the user already has (a backup, an external disk, another Mac's library): a run takes
// a file from it instead of the server when the release's library contents name it with the same size, and
// places it only once the bytes it wrote hash as the release says. The copy is only ever read.
#pragma once

#include "CatalogueLists.h"
#include "LibraryContents.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

/** Where a library file of the release would stand in the copy, when the copy may serve it: the contents name
    the path, and a regular file of that size stands there (a link is never read). Empty otherwise. */
juce::File fileInCopy (const juce::File& copy, const LibraryContents* contents, const juce::String& libraryPath);

/** Whether a folder can serve as a copy for a run that assembles its library in workingFolder: not that folder,
    nor inside it (a library never feeds itself). */
bool isUsableCopy (const juce::File& copy, const juce::File& workingFolder);

/** What a copy must hold to stand for an archive: the files the library contents name for each release item. */
class CopyItems
{
public:
    explicit CopyItems (const LibraryContents&);

    struct File
    {
        juce::String libraryPath;
        PlacedFile placed;
    };
    /** The files of an item (its server file, as the release manifest names it); null for none. */
    const std::vector<File>* filesOf (const juce::String& item) const;

private:
    std::map<juce::String, std::vector<File>> items;
};

/** One file an archive would have brought, found in the copy: where it goes below the archive's unpacked folder. */
struct FileFromCopy
{
    juce::File source;
    juce::String pathBelow; // below the folder the archive's item would fill
    PlacedFile placed;
};

/** Every file of the item, each below folderInLibrary (a library path ending in "/"), found in the copy with its
    size; empty when any is missing or the item names none (the archive is then fetched). */
std::vector<FileFromCopy> archiveInCopy (const juce::File& copy, const CopyItems&, const juce::String& item, const juce::String& folderInLibrary);

/** The library folder an instrument's archive fills (its group) or a part's (its subfolder), ending in "/". */
juce::String archiveFolderInLibrary (const file5formats&, bool isPart);

/** Copies the files into folder (each to its pathBelow), checking each against its hash; fails naming the first
    that doesn't match or couldn't be written. diskFull tells a full volume apart. */
juce::Result copyArchiveFiles (const std::vector<FileFromCopy>& files, const juce::File& folder, bool& diskFull);

/** Copies one file of the copy to target on a thread of its own (a clone where the file system makes one,
    otherwise the bytes), hashing what it wrote, and calls whenDone from that thread. Destroying it ends the
    copy first and deletes what it had written. */
class CopyFromSourceJob : private juce::Thread
{
public:
    CopyFromSourceJob (const juce::File& source, const juce::File& target, std::function<void()> whenDone);
    ~CopyFromSourceJob() override;

    const juce::File source, target;
    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    /** Only once isDone(): the SHA-256 of the bytes written to target; empty when the copy failed. */
    juce::String result() const { return isDone() ? hash : juce::String(); }
    /** Only once isDone(): whether the copy failed for want of room on the target's volume. */
    bool diskFull() const { return isDone() && full; }

private:
    void run() override;

    const std::function<void()> whenDone;
    juce::String hash;
    bool full = false;
    std::atomic<bool> done { false };
};

/** What a run took from the copy and from the server, for its end report. */
struct CopyTally
{
    juce::int64 bytesFromCopy = 0;
    int filesFromCopy = 0;
    juce::int64 downloadsAtStart = 0; // the process's downloaded bytes when the run began
};

/** The end report's line: how much came from the copy and how much from the server, given the process's
    downloaded bytes now. */
juce::String copyTallyText (const CopyTally&, juce::int64 downloadsNow);
