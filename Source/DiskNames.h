// How the library's disk compares names, and the catalogue entries whose folders or files would meet on
// it: macOS's default volumes ignore case and Unicode normalisation, so "Horn2" and "horn2" are one folder.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

struct file5formats;

/** The form under which a case- and normalisation-insensitive disk files a name or relative path:
    decomposed (NFD), case-folded, decomposed again. Equal keys name one item on such a disk. */
juce::String diskNameKey (const juce::String& name);

/** Leaves out every entry whose group folder, compared by diskNameKey, holds or lies in another entry's
    group (rebuilding one would delete or park the other), or is another entry's group spelt otherwise;
    and every chunk whose file is, on the disk, another chunk's file spelt otherwise. note gets a line
    for each entry left out, with the entry and its list (0 instruments, 1 big instruments, 2 chunks). Applied to
    all three lists at once, as their groups share one tree. */
void leaveOutClashingEntries (std::vector<file5formats>& instruments, std::vector<file5formats>& bigInstruments,
                              std::vector<file5formats>& chunks,
                              const std::function<void (const file5formats& entry, int list, const juce::String& text)>& note);
