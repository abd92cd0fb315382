// What the window shows during a run: its progress lines, messages and overlay, and the main choices' reveal.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

void showComment (MainComponent*, juce::String text);
void makeMainWindowElementsVisible (MainComponent*);
/** Hides the main choices, as the first click on one of them does: each run offers one action. */
void hideMainChoices (MainComponent*);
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
/** A run that ended reads no more maintainer values: its report takes the place of their fields. */
void hideMaintainerFields (MainComponent*);
/** Sets the label's bounds and shows the text wrapped to its width, in the largest font up to largestFontHeight
    whose lines all fit the label's height (the smallest readable one when none does); returns that font. */
juce::Font showTextFittedInLabel (juce::Label&, const juce::String& text, juce::Rectangle<int> bounds, float largestFontHeight);
juce::Font runEndMessageFont();
juce::Rectangle<int> runEndMessageBounds();
