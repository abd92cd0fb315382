// The run's rules for what it fetches, asked of the component: its fields handed to RunFetches at each call.
#include "DriverFetches.h"

#include "MainComponent.h"

RunFetchRules runFetchRules (const MainComponent* mc)
{
    // The values are matched by position, so their order has to follow RunFetchRules. repairItems
    // goes in as a bare pointer that the component still owns, so a result must not be kept past a
    // change of that field.
    return { mc->workingFolder,
             mc->serverFolders,
             mc->versionOnDisk,
             mc->installPremium,
             mc->releaseManifest != nullptr,
             mc->repairItems.get(),
             mc->rebuildAfterInterruption,
             mc->placedItems,
             mc->resumingUpdate,
             mc->updateRecord };
}

bool mustRebuildAfterInterruption (MainComponent* mc, const file5formats& e, bool isPart)
{
    // The first argument's type picks the overload that takes rules; passing mc here would call
    // this function again without end.
    return mustRebuildAfterInterruption (runFetchRules (mc), e, isPart);
}

std::optional<bool> repairFetches (MainComponent* mc, const file5formats& e, ReleaseItemKind kind)
{
    return repairFetches (runFetchRules (mc), e, kind);
}

juce::File chunkFile (MainComponent* mc, const file5formats& e)
{
    return chunkFile (runFetchRules (mc), e);
}

bool isUpToDate (MainComponent* mc, const file5formats& e, bool isPart)
{
    return isUpToDate (runFetchRules (mc), e, isPart);
}

bool isPassedOver (MainComponent* mc, const file5formats& e)
{
    return isPassedOver (runFetchRules (mc), e);
}

bool isEntryUpToDate (MainComponent* mc, const file5formats& e, bool isPart)
{
    return isUpToDate (mc, e, isPart);
}

bool isChunkPassedOver (MainComponent* mc, const file5formats& e)
{
    return isPassedOver (mc, e);
}

bool isChunkPassedOver (MainComponent* mc, const file5formats& e, bool withManifest)
{
    // A local set of rules, so the change below ends with this call and the component's own
    // manifest stays as it was.
    auto rules = runFetchRules (mc);
    rules.withManifest = withManifest;
    // Handing on mc instead would build the rules afresh and lose withManifest.
    return isPassedOver (rules, e);
}
