// The administrator-password prompt and the privileged removals of the old plug-ins.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

void askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (MainComponent*, juce::String title);
void userHasEnteredLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (int result, MainComponent*);
bool testAdminPassword (MainComponent*);
void removeOldPlugIns (MainComponent*);
int sudoRemoveFolder (MainComponent*, juce::String path, juce::String password);
int sudoRemoveFile (MainComponent*, juce::String path, juce::String password);
