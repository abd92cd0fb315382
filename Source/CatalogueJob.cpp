// The list job's reading of the catalogue lists into the component: the run's folder, release and lists
// handed to the reading, with the run's own rule for what it fetches.
#include "CatalogueJob.h"

#include "CatalogueRead.h"
#include "MainComponent.h"
#include "DriverFetches.h"
#include "RunFetches.h"
#include "WindowTexts.h"

bool wouldFetchEntry (MainComponent* mc, const file5formats& e, int list)
{
    return wouldFetchEntry (mc, e, list, mc->releaseManifest != nullptr);
}

bool wouldFetchEntry (MainComponent* mc, const file5formats& e, int list, bool withManifest)
{
    // a repair asks its items by the entry's server folder: one out of range can't be told
    if (mc->repairItems != nullptr && (e.where < 0 || e.where > 2))
        return true;
    return list == 2 ? ! isChunkPassedOver (mc, e, withManifest) : ! isEntryUpToDate (mc, e, list == 1);
}

namespace
{
CatalogueRead catalogueReadOf (MainComponent* mc)
{
    return { mc->workingFolder,
             mc->releaseManifest != nullptr && mc->releaseManifest->isSigned,
             [mc] (const file5formats& e, int list)
             {
                 return wouldFetchEntry (mc, e, list);
             },
             [mc] (const juce::String& text)
             {
                 showComment (mc, text);
             },
             [mc] (const juce::String& why)
             {
                 mc->jobOutcome.noteListProblem (why);
             },
             mc->instrumentList,
             mc->bigInstrumentList,
             mc->chunkList,
             mc->entriesLeftOut,
             mc->catalogueCost,
             mc->pendingLogEntries };
}
} // namespace

bool readFile5formats (MainComponent* mc)
{
    auto read = catalogueReadOf (mc);
    return readInstrumentLists (read);
}

bool readChunkformats (MainComponent* mc)
{
    auto read = catalogueReadOf (mc);
    return readChunkLists (read);
}

void finishCatalogue (MainComponent* mc)
{
    auto read = catalogueReadOf (mc);
    finishCatalogueRead (read);
}
