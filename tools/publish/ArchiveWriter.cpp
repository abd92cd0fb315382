// Deterministic zip archives (entries in the caller's order, fixed times and modes) and the content
// hashes that name what the publisher writes.
#include "Publish.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>

namespace publish
{
namespace
{
// 2024-01-01 00:00:00 UTC on every entry: the same folder gives the same bytes, whenever it is published.
constexpr time_t fixedTime = 1704067200;

// archive_write_free also closes an archive that is still open, so an early return can still send
// bytes through writeOutput.
struct ArchiveCloser
{
    void operator() (archive* a) const { archive_write_free (a); }
};

struct EntryCloser
{
    void operator() (archive_entry* e) const { archive_entry_free (e); }
};

// The archive's file, and the hash and size of every byte written to it.
struct ArchiveOutput
{
    int fd = -1;
    Sha256Stream hash;
    juce::int64 size = 0;
    bool failed = false;
    ~ArchiveOutput()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

struct SourceFile
{
    int fd = -1;
    ~SourceFile()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

// Hands one piece from libarchive to the file. write may take less than it was given, so the loop
// goes on from where it stopped: of 1000 bytes with 600 taken, the next call gets the last 400. An
// interrupted call is repeated; any other error, or no progress, ends with -1.
la_ssize_t writeOutput (archive* a, void* client, const void* data, size_t length)
{
    auto& out = *static_cast<ArchiveOutput*> (client);
    for (auto *p = static_cast<const char*> (data), *end = p + length; p < end;)
    {
        const auto done = ::write (out.fd, p, (size_t) (end - p));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            out.failed = true;
            archive_set_error (a, errno, "%s", std::strerror (errno));
            return -1;
        }
        p += done;
    }
    // Added once the whole piece is in the file, so the archive needn't be read back for its hash.
    out.hash.add (data, length);
    out.size += (juce::int64) length;
    return (la_ssize_t) length;
}

// Follows links and looks at the owner's bit alone; a file that can't be examined counts as not
// executable.
bool isExecutable (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}
} // namespace

juce::Result writeDeterministicZip (const juce::File& target, const std::vector<ArchiveEntry>& entries, bool deflate,
                                    WrittenArchive& written)
{
    written = {};
    ArchiveOutput output;
    output.fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output.fd < 0)
        return juce::Result::fail ("can't write " + target.getFullPathName() + ": " + juce::String (std::strerror (errno)));
    std::unique_ptr<archive, ArchiveCloser> zip (archive_write_new());
    const auto fail = [&] (const juce::String& what)
    {
        const char* text = archive_error_string (zip.get());
        return juce::Result::fail ("can't write " + target.getFullPathName() + ": " + what + (text != nullptr ? juce::String (": ") + text : ""));
    };

    // Sound data doesn't shrink, so only the main package is deflated; names carry the UTF-8 flag. Unblocked
    // output hands each piece on as it comes, so a megabyte read is a megabyte written and hashed.
    if (archive_write_set_format_zip (zip.get()) != ARCHIVE_OK
        || archive_write_set_format_option (zip.get(), "zip", "compression", deflate ? "deflate" : "store") != ARCHIVE_OK
        || archive_write_set_format_option (zip.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK
        || archive_write_set_bytes_per_block (zip.get(), 0) != ARCHIVE_OK
        || archive_write_open (zip.get(), &output, nullptr, writeOutput, nullptr) != ARCHIVE_OK)
        return fail ("open");

    juce::HeapBlock<char> buffer (1 << 20);
    for (const auto& e : entries)
    {
        const bool isFolder = e.path.endsWithChar ('/');
        std::unique_ptr<archive_entry, EntryCloser> header (archive_entry_new());
        archive_entry_set_pathname_utf8 (header.get(), e.path.toRawUTF8());
        archive_entry_set_filetype (header.get(), isFolder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm (header.get(), (mode_t) (isFolder || isExecutable (e.source) ? 0755 : 0644));
        archive_entry_set_mtime (header.get(), fixedTime, 0);
        if (! isFolder)
            archive_entry_set_size (header.get(), (la_int64_t) e.source.getSize());
        if (archive_write_header (zip.get(), header.get()) < ARCHIVE_WARN)
            return fail (e.path);
        if (isFolder)
        {
            written.sourceHashes.add ({});
            continue;
        }

        // Only a regular file is read: opening a FIFO would wait for a writer for ever, and a link is not followed.
        SourceFile in { ::open (e.source.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) };
        struct stat info;
        if (in.fd < 0 || ::fstat (in.fd, &info) != 0)
            return juce::Result::fail ("can't read " + e.source.getFullPathName());
        if (! S_ISREG (info.st_mode))
            return juce::Result::fail ("not a file, which can't be published: " + e.source.getFullPathName());
        Sha256Stream sourceHash;
        juce::int64 total = 0;
        ssize_t got = 0;
        while ((got = ::read (in.fd, buffer.get(), 1 << 20)) != 0)
        {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return juce::Result::fail ("can't read " + e.source.getFullPathName() + ": " + juce::String (std::strerror (errno)));
            sourceHash.add (buffer.get(), (size_t) got);
            if (archive_write_data (zip.get(), buffer.get(), (size_t) got) != (la_ssize_t) got)
                return fail (e.path);
            total += got;
        }
        if (total != e.source.getSize())
            return juce::Result::fail ("changed while it was read: " + e.source.getFullPathName());
        const auto hash = sourceHash.finish();
        if (hash.isEmpty())
            return fail ("hashing " + e.path);
        written.sourceHashes.add (hash);
    }
    if (archive_write_close (zip.get()) != ARCHIVE_OK || output.failed)
        return fail ("close");
    written.size = output.size;
    written.sha256 = output.hash.finish();
    if (written.sha256.isEmpty())
        return fail ("hashing");
    return juce::Result::ok();
}

namespace
{
constexpr int hashCharacters = 16;
}

// "Snare (left)" becomes "Snare__left_-" and 16 hash digits. A dash in the readable name turns
// into '_' as well, so the only dash is the one before the hash. The result has at most 48 + 1 +
// 16 = 65 characters.
juce::String hashedName (const juce::String& readableName, const juce::String& sha256Hex)
{
    // Plain ASCII, so that any static server and any cache on the way takes the name as it is.
    juce::String name;
    for (auto p = readableName.getCharPointer(); ! p.isEmpty() && name.length() < 48; ++p)
    {
        const auto c = *p;
        name += (c < 128 && (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_')) ? c : (juce::juce_wchar) '_';
    }
    return (name.isEmpty() ? juce::String ("item") : name) + "-" + sha256Hex.substring (0, hashCharacters);
}

// The reverse of hashedName: what follows the last dash, if it is exactly 16 lowercase hex digits,
// otherwise an empty string, on which publishRelease doesn't reuse the item's server file.
juce::String hashInName (const juce::String& webName)
{
    const auto hash = webName.fromLastOccurrenceOf ("-", false, false);
    return hash.length() == hashCharacters && hash.containsOnly ("0123456789abcdef") ? hash : juce::String();
}
} // namespace publish
