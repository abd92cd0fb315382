// Small zip archives written with libarchive for the unpacking and placement tests: stored entries of
// chosen names, kinds and bytes, and the helpers that damage such an archive at a known place.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace vmtest
{
/** One entry of a fixture archive. */
struct ZipItem
{
    enum class Kind
    {
        file,
        folder,
        symlink
    };

    Kind kind = Kind::file;
    std::string name;                 // the entry's name exactly as stored, UTF-8
    std::string bytes;                // a file's contents, or a link's target
    std::optional<juce::int64> mtime; // seconds since the epoch; unset, every entry gets the same fixed time
};

ZipItem zipFile (std::string name, std::string bytes);
ZipItem zipFolder (std::string name);
ZipItem zipLink (std::string name, std::string target);

/** Writes the items in order into a new zip (its folder is created): stored (uncompressed) entries with the UTF-8 name flag.
    Returns an empty string when it worked, else libarchive's complaint. */
std::string writeZip (const juce::File& zip, const std::vector<ZipItem>& items);

/** The offset at which bytes first occur in a file, or -1. A stored entry keeps its data unchanged in
    the archive, so unique contents locate the entry's data. */
juce::int64 findInFile (const juce::File& file, const std::string& bytes);

/** Inverts every bit of the byte at an offset; false when the file is shorter. */
bool flipByte (const juce::File& file, juce::int64 offset);

/** Damages the stored data of an entry with these (unique) contents: its CRC no longer matches. */
bool damageEntryData (const juce::File& zip, const std::string& contents);

/** Keeps only the first bytes of a file. */
bool truncateFile (const juce::File& file, juce::int64 size);
} // namespace vmtest
