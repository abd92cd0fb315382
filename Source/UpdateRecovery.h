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
};

juce::String formatUpdateRecord (const UpdateRecord&);
/** False for anything that isn't a record or whose values would lead outside their folders. */
bool parseUpdateRecord (const juce::String& text, UpdateRecord& record);
bool readUpdateRecord (const juce::File& folder, UpdateRecord& record);
bool isInterruptedUpdateFolder (const juce::File& folder);

bool writeUpdateRecord (MainComponent*, const juce::String& folder);
/** Records how far an update got; does nothing in a new installation. False when it couldn't be written. */
bool noteUpdateProgress (MainComponent*, const juce::String& stage, const juce::String& parkedGroup = {},
                         const juce::String& parkedKind = {}, const juce::String& archive = {}, const juce::String& parkedPart = {});
/** True for the entry whose group an interrupted update had taken apart: it is fetched again whatever its version. */
bool mustRebuildAfterInterruption (MainComponent*, const file5formats&, bool isPart);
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
