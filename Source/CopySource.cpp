// Taking a library file from a copy the user already has: which copy file may serve, and the thread that copies
// it beside its target and hashes what it wrote.
#include "CopySource.h"

#include "FileHashes.h"
#include "PosixFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#if JUCE_MAC
 #include <sys/clonefile.h>
#endif

#include "BelowTheWindow.h"

// Serves single files and whole archives from the copy, both through copyBytes. For one file,
// fileInCopy picks the source and CopyFromSourceJob copies and hashes it on its own thread,
// leaving the comparison with the release's hash to its user. For an archive, archiveInCopy pairs
// the item's files with their places below a folder, and copyArchiveFiles copies them on the
// calling thread and compares each hash itself. The look-ups judge by type and size only.
juce::File fileInCopy (const juce::File& copy, const LibraryContents* contents, const juce::String& libraryPath)
{
    if (contents == nullptr || copy == juce::File())
        return {};
    const auto named = contents->files.find (libraryPath);
    if (named == contents->files.end())
        return {};
    const auto file = copy.getChildFile (libraryPath);
    struct stat info
    {
    };
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || (juce::int64) info.st_size != named->second.size)
        return {};
    return file;
}

bool isUsableCopy (const juce::File& copy, const juce::File& workingFolder)
{
    if (! copy.isDirectory())
        return false;
    // A folder that is itself a link is compared by what it points to, so a link to the working
    // folder is refused too. With /lib as the working folder, /lib and /lib/data are refused and
    // /lib2 passes.
    const auto real = copy.getLinkedTarget();
    const auto working = workingFolder.getLinkedTarget();
    return real != working && ! real.isAChildOf (working);
}

CopyFromSourceJob::CopyFromSourceJob (const juce::File& from, const juce::File& to, std::function<void()> done_)
    : juce::Thread ("copy from the user's copy"), source (from), target (to), whenDone (std::move (done_))
{
    startThread();
}

CopyFromSourceJob::~CopyFromSourceJob()
{
    // The thread is joined, with no time limit, before the members it uses go away. whenDone runs
    // on that thread, so destroying the job from inside it would wait for itself.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    // A finished file with a hash stays for the job's user; one stopped midway or left without a
    // hash is removed.
    if (! isDone() || hash.isEmpty())
        target.deleteFile();
}

namespace
{
enum class Copied
{
    ok,
    failed,
    diskFull,
    stopped
};

/** Never waits on a FIFO and never follows a link at the copy's file: only a regular file is read. */
Copied copyBytes (const juce::File& source, const juce::File& target, juce::Thread& thread)
{
    FileDescriptor in (::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    // Checked on the open descriptor, so the file judged is the one read, whatever happens to its
    // path meanwhile.
    if (! in.isOpen() || ::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return Copied::failed;
    ::unlink (target.getFullPathName().toRawUTF8());
#if JUCE_MAC
    // APFS clones a file on the same volume in no time and no room; the copy's bytes are not shared for writing
    if (::fclonefileat (in.get(), AT_FDCWD, target.getFullPathName().toRawUTF8(), 0) == 0)
        return Copied::ok;
#endif
    // O_EXCL needs the name to be free, which is why the unlink comes first; a file or link that
    // reappears there makes the open fail instead of being written through.
    FileDescriptor out (::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (! out.isOpen())
        return errno == ENOSPC || errno == EDQUOT ? Copied::diskFull : Copied::failed;
    constexpr size_t blockBytes = 1 << 20;
    juce::HeapBlock<char> buffer (blockBytes);
    for (;;)
    {
        // An exit request is seen between blocks of 1 << 20 (1,048,576) bytes, so at most one more
        // block is copied after it.
        if (thread.threadShouldExit())
            return Copied::stopped;
        const auto got = ::read (in.get(), buffer.get(), blockBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Copied::failed;
        if (got == 0)
            break;
        if (! writeAll (out.get(), buffer.get(), (size_t) got))
            return errno == ENOSPC || errno == EDQUOT ? Copied::diskFull : Copied::failed;
    }
    if (! out.close())
        return errno == ENOSPC || errno == EDQUOT ? Copied::diskFull : Copied::failed;
    return Copied::ok;
}
} // namespace

CopyItems::CopyItems (const LibraryContents& contents)
{
    for (const auto& [path, placed] : contents.files)
        if (placed.kind == ReleaseItemKind::instrument || placed.kind == ReleaseItemKind::part)
            items[placed.item].push_back ({ path, placed });
}

const std::vector<CopyItems::File>* CopyItems::filesOf (const juce::String& item) const
{
    const auto found = items.find (item);
    return found != items.end() ? &found->second : nullptr;
}

std::vector<FileFromCopy> archiveInCopy (const juce::File& copy, const CopyItems& items, const juce::String& item, const juce::String& folderInLibrary)
{
    const auto* files = items.filesOf (item);
    if (files == nullptr || copy == juce::File())
        return {};
    std::vector<FileFromCopy> found;
    for (const auto& file : *files)
    {
        struct stat info
        {
        };
        const auto source = copy.getChildFile (file.libraryPath);
        // a file outside the folder the archive fills can't come from the archive: the archive is fetched
        if (! file.libraryPath.startsWith (folderInLibrary) || ::lstat (source.getFullPathName().toRawUTF8(), &info) != 0
            || ! S_ISREG (info.st_mode) || (juce::int64) info.st_size != file.placed.size)
            return {};
        // With folderInLibrary "data/groups/A/", the path "data/groups/A/x/y.wav" becomes
        // "x/y.wav"; the closing slash keeps a neighbour such as "data/groups/AB/" from matching.
        found.push_back ({ source, file.libraryPath.substring (folderInLibrary.length()), file.placed });
    }
    return found;
}

juce::String archiveFolderInLibrary (const file5formats& e, bool isPart)
{
    return "data/groups/" + e.groupPath + "/" + (isPart ? e.partType + "/" : juce::String());
}

juce::Result copyArchiveFiles (const std::vector<FileFromCopy>& files, const juce::File& folder, bool& diskFull)
{
    diskFull = false;
    auto* thread = juce::Thread::getCurrentThread();
    for (const auto& file : files)
    {
        const auto target = folder.getChildFile (file.pathBelow);
        if (! target.getParentDirectory().createDirectory())
            return juce::Result::fail ("couldn't create " + target.getParentDirectory().getFullPathName());
        // copyBytes asks a juce::Thread whether to stop; called from a thread that isn't one, a
        // non-empty list fails at its first file.
        const auto copied = thread != nullptr ? copyBytes (file.source, target, *thread) : Copied::failed;
        diskFull = copied == Copied::diskFull;
        // A stop request ends here as a failure too, with diskFull false. Files copied before it
        // remain in folder.
        if (copied != Copied::ok)
            return juce::Result::fail ("couldn't copy " + file.source.getFullPathName());
        // what was written is hashed, not what was read
        if (sha256OfFile (target) != file.placed.sha256)
            return juce::Result::fail (file.source.getFullPathName() + " isn't the release's");
    }
    return juce::Result::ok();
}

void CopyFromSourceJob::run()
{
    const auto copied = copyBytes (source, target, *this);
    // What was written is hashed, not what was read: a copy that changes meanwhile can't slip in unchecked.
    if (copied == Copied::ok)
        hash = sha256OfFile (target);
    full = copied == Copied::diskFull;
    // A stopped job never sets done, so whenDone isn't called and the destructor deletes the
    // target.
    if (threadShouldExit())
        return;
    // Stored after hash and full: the release pairs with the acquire in isDone(), so a thread that
    // sees true also sees both values.
    done.store (true, std::memory_order_release);
    if (whenDone)
        whenDone();
}

juce::String copyTallyText (const CopyTally& tally, juce::int64 downloadsNow)
{
    const auto megabytes = [] (juce::int64 bytes)
    {
        return juce::String ((juce::int64) ((double) bytes / 1024.0 / 1024.0)) + "MB";
    };
    // Megabytes are cut, not rounded: 1,572,864 bytes read "1MB". The server's share is the growth
    // since the run began, so 100MB then and 300MB now give "200MB", and it never goes below zero.
    return megabytes (tally.bytesFromCopy) + " (" + juce::String (tally.filesFromCopy) + " files) came from your copy, "
           + megabytes (juce::jmax ((juce::int64) 0, downloadsNow - tally.downloadsAtStart)) + " from the server.";
}
