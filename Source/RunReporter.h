// What the layers below the window tell the user, and nothing else of the window: they hold a RunReporter,
// which the window's side implements once (WindowReporter.h).
#pragma once

#include <juce_core/juce_core.h>

class RunReporter
{
public:
    virtual ~RunReporter() = default;

    /** A message in the window's first progress line, the other three emptied (showComment). From any thread: a
        worker's is posted, and one that arrives after the run ended with a message doesn't replace it. */
    virtual void comment (const juce::String& text) = 0;
    /** The "no Internet" overlay shown or hidden, posted to the message thread: for the workers below the driver. */
    virtual void noInternet (bool visible) = 0;
    /** The first progress line's text while the list job works (its notes on a busy server or a release checked
        again); posted to the message thread, and dropped once a run has ended with a message. */
    virtual void stepLine (const juce::String& text) = 0;
    /** A note in a box of its own with an information icon and one button; the flow goes on at once. */
    virtual void note (const juce::String& title, const juce::String& text) = 0;
    /** A warning in a box of its own with a warning icon, always posted to the message thread; the flow goes on. */
    virtual void warning (const juce::String& title, const juce::String& text) = 0;
};
