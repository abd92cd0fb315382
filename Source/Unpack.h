// Unpacking zip archives with libarchive: checked, staged, and never writing outside the destination.
#pragma once

#include <juce_core/juce_core.h>

/** Why an unpacking failed: the driver fetches a damaged archive again, ends the run for a full disk,
    and says nothing for a cancelled one (the installer is quitting). */
enum class UnpackFailure
{
    none,
    damaged,     // a bad CRC, a cut archive, an unsafe name or link: the download is worth fetching again
    refused,     // a symbolic link of the user's stands where the files would go
    cannotWrite, // the disk refused a write for another reason than space
    diskFull,
    cancelled // the unpacking thread was asked to exit
};

struct UnpackResult
{
    UnpackFailure failure = UnpackFailure::none;
    juce::String message; // what failed, for the log; empty on success

    bool ok() const noexcept { return failure == UnpackFailure::none; }
    static UnpackResult fail (UnpackFailure kind, const juce::String& why) { return { kind, why }; }
};

/** Which folders of an archive are placed on their own, each to a different place in the library: a
    link must stay inside the folder it is placed with, and can't be such a folder or lie above one. */
enum class ArchiveLayout
{
    plain,       // the unpacked tree as a whole
    mainPackage, // "velMarine2Arm64/<item>" and "velMarine2Arm64/data/<item>"
    instrument,  // "Volumes/c/<name>/<subfolder>"; the rest of "Volumes" is deleted
    part         // "Volumes/c/<type><index>"; the rest of "Volumes" is deleted
};

/** What vouches for the bytes of an archive's entries. An archive whose SHA-256 matched the release manifest
    was checked over every byte the entries' CRCs cover, so reading them again would only spend a core. */
enum class EntryCheck
{
    crc,
    archiveHashChecked
};

/** Unpacks a zip archive into a folder: CRCs checked (unless the archive's hash was), no absolute paths, no "..", nothing written
    through a symbolic link, links only to places inside the folder they are placed with, the recorded
    modification times kept. A damaged or unsafe archive fails; what it wrote is left for the caller
    to remove. A destination that is a symbolic link is refused. */
UnpackResult unpackArchive (const juce::File& archive, const juce::File& destination, ArchiveLayout layout = ArchiveLayout::plain,
                            EntryCheck check = EntryCheck::crc);

/** Unpacks into a staging folder of its own beside the archive's "Volumes" destination and moves
    "Volumes" into the folder only when every entry passed: a damaged archive leaves nothing behind.
    A folder, staging folder or "Volumes" that is a symbolic link is refused, never followed or removed. */
UnpackResult unpackStaged (const juce::File& archive, const juce::File& folder, ArchiveLayout layout = ArchiveLayout::plain,
                           EntryCheck check = EntryCheck::crc);
