// The items a repair fetches, kept in the library beside the update record so that a continued repair fetches
// the same: written and read back here.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <set>

/** A repair's items, written into the library beside the update record so that a continued repair fetches the
    same: false when the file couldn't be written whole. */
bool writeRepairItems (const juce::String& folder, const std::set<juce::String>& items);
/** The items a repair in this folder was fetching; null when there is no such file or it isn't one (a line that
    isn't a path inside the server's folder, a file too large). */
std::shared_ptr<const std::set<juce::String>> readRepairItems (const juce::String& folder);
