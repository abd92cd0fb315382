// Placing unpacked files into the library tree: renames inside the working folder, never through a
// symbolic link the installer didn't make.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

bool moveByRule (const juce::File& source, const juce::File& destination);
void placeMainPackage (MainComponent*);
void movetoInstrumentFolder (MainComponent*, const juce::String& subfolderName);
void placeInstrument (MainComponent*);
void placeBigInstrumentPart (MainComponent*);
void movetoAllFiles (MainComponent*);
extern const char* const bigInstrumentSubfolders[8];

/** The first symbolic link on the way from below base down to path, path included; only what exists
    is looked at. Empty when there is none; also empty when path is base itself. A path that isn't
    below base gives the path. */
juce::String linkOnTheWay (const juce::File& base, const juce::File& path);

/** Creates a folder and the folders above it up to base, never going through a symbolic link. */
bool createFolderBelow (const juce::File& base, const juce::File& folder);

/** A symbolic link where the installer is about to put something of its own was made by the user:
    it is renamed to a free name beside it ("download (a link velMarineInstaller set aside)"), and
    neither followed nor removed. True when no link is in the way any more. */
bool setAsideUsersLink (MainComponent*, const juce::File& path);
