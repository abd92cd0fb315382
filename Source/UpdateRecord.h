// The record an update or a new installation keeps inside its folder, so that an interrupted run can be
// continued: its fields and its text, written and read back in one place.
#pragma once

#include <juce_core/juce_core.h>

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
/** Whether a continued update can go on against this server; fails with why (a release older than the one it was installing). */
juce::Result checkServerForContinuation (const UpdateRecord&, double serverVersion);
