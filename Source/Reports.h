// The reports that end a run well: installed, updated or already up to date.
#pragma once

#include <juce_core/juce_core.h>

#include "RunLog.h"

class MainComponent;

void velMarine_successful (MainComponent*, juce::String message, bool folderMoved, bool showWhatRests);
void velMarine_successfully_installed (MainComponent*);
void velMarine_up_to_date (MainComponent*);
