// The items of a run as a person knows them, for the messages and comments that name one.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"

class MainComponent;

/** What the archive being unpacked holds, as a person knows it, with what kind of item it is: "The instrument
    Horn in F", "The part sounds1 of Celli Grand", or the program package. */
juce::String unpackedItemName (MainComponent*);
/** A chunk as a person knows it: "The sound chunk chunk_sopranos_01 of choir/sopranos". */
juce::String chunkItemName (const file5formats& chunk);
