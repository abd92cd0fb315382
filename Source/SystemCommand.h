// The command runner: one program with its arguments and standard input, no shell.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

/** Runs a program with its arguments, without a shell, writing standardInput to it; waits for the end.
    Returns the exit status, or -1 when it could not start or was killed by a signal. */
int systemCommand (const juce::String& program, const juce::StringArray& arguments,
                   const juce::String& standardInput = {});
