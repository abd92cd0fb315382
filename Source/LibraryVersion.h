// The library on the disk: whether a folder is one, and its version, read from the library's own version file.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

/** Sets versionOnDisk from the library in libraryFolder. */
void determineVelMarineVersionOnDisk (MainComponent*);
/** Whether the folder holds a velMarine2 library: its program folders and its data are there. */
bool checkIsVelMarine2Folder (juce::File folder);
