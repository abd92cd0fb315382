// A group's files that aren't the release's, while a repair rebuilds the group: the old group moves aside in
// one rename, the new files are placed, and whatever of the old group the release didn't replace comes back.
#pragma once

#include <juce_core/juce_core.h>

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

/** Once the group's new files are placed: each kept item whose name is free in the group comes back; a kept
    file under a name the release placed a file at was the old copy, and goes. A kept item that meets a
    different kind of item (a folder where the release placed a file) stays kept and is named in the result. */
juce::Result bringKeptFilesBack (const juce::String& working, const juce::String& groupPath);

/** At the end of a run: every group's kept files go back, as above; the kept folder goes once it is empty. */
juce::Result bringAllKeptFilesBack (const juce::String& working);
