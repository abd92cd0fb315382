// A finished chunk against the release manifest, by the hash its download took as it streamed, or for a
// resumed transfer's file on a hashing thread of its own, so the message thread never reads it.
#pragma once

#include "FileHashes.h"
#include "InstallationLog.h"
#include "ReleaseManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

enum class ContentCheck
{
    passed,
    pending, // the chunk is being hashed: its thread wakes the driver
    damaged  // deleted; fetch it again from zero unless the run has ended
};

/** What a finished chunk is checked by: the manifest and the chunk's path in it, the file its transfer wrote, and
    the hash that transfer's task took as it wrote it (none without a task). */
struct ChunkToCheck
{
    const ReleaseManifest& manifest;
    juce::String manifestPath;
    juce::File target;
    StreamedDigest streamed;
};

/** Its size at once, then the streamed hash where it still covers the file; otherwise the file is hashed whole on
    the chunk's own FileHashJob (hash, made with whenHashed, and counted in hashedWhole) and the check is pending
    until that is done. A chunk that doesn't match is logged and deleted: damaged. */
ContentCheck checkChunkAgainstManifest (const ChunkToCheck&, std::unique_ptr<FileHashJob>& hash, const std::function<void()>& whenHashed,
                                        std::atomic<int>& hashedWhole, InstallationLog&);
