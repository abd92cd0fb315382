// The window's progress lines, messages and overlay.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

void showComment (MainComponent*, juce::String text);
void makeMainWindowElementsVisible (MainComponent*);
void setProgressGeometry (MainComponent*);
void setStepTexts (MainComponent*, const juce::String& s1, const juce::String& s2, const juce::String& s3,
                   const juce::String& s4, int linesDone);
/** Shows the whole run's progress bar and its line under the four progress lines, or hides both where
    the run's size isn't known. */
void showRunProgress (MainComponent*);
void setNoInternetVisible (MainComponent*, bool visible);
/** The same from a background job: the overlay tells the user while the server can't be reached, and widgets
    belong to the message thread. */
void showOverlayFromJob (MainComponent*, bool visible);
/** Ends the run with a message that stays: the timer stops and nothing later replaces the text. */
void endRunWithMessage (MainComponent*, const juce::String& text);
/** The text broken into lines that each fit the width in this font (at blanks or after a '/'). */
juce::String wrapTextToWidth (const juce::String& text, const juce::Font& font, float width);
juce::Font runEndMessageFont();
juce::Rectangle<int> runEndMessageBounds();
