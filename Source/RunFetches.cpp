// What this run fetches of the catalogue: the rules by which the stages pass entries over, and by which the
// list job, the room check and the release checks count what the stages will fetch.
#include "RunFetches.h"

#include "MainComponent.h"
#include "FilePlacement.h"
#include "UpdateRecovery.h"
#include "WorkingFolderNames.h"

bool mustRebuildAfterInterruption (MainComponent* mc, const file5formats& e, bool isPart)
{
    // The group was deleted or taken apart before the kill; its entry may no longer look newer than the library
    // (a server that changed meanwhile), yet without it the group would stay empty.
    const auto& rebuild = mc->rebuildAfterInterruption;
    if (rebuild.parkedKind.isEmpty() || e.groupPath != rebuild.parkedGroup)
        return false;
    if (isPart)
        return rebuild.parkedKind == "subfolders" && rebuild.parkedPart == e.partType + e.partIndex;
    return rebuild.parkedKind == "sounds";
}

std::optional<bool> repairFetches (MainComponent* mc, const file5formats& e, ReleaseItemKind kind)
{
    if (mc->repairItems == nullptr)
        return std::nullopt;
    const auto& folder = mc->serverFolders[e.where];
    const auto path = kind == ReleaseItemKind::instrument ? instrumentManifestPath (folder, e)
                      : kind == ReleaseItemKind::part     ? partManifestPath (folder, e)
                                                          : chunkManifestPath (folder, e);
    return mc->repairItems->count (path) > 0;
}

juce::File chunkFile (MainComponent* mc, const file5formats& e)
{
    return juce::File (workingLayout::groupFolder (mc->workingFolder, e.groupPath) + workingLayout::sounds + "/" + e.itemName);
}

// Entries not newer than the library are passed over (in a repair: those the check didn't name), except the
// one an interrupted update had taken apart.
bool isUpToDate (MainComponent* mc, const file5formats& e, bool isPart)
{
    // Placed by this run, or by the interrupted one it continues, from the same release: not the one it had taken apart.
    const bool present = ! mustRebuildAfterInterruption (mc, e, isPart)
                         && juce::File (workingLayout::groupFolder (mc->workingFolder, e.groupPath)).isDirectory();
    if (isPlacedAlready (mc, isPart ? PlacedKind::part : PlacedKind::instrument, e, present))
        return true;
    const auto repair = repairFetches (mc, e, isPart ? ReleaseItemKind::part : ReleaseItemKind::instrument);
    return (repair.has_value() ? ! *repair : e.lastChanged <= mc->versionOnDisk) && ! mustRebuildAfterInterruption (mc, e, isPart);
}

bool isPassedOver (MainComponent* mc, const file5formats& e)
{
    // Entries not newer than the library (in a repair: those the check didn't name), Premium data in a Standard
    // run, and chunks the server marks as absent; and what this run, or the interrupted one it continues, placed.
    if ((isPremiumChunkName (e.itemName) && ! mc->installPremium) || ! e.partType.contains ("true"))
        return true;
    // Under a release manifest a continued run hashes what it finds in place instead (hashChunkInPlace): a power
    // cut can leave a file whose name and size came through but whose bytes didn't reach the disk.
    if (mc->releaseManifest == nullptr && isPlacedAlready (mc, PlacedKind::chunk, e, chunkFile (mc, e).existsAsFile()))
        return true;
    const auto repair = repairFetches (mc, e, ReleaseItemKind::chunk);
    return repair.has_value() ? ! *repair : e.lastChanged <= mc->versionOnDisk;
}

bool isEntryUpToDate (MainComponent* mc, const file5formats& e, bool isPart)
{
    return isUpToDate (mc, e, isPart);
}

bool isChunkPassedOver (MainComponent* mc, const file5formats& e)
{
    return isPassedOver (mc, e);
}
