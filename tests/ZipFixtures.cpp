// Writing and damaging the small zip archives of the unpacking and placement tests.
#include "ZipFixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <unistd.h>

namespace vmtest
{
// Builds small zip archives for tests through libarchive and damages them once they are on disk.
// The item makers fill plain ZipItem values, and writeZip turns these into entries in the given
// order, so a test can choose odd names or link targets. The damaging helpers work on the finished
// file: damageEntryData searches it for an entry's contents and flips a byte there, which needs
// entries stored uncompressed. Failures come back as text, -1 or false.
ZipItem zipFile (std::string name, std::string bytes)
{
    return { ZipItem::Kind::file, std::move (name), std::move (bytes), {} };
}

ZipItem zipFolder (std::string name)
{
    return { ZipItem::Kind::folder, std::move (name), {}, {} };
}

ZipItem zipLink (std::string name, std::string target)
{
    return { ZipItem::Kind::symlink, std::move (name), std::move (target), {} };
}

std::string writeZip (const juce::File& zip, const std::vector<ZipItem>& items)
{
    zip.getParentDirectory().createDirectory();
    std::unique_ptr<archive, decltype (&archive_write_free)> writer (archive_write_new(), archive_write_free);
    auto* w = writer.get();
    // Reads the error text from the open archive, so it must run while writer still owns it; each
    // return below builds its string before writer is destroyed.
    auto failure = [w] (const std::string& step)
    {
        const char* text = archive_error_string (w);
        return step + ": " + (text != nullptr ? text : "unknown libarchive error");
    };

    // The format must be set before its options, and || stops at the first failing step, so the
    // message belongs to that step. One byte in the last block means no padding after the zip's
    // end.
    if (archive_write_set_format_zip (w) != ARCHIVE_OK
        || archive_write_set_format_option (w, "zip", "compression", "store") != ARCHIVE_OK
        || archive_write_set_format_option (w, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block (w, 1) != ARCHIVE_OK
        || archive_write_open_filename (w, zip.getFullPathName().toRawUTF8()) != ARCHIVE_OK)
        return failure ("open " + zip.getFullPathName().toStdString());

    for (const auto& item : items)
    {
        std::unique_ptr<archive_entry, decltype (&archive_entry_free)> entry (archive_entry_new(), archive_entry_free);
        auto* e = entry.get();
        archive_entry_set_pathname_utf8 (e, item.name.c_str());
        archive_entry_set_mtime (e, (time_t) item.mtime.value_or (1700000000), 0);

        switch (item.kind)
        {
            case ZipItem::Kind::file:
                archive_entry_set_filetype (e, AE_IFREG);
                archive_entry_set_perm (e, 0644);
                archive_entry_set_size (e, (la_int64_t) item.bytes.size());
                break;
            case ZipItem::Kind::folder:
                archive_entry_set_filetype (e, AE_IFDIR);
                archive_entry_set_perm (e, 0755);
                break;
            case ZipItem::Kind::symlink:
                archive_entry_set_filetype (e, AE_IFLNK);
                archive_entry_set_perm (e, 0777);
                archive_entry_set_symlink_utf8 (e, item.bytes.c_str());
                break;
        }

        if (archive_write_header (w, e) < ARCHIVE_WARN)
            return failure ("header of " + item.name);

        // A link's target has already gone in with its entry; folders and empty files have no data
        // to write.
        if (item.kind == ZipItem::Kind::file && ! item.bytes.empty()
            && archive_write_data (w, item.bytes.data(), item.bytes.size()) != (la_ssize_t) item.bytes.size())
            return failure ("data of " + item.name);
    }

    // Closing writes the zip's central directory, so its failure means an unusable archive.
    if (archive_write_close (w) != ARCHIVE_OK)
        return failure ("close");
    return {};
}

juce::int64 findInFile (const juce::File& file, const std::string& bytes)
{
    juce::MemoryBlock data;
    // An empty search text would otherwise be found at offset 0.
    if (bytes.empty() || ! file.loadFileAsData (data))
        return -1;

    const std::string haystack (static_cast<const char*> (data.getData()), data.getSize());
    const auto at = haystack.find (bytes);
    return at == std::string::npos ? -1 : (juce::int64) at;
}

bool flipByte (const juce::File& file, juce::int64 offset)
{
    juce::MemoryBlock data;
    // The sign is tested before the cast, since -1 as size_t would be a huge offset.
    if (offset < 0 || ! file.loadFileAsData (data) || (size_t) offset >= data.getSize())
        return false;

    data[(size_t) offset] = (char) ~data[(size_t) offset];
    return file.replaceWithData (data.getData(), data.getSize());
}

bool damageEntryData (const juce::File& zip, const std::string& contents)
{
    const auto at = findInFile (zip, contents);
    // Hits the middle: for 10 bytes found at offset 40, the byte at 45 is inverted.
    return at >= 0 && flipByte (zip, at + (juce::int64) contents.size() / 2);
}

bool truncateFile (const juce::File& file, juce::int64 size)
{
    return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) size) == 0;
}
} // namespace vmtest
