// The ways a run ends before its last file, and the names its messages give the items.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"

class MainComponent;

/** What the user does after a run that stops: continue the update, or start the installation again. */
juce::String howToGoOn (MainComponent*);
void endRunForDiskFull (MainComponent*);
/** Ends the run for something only the user can mend (a link of theirs, a locked item), named in what; an
    update's library goes back under its own name meanwhile, still continuable. */
void endRunForUsersFix (MainComponent*, const juce::String& what);
/** Ends the run with a message when a symbolic link stands on the way from the working folder down to
    path: a link the installer didn't make is never gone through. True when the run ended. */
bool endRunAtUsersLink (MainComponent*, const juce::File& path);
/** After a failed unpacking job: ends the run for a full disk or a third damaged download in a row. */
bool endRunAfterFailedJob (MainComponent*, const juce::String& archiveName);
/** Ends the run for a file that arrived damaged a third time in a row. */
void endRunForDamagedDownload (MainComponent*, const juce::String& what);
