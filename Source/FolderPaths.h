// The paths a run goes down, looked at without following a link: what stands at a name, a link of the user's on
// the way, and a folder made below another without going through one.
#pragma once

#include <juce_core/juce_core.h>

/** What stands at a path, looked at without following a link. */
enum class PathKind
{
    none,
    file,
    folder,
    link
};
PathKind kindOfPath (const juce::File&);

/** The first symbolic link on the way from below base down to path, path included; only what exists
    is looked at. Empty when there is none; also empty when path is base itself. A path that isn't
    below base gives the path. */
juce::String linkOnTheWay (const juce::File& base, const juce::File& path);

/** Creates a folder and the folders above it up to base, never going through a symbolic link. */
bool createFolderBelow (const juce::File& base, const juce::File& folder);
