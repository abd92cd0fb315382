// The driver's side of the layers below it: the inputs it makes for them from the component's fields.
#include "LayerInputs.h"

#include "MainComponent.h"
#include "CatalogueJob.h"
#include "DriverFetches.h"
#include "ReleaseChecks.h"
#include "FilePlacement.h"
#include "ListFetches.h"
#include "RoomOnDisk.h"
#include "RunFetches.h"

namespace
{
// Builds small value structs from the component's fields for the placement, room, release and list
// code, afresh at each call. The two placement makers share one helper and differ only in the list
// they index. Not each input stands by itself: the remainder's items point into the component's
// lists, and the list job's input calls back into the component. So the component must outlive
// both, and the lists must not change while a remainder is in use.
Placement placementOf (const MainComponent* mc, const std::vector<file5formats>& list)
{
    // entryIndex must be a valid index of the list handed in: operator[] checks nothing, and the
    // cast turns -1 into a huge index.
    return { mc->workingFolder, list[(size_t) mc->entryIndex], mc->updateRecord.repair };
}
} // namespace

Placement instrumentPlacement (const MainComponent* mc)
{
    return placementOf (mc, mc->instrumentList);
}

Placement partPlacement (const MainComponent* mc)
{
    return placementOf (mc, mc->bigInstrumentList);
}

RunVolume runVolume (const MainComponent* mc)
{
    return { mc->workingFolder, mc->settings.freeSpaceOverride };
}

RunRemainder runRemainder (MainComponent* mc, RemainderFor what)
{
    RunRemainder rest { runVolume (mc), mc->isUpdate, mc->releaseManifest, mc->libraryContents, {}, maxArchivesAhead + 1 };
    // Returning here leaves items empty, which means "not weighed", not "nothing left to fetch".
    if (rest.manifest == nullptr || (what == RemainderFor::room && ! canWeighRoom (rest)))
        return rest;
    const bool withMainPackage = what == RemainderFor::runSize;
    // placed once the instruments' turn has come, or by the interrupted run of the same release
    if (withMainPackage || (! mc->keepPlacedMainPackage && mc->installPhase < instrumentDownloads))
        rest.items.push_back ({ mainPackageManifestPath (chooseListFolder (mc->serverFolders, mc->serverFolderSwitch)), true, PlacedKind::instrument, nullptr });
    // The third argument tells isEntryUpToDate which list the entry is from: false here, true for
    // the big instruments.
    for (const auto& e : mc->instrumentList)
        if (! isEntryUpToDate (mc, e, false))
            rest.items.push_back ({ instrumentManifestPath (mc->serverFolders[e.where], e), true, PlacedKind::instrument, &e });
    for (const auto& e : mc->bigInstrumentList)
        if (! isEntryUpToDate (mc, e, true))
            rest.items.push_back ({ partManifestPath (mc->serverFolders[e.where], e), true, PlacedKind::part, &e });
    for (const auto& e : mc->chunkList)
        if (! isChunkPassedOver (mc, e))
            rest.items.push_back ({ chunkManifestPath (mc->serverFolders[e.where], e), false, PlacedKind::chunk, &e });
    return rest;
}

ReleaseSource releaseSource (const MainComponent* mc)
{
    return { mc->downloadServerBaseUrl, mc->releaseFolderSwitch, mc->settings.releasePublicKey, mc->releaseVersion,
             mc->settings.stallSeconds, mc->settings.connectTimeoutSeconds };
}

ListServer listServer (const MainComponent* mc)
{
    return { mc->downloadServerBaseUrl, chooseListFolder (mc->serverFolders, mc->serverFolderSwitch), mc->settings };
}

ListJobInput listJobInput (MainComponent* mc)
{
    return { mc->workingFolder,
             listServer (mc),
             runReleaseFiles (mc),
             mc->releaseVersion,
             mc->versionOnDisk,
             mc->isUpdate,
             mc->resumingUpdate,
             [mc] (const file5formats& e, int list, bool withManifest)
             {
                 // Evaluated when the list job asks, so the answer follows the component's state
                 // at that moment, not at the time the input was made.
                 return wouldFetchEntry (mc, e, list, withManifest);
             } };
}
