// An archive a background job was handed, against the release manifest before it is unpacked: by the hash its
// download took as it streamed while that still covers the file, else by reading it whole.
#pragma once

#include "FileHashes.h"
#include "InstallationLog.h"
#include "ReleaseManifest.h"
#include "Unpack.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** How a background job goes on with an archive it was handed. */
enum class ArchiveVerdict
{
    refused,        // deleted, and the job reported failed, as for a damaged archive
    noManifest,     // nothing to check it against: its entries' CRCs are all there is
    matchesManifest // its size and SHA-256 are the release's
};

struct ArchiveCheck
{
    ArchiveVerdict verdict = ArchiveVerdict::refused;
    juce::String why; // refused: what didn't match
};

/** The archive against manifest (none: nothing to check it against) at path, by streamed when it still covers the
    archive, else read whole (counted in hashedWhole). A refused archive is logged and deleted; the job then tells
    the user and reports itself failed. */
ArchiveCheck checkArchiveAgainstManifest (const ReleaseManifest* manifest, const juce::File& archive, const juce::String& path,
                                          const StreamedDigest& streamed, std::atomic<int>& hashedWhole, InstallationLog&);

/** What the unpacking of an archive that passed still has to check of its entries. */
inline EntryCheck entryCheckAfter (ArchiveVerdict verdict)
{
    return verdict == ArchiveVerdict::matchesManifest ? EntryCheck::archiveHashChecked : EntryCheck::crc;
}
