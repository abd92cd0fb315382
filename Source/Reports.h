// The installation log and the reports that end a run.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

void writeStringToDisk (MainComponent*, juce::String text);
void openInstallationLog (MainComponent*);
void velMarine_successful (MainComponent*, juce::String message, bool folderMoved, bool showWhatRests);
void velMarine_successfully_installed (MainComponent*);
void velMarine_up_to_date (MainComponent*);
