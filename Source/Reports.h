// The component's installation log and the reports that end a run.
#pragma once

#include <juce_core/juce_core.h>

#include "InstallationLog.h"

class MainComponent;

/** The component's log (mc->installationLog), for the layers that hold the component. */
void writeStringToDisk (MainComponent*, juce::String text);
/** Opens the log in the working folder. */
void openInstallationLog (MainComponent*);
void velMarine_successful (MainComponent*, juce::String message, bool folderMoved, bool showWhatRests);
void velMarine_successfully_installed (MainComponent*);
void velMarine_up_to_date (MainComponent*);
