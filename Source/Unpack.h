// Unpacking zip archives with libarchive: checked, staged, and never writing outside the destination.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

struct UnpackResult
{
    bool ok = false;
    bool diskFull = false;
    bool cancelled = false; // the unpacking thread was asked to exit
    juce::String error;
};

/** Unpacks a zip archive into a folder: CRCs checked, no absolute paths, no "..", nothing written
    through a symbolic link, links only to places inside the unpacked tree, the recorded modification
    times kept. A damaged or unsafe archive fails; what it wrote is left for the caller to remove. */
UnpackResult unpackArchive (const juce::File& archive, const juce::File& destination);

/** Unpacks into a staging folder of its own beside the archive's "Volumes" destination and moves
    "Volumes" into the folder only when every entry passed: a damaged archive leaves nothing behind. */
UnpackResult unpackStaged (const juce::File& archive, const juce::File& folder);
