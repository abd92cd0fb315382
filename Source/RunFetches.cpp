// What this run fetches of the catalogue: the rules by which the stages pass entries over, and by which the
// list job, the room check and the release checks count what the stages will fetch.
#include "RunFetches.h"

#include "ServerLayout.h"
#include "WorkingFolderNames.h"

#include "BelowTheWindow.h"

bool mustRebuildAfterInterruption (const RunFetchRules& run, const file5formats& e, bool isPart)
{
    // The group was deleted or taken apart before the kill; its entry may no longer look newer than the library
    // (a server that changed meanwhile), yet without it the group would stay empty.
    const auto& rebuild = run.rebuildAfterInterruption;
    if (rebuild.parkedKind.isEmpty() || e.groupPath != rebuild.parkedGroup)
        return false;
    if (isPart)
        return rebuild.parkedKind == "subfolders" && rebuild.parkedPart == e.partType + e.partIndex;
    return rebuild.parkedKind == "sounds";
}

std::optional<bool> repairFetches (const RunFetchRules& run, const file5formats& e, ReleaseItemKind kind)
{
    if (run.repairItems == nullptr)
        return std::nullopt;
    const auto& folder = run.serverFolders[e.where];
    const auto path = kind == ReleaseItemKind::instrument ? instrumentManifestPath (folder, e)
                      : kind == ReleaseItemKind::part     ? partManifestPath (folder, e)
                                                          : chunkManifestPath (folder, e);
    return run.repairItems->count (path) > 0;
}

juce::File chunkFile (const RunFetchRules& run, const file5formats& e)
{
    return juce::File (workingLayout::groupFolder (run.workingFolder, e.groupPath) + workingLayout::sounds + "/" + e.itemName);
}

bool isPlacedAlready (const RunFetchRules& run, PlacedKind kind, const file5formats& e, bool presentOnDisk)
{
    if (! presentOnDisk)
        return false;
    if (run.placedItems.contains (kind, e))
        return true;
    // A part's files mix with the group's others: only its note tells that it was placed.
    return kind != PlacedKind::part && run.resumingUpdate && run.updateRecord.installation && e.lastChanged <= run.updateRecord.installedFrom;
}

// Entries not newer than the library are passed over (in a repair: those the check didn't name), except the
// one an interrupted update had taken apart.
bool isUpToDate (const RunFetchRules& run, const file5formats& e, bool isPart)
{
    // Placed by this run, or by the interrupted one it continues, from the same release: not the one it had taken apart.
    const bool present = ! mustRebuildAfterInterruption (run, e, isPart)
                         && juce::File (workingLayout::groupFolder (run.workingFolder, e.groupPath)).isDirectory();
    if (isPlacedAlready (run, isPart ? PlacedKind::part : PlacedKind::instrument, e, present))
        return true;
    const auto repair = repairFetches (run, e, isPart ? ReleaseItemKind::part : ReleaseItemKind::instrument);
    return (repair.has_value() ? ! *repair : e.lastChanged <= run.versionOnDisk) && ! mustRebuildAfterInterruption (run, e, isPart);
}

bool isPassedOver (const RunFetchRules& run, const file5formats& e)
{
    // Entries not newer than the library (in a repair: those the check didn't name), Premium data in a Standard
    // run, and chunks the server marks as absent; and what this run, or the interrupted one it continues, placed.
    if ((isPremiumChunkName (e.itemName) && ! run.installPremium) || ! e.partType.contains ("true"))
        return true;
    // Under a release manifest a continued run hashes what it finds in place instead (hashChunkInPlace): a power
    // cut can leave a file whose name and size came through but whose bytes didn't reach the disk.
    if (! run.withManifest && isPlacedAlready (run, PlacedKind::chunk, e, chunkFile (run, e).existsAsFile()))
        return true;
    const auto repair = repairFetches (run, e, ReleaseItemKind::chunk);
    return repair.has_value() ? ! *repair : e.lastChanged <= run.versionOnDisk;
}
