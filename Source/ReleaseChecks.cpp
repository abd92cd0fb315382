// The driver's side of the release manifest: the run's release files and version, and each finished chunk
// checked by the hash its download took as it streamed (a resumed transfer's on a hashing thread of its own,
// so the message thread never reads a large file); the third damaged copy of a chunk ends the run.
#include "ReleaseChecks.h"

#include "MainComponent.h"

double releaseVersionOfRun (const MainComponent* mc)
{
    if (mc->releaseManifest != nullptr)
        return mc->releaseManifest->version;
    return runReleaseFiles (mc).staged ? mc->versionNew : mc->releaseVersion;
}

ReleaseFilePaths runReleaseFiles (const MainComponent* mc)
{
    return releaseFilePaths (chooseListFolder (mc->serverFolders, mc->serverFolderSwitch), chooseListFolder (mc->serverFolders, mc->releaseFolderSwitch));
}

ContentCheck checkFinishedChunk (MainComponent* mc, TransferInFlight& chunk)
{
    const auto* manifest = mc->releaseManifest.get();
    if (manifest == nullptr)
        return ContentCheck::passed;

    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const ChunkToCheck toCheck { *manifest, chunkManifestPath (mc->serverFolders[e.where], e), chunk.target,
                                 chunk.task != nullptr ? chunk.task->streamedDigest() : StreamedDigest() };
    const auto check = checkChunkAgainstManifest (toCheck, chunk.hash, driverWaker (mc), mc->downloadsHashedWhole, mc->installationLog);
    // each chunk counts its own damaged copies: the others in flight say nothing about it
    if (check == ContentCheck::damaged && ++chunk.damagedCopies >= 3)
        endRunForDamagedDownload (mc, chunkItemName (e));
    return check;
}
