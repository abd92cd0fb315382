// The component's installation log, for the files that hold the component; the log itself is InstallationLog.h.
#pragma once

#include <juce_core/juce_core.h>

#include "InstallationLog.h"

class MainComponent;

/** The component's log (mc->installationLog), for the layers that hold the component. */
void writeStringToDisk (MainComponent*, juce::String text);
/** Opens the log in the working folder. */
void openInstallationLog (MainComponent*);
