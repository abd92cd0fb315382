// Keeping an update recoverable: the record of the run inside the library, the held program items,
// and the way back after a failed start or an interruption.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"

class MainComponent;

/** What an update records inside the library before it moves it, so that an interrupted update
    can be continued: the library's name beside the working folder, its edition and version, how far
    the run got, and what the driver had parked at the top of the working folder. */
struct UpdateRecord
{
    juce::String libraryName;
    bool premium = false;
    double versionOnDisk = 0.0;
    juce::String stage;            // "prepare": old program items moving aside; "package": all held, new package not placed; "content": package placed
    juce::String parkedGroup;      // group path whose folders the driver parked at the top, if any
    juce::String parkedKind;       // "sounds" (an instrument) or "subfolders" (a big-instrument part)
    juce::String parkedPart;       // with "subfolders": the part (type and index, "sounds1") whose files were being placed
    juce::String archive;          // file name of an instrument archive at the top of the working folder
    bool heldItemsOriginal = true; // the held program items are the library's own, not those of an interrupted run's new package
    double versionNew = 0.0;       // the library version the run installs (0: a record written before it was noted)
    bool repair = false;           // a repair: a group it rebuilds keeps what isn't the release's, also when the run goes on
    bool installation = false;     // a new installation: no library was there before it (versionOnDisk 0)
    bool pluginsRemoved = false;   // the old plug-ins are gone: a continued installation asks no password
    double installedFrom = 0.0;    // a new installation: the release its first run installed, never raised by a continuation
};

juce::String formatUpdateRecord (const UpdateRecord&);
/** False for anything that isn't a record or whose values would lead outside their folders. */
bool parseUpdateRecord (const juce::String& text, UpdateRecord& record);
bool readUpdateRecord (const juce::File& folder, UpdateRecord& record);
bool isInterruptedUpdateFolder (const juce::File& folder);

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
/** Whether a continued update can go on against this server; fails with why (a release older than the one it was installing). */
juce::Result checkServerForContinuation (const UpdateRecord&, double serverVersion);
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
