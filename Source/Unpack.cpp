// Unpacking a zip archive with libarchive: every entry's CRC is checked (or the whole archive's hash was),
// names that are absolute or climb out with ".." are refused, and nothing is ever written through a
// symbolic link.
#include "Unpack.h"

#include "ArchiveLayout.h"
#include "WorkingFolderNames.h"
#include "PosixFiles.h"
#include "Utf8Locale.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <clocale>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BelowTheWindow.h"

namespace
{
/** The libarchive reader, freed by its owner on every path. */
struct ReaderDeleter
{
    void operator() (archive* reader) const noexcept { archive_read_free (reader); }
};
using ArchiveReader = std::unique_ptr<archive, ReaderDeleter>;

using Failure = UnpackResult;

// Quitting must not wait for the rest of a large archive: the unpacking thread is asked between blocks.
bool stopRequested()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

struct timespec entryTime (archive_entry* entry)
{
    struct timespec t
    {
    };
    t.tv_sec = archive_entry_mtime (entry);
    t.tv_nsec = archive_entry_mtime_nsec (entry);
    return t;
}

/** A failed write, typed by errno: space runs out, or the disk refuses for another reason. */
UnpackResult writeFailure (const juce::String& what)
{
    const int e = errno;
    return UnpackResult::fail (e == ENOSPC || e == EDQUOT ? UnpackFailure::diskFull : UnpackFailure::cannotWrite,
                               what + ": " + juce::String (std::strerror (e)));
}

UnpackResult cancelledResult()
{
    return UnpackResult::fail (UnpackFailure::cancelled, "cancelled");
}

/** The components of an entry name, or false when the name is empty, absolute or climbs out.
    "./" and the like give no components: the archive's own top folder. */
bool splitEntryName (const std::string& name, std::vector<std::string>& parts)
{
    parts.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;

    size_t start = 0;
    while (start <= name.size())
    {
        auto end = name.find_first_of ("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        auto part = name.substr (start, end - start);
        if (part == "..")
            return false;
        if (! part.empty() && part != ".")
            parts.push_back (part);
        start = end + 1;
    }
    return true;
}

/** The number of leading name components of the folder an entry is placed with, or -1 for an entry
    that is such a folder or lies above one: a link there would be moved, or moved through, in the
    folder's place. Names are compared as a case-insensitive volume compares them. */
int placedFolderDepth (ArchiveLayout layout, const std::vector<std::string>& parts)
{
    auto is = [&parts] (size_t index, const char* name)
    {
        return parts.size() > index && juce::String::fromUTF8 (parts[index].c_str()).equalsIgnoreCase (name);
    };
    auto below = [&parts] (size_t depth)
    {
        return parts.size() > depth ? (int) depth : -1;
    };

    switch (layout)
    {
        case ArchiveLayout::mainPackage:
            if (! is (0, archiveLayout::mainPackageRoot))
                return 0;
            return below (is (1, "data") ? 3 : 2);

        case ArchiveLayout::instrument:
        case ArchiveLayout::part:
            // only "Volumes" leaves the staging folder
            if (! is (0, "Volumes"))
                return 0;
            if (! is (1, "c"))
                return below (1);
            return below (layout == ArchiveLayout::instrument ? 4 : 3);

        case ArchiveLayout::plain:
            break;
    }
    return 0;
}

/** A link target relative to the link's own folder stays inside the folder it is placed with
    ("../Frameworks" in an app bundle does); an absolute one, or one that climbs more than the link's
    folders below that folder, does not. A ".." after a name could climb through another link of the
    archive, so ".." may only lead the target: the folders it climbs are the link's own, which are
    real folders. */
bool linkStaysInside (size_t climbable, const std::string& target)
{
    if (target.empty() || target[0] == '/' || target[0] == '\\')
        return false;

    size_t depth = climbable;
    bool climbing = true;
    size_t start = 0;
    while (start <= target.size())
    {
        auto end = target.find_first_of ("/\\", start);
        if (end == std::string::npos)
            end = target.size();
        const auto part = target.substr (start, end - start);
        if (part == "..")
        {
            if (! climbing || depth == 0)
                return false;
            --depth;
        }
        else if (! part.empty() && part != ".")
        {
            climbing = false;
        }
        start = end + 1;
    }
    return true;
}

bool linkIsKept (ArchiveLayout layout, const std::vector<std::string>& linkParts, const std::string& target)
{
    const int folderDepth = placedFolderDepth (layout, linkParts);
    return folderDepth >= 0 && linkStaysInside (linkParts.size() - 1 - (size_t) folderDepth, target);
}

bool isRealFolder (const std::string& path)
{
    struct stat info;
    return ::lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool isLink (const std::string& path)
{
    struct stat info;
    return ::lstat (path.c_str(), &info) == 0 && S_ISLNK (info.st_mode);
}

bool makeFolders (const std::string& root, const std::vector<std::string>& parts, size_t count, Failure& failure)
{
    std::string path = root;
    for (size_t i = 0; i < count; ++i)
    {
        path += "/" + parts[i];
        struct stat info;
        if (::lstat (path.c_str(), &info) == 0)
        {
            if (S_ISLNK (info.st_mode) || ! S_ISDIR (info.st_mode))
            {
                failure = UnpackResult::fail (UnpackFailure::refused, "refused to write through " + juce::String::fromUTF8 (path.c_str()));
                return false;
            }
            continue;
        }
        if (::mkdir (path.c_str(), 0755) != 0 && errno != EEXIST)
        {
            failure = writeFailure ("couldn't create " + juce::String::fromUTF8 (path.c_str()));
            return false;
        }
    }
    return true;
}

bool writeEntryData (archive* reader, int fd, const std::string& path, Failure& failure)
{
    for (;;)
    {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block (reader, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        if (r != ARCHIVE_OK) // a bad CRC comes back as a warning
        {
            failure = UnpackResult::fail (UnpackFailure::damaged, "damaged archive: " + juce::String::fromUTF8 (archive_error_string (reader)));
            return false;
        }

        if (stopRequested())
        {
            failure = cancelledResult();
            return false;
        }

        if (! writeAll (fd, buffer, size, (off_t) offset))
        {
            failure = writeFailure ("couldn't write " + juce::String::fromUTF8 (path.c_str()));
            return false;
        }
    }
}

struct FolderTime
{
    std::string path;
    struct timespec time;
};

bool extractEntry (archive* reader, archive_entry* entry, const std::string& root, ArchiveLayout layout, Failure& failure,
                   std::vector<FolderTime>& folderTimes)
{
    const char* rawName = archive_entry_pathname_utf8 (entry);
    if (rawName == nullptr)
        rawName = archive_entry_pathname (entry);

    std::vector<std::string> parts;
    if (rawName == nullptr || ! splitEntryName (rawName, parts))
    {
        failure = UnpackResult::fail (UnpackFailure::damaged,
                                      "unsafe entry name in archive: " + juce::String::fromUTF8 (rawName != nullptr ? rawName : ""));
        return false;
    }

    const bool hasTime = archive_entry_mtime_is_set (entry) != 0;
    if (parts.empty())
    {
        if (archive_entry_filetype (entry) == AE_IFDIR)
            return true; // "./": the top folder, which exists
        failure = UnpackResult::fail (UnpackFailure::damaged, "unsafe entry name in archive: " + juce::String::fromUTF8 (rawName));
        return false;
    }

    std::string path = root;
    for (auto& p : parts)
        path += "/" + p;

    switch (archive_entry_filetype (entry))
    {
        case AE_IFDIR:
            if (! makeFolders (root, parts, parts.size(), failure))
                return false;
            // set once everything inside is written, which would change it again
            if (hasTime)
                folderTimes.push_back ({ path, entryTime (entry) });
            return true;

        case AE_IFLNK:
        {
            // A link may point within the folder it is placed with; one that leads out would let a later
            // write escape, or once placed lead elsewhere in the library.
            const char* target = archive_entry_symlink_utf8 (entry);
            if (target == nullptr)
                target = archive_entry_symlink (entry);
            if (target == nullptr || ! linkIsKept (layout, parts, target))
            {
                failure = UnpackResult::fail (UnpackFailure::damaged, "symbolic link leading out of the archive: " + juce::String::fromUTF8 (rawName));
                return false;
            }
            if (! makeFolders (root, parts, parts.size() - 1, failure))
                return false;
            ::unlink (path.c_str());
            if (::symlink (target, path.c_str()) != 0)
            {
                failure = writeFailure ("couldn't create " + juce::String::fromUTF8 (path.c_str()));
                return false;
            }
            if (hasTime)
            {
                const struct timespec times[2] = { entryTime (entry), entryTime (entry) };
                ::utimensat (AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            return true;
        }

        case AE_IFREG:
        {
            if (! makeFolders (root, parts, parts.size() - 1, failure))
                return false;
            FileDescriptor fd (::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (! fd.isOpen())
            {
                failure = writeFailure ("couldn't write " + juce::String::fromUTF8 (path.c_str()));
                return false;
            }
            bool ok = writeEntryData (reader, fd.get(), path, failure);
            if (ok && hasTime)
            {
                const struct timespec times[2] = { entryTime (entry), entryTime (entry) };
                ::futimens (fd.get(), times);
            }
            if (! fd.close() && ok)
            {
                failure = writeFailure ("couldn't write " + juce::String::fromUTF8 (path.c_str()));
                ok = false;
            }
            if (! ok)
                ::unlink (path.c_str()); // no partial entry stays behind
            return ok;
        }

        default:
            return true; // devices, fifos and the like have no place in a library
    }
}
} // namespace

UnpackResult unpackArchive (const juce::File& archiveFile, const juce::File& destination, ArchiveLayout layout, EntryCheck check)
{
    if (isLink (destination.getFullPathName().toStdString()))
        return UnpackResult::fail (UnpackFailure::refused, "refused to write through " + destination.getFullPathName());
    if (const auto created = destination.createDirectory(); created.failed())
        return UnpackResult::fail (UnpackFailure::cannotWrite, "couldn't create " + destination.getFullPathName() + ": " + created.getErrorMessage());
    if (! isRealFolder (destination.getFullPathName().toStdString()))
        return UnpackResult::fail (UnpackFailure::refused, "refused to write through " + destination.getFullPathName());

    const ScopedUtf8Locale locale;
    const ArchiveReader owner (archive_read_new());
    archive* reader = owner.get();
    archive_read_support_format_zip_seekable (reader); // the central directory must be there: a cut archive fails
    // A libarchive without the option checks the CRCs all the same, which only costs time.
    if (check == EntryCheck::archiveHashChecked)
        archive_read_set_format_option (reader, "zip", "ignorecrc32", "1");

    // A file that can't be opened as a zip archive (cut before its central directory, or no zip at all) is a damaged download.
    if (archive_read_open_filename (reader, archiveFile.getFullPathName().toRawUTF8(), 1 << 20) != ARCHIVE_OK)
        return UnpackResult::fail (UnpackFailure::damaged,
                                   "couldn't open " + archiveFile.getFullPathName() + ": " + juce::String::fromUTF8 (archive_error_string (reader)));

    const std::string root = destination.getFullPathName().toStdString();
    Failure failure;
    std::vector<FolderTime> folderTimes;
    bool ok = true;

    for (;;)
    {
        if (stopRequested())
        {
            failure = cancelledResult();
            ok = false;
            break;
        }
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header (reader, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
        {
            failure = UnpackResult::fail (UnpackFailure::damaged, "damaged archive: " + juce::String::fromUTF8 (archive_error_string (reader)));
            ok = false;
            break;
        }
        if (! extractEntry (reader, entry, root, layout, failure, folderTimes))
        {
            ok = false;
            break;
        }
    }

    // innermost folders first, so that setting one doesn't disturb another already set
    if (ok)
        for (auto it = folderTimes.rbegin(); it != folderTimes.rend(); ++it)
        {
            const struct timespec times[2] = { it->time, it->time };
            ::utimensat (AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }

    return failure;
}

UnpackResult unpackStaged (const juce::File& archiveFile, const juce::File& folder, ArchiveLayout layout, EntryCheck check)
{
    const juce::File staging (folder.getFullPathName() + workingLayout::unpacking);
    const juce::File volumes (folder.getFullPathName() + workingLayout::volumes);

    // A link in one of these places is not ours: it is neither written through nor removed.
    for (const auto& place : { folder, staging, volumes })
        if (isLink (place.getFullPathName().toStdString()))
            return UnpackResult::fail (UnpackFailure::refused, "refused to write through " + place.getFullPathName());

    staging.deleteRecursively();

    auto result = unpackArchive (archiveFile, staging, layout, check);
    if (result.ok())
    {
        const juce::File stagedVolumes (staging.getFullPathName() + workingLayout::volumes);
        volumes.deleteRecursively();
        if (stagedVolumes.exists() && ! stagedVolumes.moveFileTo (volumes))
        {
            result = UnpackResult::fail (UnpackFailure::cannotWrite, "couldn't move the unpacked files to " + volumes.getFullPathName());
        }
    }

    staging.deleteRecursively();
    return result;
}
