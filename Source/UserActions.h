// The install, update and check buttons, the folder checks, the free-space warning and the maintainer mode.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

void startInstallationInFolder (MainComponent*, const juce::File& chosenFolder);
void startUpdateOfFolder (MainComponent*, const juce::File& chosenFolder);
/** The copy button: a chooser for a copy of the library the next run takes matching files from. */
void chooseCopySource (MainComponent*);
/** The chooser's answer: a folder to take files from, or none (everything from the server). */
void useCopySource (MainComponent*, const juce::File& copy);
juce::String freeSpaceWarningTitle (const juce::File& chosenFolder, juce::int64 requiredBytes);
juce::String freeSpaceWarningMessage (juce::int64 freeBytes);
void setUpMaintainerMode (MainComponent*);
