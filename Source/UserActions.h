// The install and update buttons, the folder checks, the free-space warning and the maintainer mode.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

/** The three server folder names, as every click on a main button sets them. */
void setServerFolders (MainComponent*);
bool checkIsVelMarine2Folder (juce::File folder);
void startInstallationInFolder (MainComponent*, const juce::File& chosenFolder);
void startUpdateOfFolder (MainComponent*, const juce::File& chosenFolder);
juce::String freeSpaceWarningTitle (const juce::File& chosenFolder, juce::int64 requiredBytes);
juce::String freeSpaceWarningMessage (juce::int64 freeBytes);
void setUpMaintainerMode (MainComponent*);
