// A group's files that aren't the release's, while a repair or an update rebuilds the group: the old group
// moves aside in one rename, the new files are placed, and whatever of the old group is the user's comes back.
#pragma once

#include "LibraryContents.h"

#include <juce_core/juce_core.h>

#include <memory>

/** When joinFolders meets a file of the same name on both sides: whose stays. */
enum class OnClash
{
    destinationStays, // the source's file was the old copy: it is deleted (a link on either side counts as a file)
    sourceReplaces    // the source's file is the new one: it takes the place of a file, never of a link
};

/** Moves a folder's items into another where their names are free, a folder into a folder of the same name
    item by item; a file meeting a file of the same name is settled by clash. The source folder goes once
    empty. Names what stayed in the source; nothing is gone through a link. */
juce::StringArray joinFolders (const juce::File& source, const juce::File& destination, OnClash clash = OnClash::destinationStays);

/** Where the old content of a group waits while the group is rebuilt. */
juce::File keptGroupFolder (const juce::String& working, const juce::String& groupPath);

/** At a group's rebuild: its content joins its kept folder instead of being deleted (the group is gone after).
    Content a killed run had already brought back joins the kept folder again; what stood in the group under a
    name the kept folder already holds was placed by that run, and goes. */
juce::Result keepGroupAside (const juce::String& working, const juce::String& groupPath);

/** The two releases an update goes between, by their library contents (either may be null: not known). */
struct ReleaseChange
{
    const LibraryContents* installed = nullptr;
    const LibraryContents* next = nullptr;

    /** A file the installed release placed at this library path and the next one doesn't: the release's,
        not the user's. Without both contents no file is told to be the release's. */
    bool isDroppedFile (const juce::String& libraryPath) const;
};

/** Once the group's new files are placed: each kept item whose name is free in the group comes back; a kept
    file under a name the release placed a file at was the old copy, and goes, and so does a file the change
    drops. A kept item that meets a different kind of item (a folder where the release placed a file) stays
    kept and is named in the result. */
juce::Result bringKeptFilesBack (const juce::String& working, const juce::String& groupPath, const ReleaseChange& change = {});

/** At the end of a run: every group's kept files go back, as above; the kept folder goes once it is empty.
    With stayed, the items that stay kept, by their paths in the kept folder. */
juce::Result bringAllKeptFilesBack (const juce::String& working, const ReleaseChange& change = {}, juce::StringArray* stayed = nullptr);

/** The installed release's library contents, as the library keeps them: null without a readable copy for
    this version. */
std::shared_ptr<const LibraryContents> readInstalledContents (const juce::String& library, double version);

/** At the end of a run the library keeps its release's contents for the next update; without them (a
    release without contents) an older copy goes, so that it never stands for a release it isn't. */
bool keepInstalledContents (const juce::String& library, const LibraryContents* contents);
