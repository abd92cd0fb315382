// The items of a run as a person knows them: what the item is, not only its name.
#include "ItemNames.h"

#include "MainComponent.h"
#include "WorkingFolderNames.h"

juce::String unpackedItemName (MainComponent* mc)
{
    // what the item is, not only its name: "Horn in F" alone could be an instrument, a part or a chunk
    const auto entry = (size_t) juce::jmax (0, mc->entryIndex);
    if (mc->installPhase == instrumentDownloads && entry < mc->instrumentList.size())
        return "The instrument " + mc->instrumentList[entry].itemName;
    if (mc->installPhase == bigInstrumentDownloads && entry < mc->bigInstrumentList.size())
    {
        const auto& part = mc->bigInstrumentList[entry];
        return "The part " + part.partType + part.partIndex + " of " + part.itemName;
    }
    return "The program package of velMarine (" + mainPackageName.substring (1) + ")";
}

juce::String chunkItemName (const file5formats& chunk)
{
    return "The sound chunk " + chunk.itemName + " of " + chunk.groupPath;
}
