// Deterministic zip archives (entries in the caller's order, fixed times and modes) and the content
// hashes that name what the publisher writes.
#include "Publish.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

namespace publish
{
namespace
{
// 2024-01-01 00:00:00 UTC on every entry: the same folder gives the same bytes, whenever it is published.
constexpr time_t fixedTime = 1704067200;

struct ArchiveCloser
{
    void operator() (archive* a) const { archive_write_free (a); }
};

struct EntryCloser
{
    void operator() (archive_entry* e) const { archive_entry_free (e); }
};

bool isExecutable (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}
} // namespace

juce::Result writeDeterministicZip (const juce::File& target, const std::vector<ArchiveEntry>& entries, bool deflate)
{
    std::unique_ptr<archive, ArchiveCloser> zip (archive_write_new());
    const auto fail = [&] (const juce::String& what)
    {
        const char* text = archive_error_string (zip.get());
        return juce::Result::fail ("can't write " + target.getFullPathName() + ": " + what + (text != nullptr ? juce::String (": ") + text : ""));
    };

    // Sound data doesn't shrink, so only the main package is deflated; names carry the UTF-8 flag.
    if (archive_write_set_format_zip (zip.get()) != ARCHIVE_OK
        || archive_write_set_format_option (zip.get(), "zip", "compression", deflate ? "deflate" : "store") != ARCHIVE_OK
        || archive_write_set_format_option (zip.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block (zip.get(), 1) != ARCHIVE_OK
        || archive_write_open_filename (zip.get(), target.getFullPathName().toRawUTF8()) != ARCHIVE_OK)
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
            continue;

        juce::FileInputStream in (e.source);
        if (! in.openedOk())
            return juce::Result::fail ("can't read " + e.source.getFullPathName());
        juce::int64 total = 0;
        for (;;)
        {
            const int got = in.read (buffer.get(), 1 << 20);
            if (got <= 0)
                break;
            if (archive_write_data (zip.get(), buffer.get(), (size_t) got) != (la_ssize_t) got)
                return fail (e.path);
            total += got;
        }
        if (total != e.source.getSize())
            return juce::Result::fail ("changed while it was read: " + e.source.getFullPathName());
    }
    if (archive_write_close (zip.get()) != ARCHIVE_OK)
        return fail ("close");
    return juce::Result::ok();
}

namespace
{
constexpr int hashCharacters = 16;
}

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

juce::String hashInName (const juce::String& webName)
{
    const auto hash = webName.fromLastOccurrenceOf ("-", false, false);
    return hash.length() == hashCharacters && hash.containsOnly ("0123456789abcdef") ? hash : juce::String();
}
} // namespace publish
