// The catalogue: the record of one list entry, the eighteen list files, how their lines and numbers
// are read, and the checks that keep every value inside its own folder.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

class MainComponent;

/** One entry of the instrument, big-instrument or chunk list. */
struct file5formats
{
    juce::String urlBase, groupPath, itemName, webName, partIndex, partType;
    int where = 0;
    double lastChanged = 2.0;
};

/** Splits a list file into its lines: LF, CR, CR LF and NUL end a line; a final terminator adds no line. */
juce::StringArray splitListLines (const juce::MemoryBlock& bytes);

/** The tokens of a chunk web line: each blank, tab, CR or LF ends a token; quoted stretches stay whole. */
juce::StringArray splitWebLineTokens (const juce::String& line);

/** The numbers of the list files: after leading blanks, an optional sign (a minus only, for an
    integer) and digits, a decimal number also with a point and an exponent; the rest of the line
    is ignored and a line without a leading number reads as 0. False for a value that doesn't fit:
    an int that overflows, a number that isn't finite. */
bool readListInteger (const juce::String& line, int& value);
bool readListNumber (const juce::String& line, double& value);

/** A relative path that stays inside the folder it is appended to: not absolute, and no empty,
    "." or ".." component (with "/" or "\" as separators). */
bool isSafeRelativePath (const juce::String& path);

/** One component of a path: not empty, not "." or "..", no separator. */
bool isSafePathComponent (const juce::String& name);

/** The chunk list's own base address: https, or http on a loopback host, with an optional path of
    safe components; no query, fragment or user part. Empty when it is good, else the reason. */
juce::String checkChunkBaseUrl (const juce::String& url);

/** Why an entry can't be used ("" when it can): unsafe path values or a server folder index out of range. */
juce::String entryRejection (const file5formats& entry, bool isChunk, bool isPart = false);

/** The list files in the order they are fetched: twelve for the instruments and big instruments, six for the chunks. */
extern const char* const instrumentListFileNames[12];
extern const char* const chunkListFileNames[6];

/** A number as the list readers read it back exactly: the shortest decimal text that gives the same double. */
juce::String formatListNumber (double value);

/** The chunk web line for an address prefix and a server name (split again by splitWebLineTokens). */
juce::String chunkWebLine (const juce::String& urlBase, const juce::String& webName);

/** The eighteen list files for the three lists, file name (with its leading slash) -> contents; what
    readFile5formats and readChunkformats read back as the same entries. */
std::map<juce::String, juce::String> catalogueListTexts (const std::vector<file5formats>& instruments,
                                                         const std::vector<file5formats>& parts,
                                                         const std::vector<file5formats>& chunks);

/** Reads the eighteen list files of a folder into the three lists as the installer does, without a
    component; fails naming a missing file, a column longer or shorter than its paths file, or an entry
    the installer would leave out. */
juce::Result readCatalogueFolder (const juce::File& folder, std::vector<file5formats>& instruments,
                                  std::vector<file5formats>& parts, std::vector<file5formats>& chunks);

bool readFile5formats (MainComponent*);
bool readChunkformats (MainComponent*);
