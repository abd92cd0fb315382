// Placing unpacked files into the library tree: renames inside the working folder.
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
