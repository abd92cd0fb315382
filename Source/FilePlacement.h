// Placing unpacked files into the library tree: renames inside the working folder, never through a
// symbolic link the installer didn't make.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"
#include "FolderPaths.h"
#include "InstallationLog.h"

/** What placing an unpacked archive reads: the working folder, the catalogue entry whose archive it was (an
    instrument or a big instrument's part) and whether the run repairs the library. The driver makes it
    (instrumentPlacement, partPlacement in LayerInputs.h) for the entry at its turn. */
struct Placement
{
    juce::String workingFolder;
    file5formats entry;
    bool repair = false; // a part's folders that are there take its files one by one, replacing theirs
};

bool moveByRule (const juce::File& source, const juce::File& destination);
/** One rename that never replaces what stands at the destination (a file, a link, an empty folder): false then. */
bool renameWithoutReplacing (const juce::File& source, const juce::File& destination);
/** Writes text whole under the target's in-progress name (workingLayout::inProgressFile), then renames it over
    the target: a kill leaves the old file or the new one, and at most the in-progress name beside it, which the
    next run removes. */
bool replaceWithWholeText (const juce::File& target, const juce::String& text);
/** Each placement fails when something that arrived stays where it is (a locked file or folder in the way, say),
    naming it; the caller ends the run, since fetching the archive again doesn't mend that. */
juce::Result placeMainPackage (const juce::String& workingFolder);
bool movetoInstrumentFolder (const Placement&, InstallationLog&, const juce::String& subfolderName);
juce::Result placeInstrument (const Placement&, InstallationLog&);
juce::Result placeBigInstrumentPart (const Placement&);
juce::Result movetoAllFiles (const Placement&);
/** The message that names an item the installer couldn't move or delete, and how the user frees it. */
juce::String lockedItemMessage (const juce::String& action, const juce::File& item);
/** The message for a folder the installer couldn't create: "Error: couldn't create directory " + the folder, then how
    the user frees it. */
juce::String folderNotCreatedMessage (const juce::File& folder);
/** The first file or folder left in a folder whose deletion failed (the folder itself if it is empty). */
juce::File firstItemLeftIn (const juce::File& folder);

/** A symbolic link where the installer is about to put something of its own was made by the user:
    it is renamed to a free name beside it ("download (a link velMarineInstaller set aside)"), and
    neither followed nor removed. True when no link is in the way any more. */
bool setAsideUsersLink (InstallationLog&, const juce::File& path);
