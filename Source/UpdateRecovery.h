// Keeping an update recoverable: the record of the run inside the library, the held program items,
// and the way back after a failed start or an interruption.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"
#include "PlacedItems.h"
#include "UpdateRecord.h"

class MainComponent;

bool writeUpdateRecord (MainComponent*, const juce::String& folder);
/** A new installation's record, written into its working folder before anything else goes there; false when
    the folder couldn't be made or the record written (the list job then says why). */
bool startInstallationRecord (MainComponent*);
/** The old plug-ins are gone: a continuation won't ask for the password again. */
void notePlugInsRemoved (MainComponent*);
/** The file of what the run placed, read into placedItems (nothing in a fresh run). */
void loadPlacedItems (MainComponent*);
/** Records how far a run got; does nothing in a run that keeps no record. False when it couldn't be written. */
bool noteUpdateProgress (MainComponent*, const juce::String& stage, const juce::String& parkedGroup = {},
                         const juce::String& parkedKind = {}, const juce::String& archive = {}, const juce::String& parkedPart = {});
/** Whether an entry's item, found on the disk (presentOnDisk), was placed whole by this run or by the interrupted
    one it continues, and from the release now offered: then it is not fetched again. A continued installation
    trusts what stands at an item's name (only whole, checked items ever get it) for entries no newer than its
    first release; anything else must have been noted as placed. */
bool isPlacedAlready (MainComponent*, PlacedKind, const file5formats&, bool presentOnDisk);
/** Moves the old program items into a holding folder inside the working folder; true when none is left. */
bool holdOldProgramItems (MainComponent*);
bool putHeldProgramItemsBack (MainComponent*);
/** Once the new main package is in place the held items go; runs on the background thread. */
void releaseHeldProgramItems (MainComponent*);
/** After a failed list job: the library goes back under its own name exactly as it was. */
bool restoreLibraryAfterFailedStart (MainComponent*);
/** Sets aside every symbolic link standing at a name the installer uses at the top of the working
    folder while it works; false when one couldn't be moved. */
bool setAsideUsersLinks (MainComponent*);
/** Puts an interrupted update's working folder in order; fails with why it can't go on. */
juce::Result prepareResumedUpdate (MainComponent*, const UpdateRecord&);
