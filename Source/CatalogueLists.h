// The catalogue: the record of one list entry, the eighteen list files, how their lines and numbers
// are read, and the checks that keep every value inside its own folder.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueListNames.h"

#include <string>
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

/** Reads a list file line by line, by the rules of splitListLines, without holding the file whole. */
class ListLineReader
{
public:
    explicit ListLineReader (const juce::File& file);
    bool openedOk() const { return in.openedOk(); }
    /** The next line into line (nullptr only counts it); false at the end of the file. */
    bool next (std::string* line);

private:
    juce::FileInputStream in;
    juce::HeapBlock<char> buffer;
    int position = 0, filled = 0;
    bool skipLineFeed = false; // the last line ended with a CR: an LF right after it belongs to it
};

/** The number of lines of a list file, by the rules of splitListLines; -1 when it can't be read. */
juce::int64 countListLines (const juce::File& file);

/** What reading the lists may cost, all sets together: the bytes of their files plus a record's memory
    for each entry. A real library of 200,000 chunks (about 130 bytes of text each) costs about a fifth
    of the bound; a million such entries still pass. */
constexpr juce::int64 listEntryCostBytes = 256;
constexpr juce::int64 listSetMaxCost = 384LL * 1024 * 1024;

/** One list file as the reader first sees it. */
struct ListFileFacts
{
    juce::String name;
    juce::int64 lines = 0, bytes = 0;
};

/** What a set of lists costs against listSetMaxCost. Each list of the set is given as its files, the paths file first. */
juce::int64 listSetCost (const std::vector<std::vector<ListFileFacts>>& lists);

/** Why a set of list files is refused as a whole ("" when it can be read): in one list, columns of
    different lengths (a list uploaded in part), or a cost that, with what the sets read before cost,
    passes listSetMaxCost. */
juce::String listSetRefusal (const std::vector<std::vector<ListFileFacts>>& lists, juce::int64 costOfSetsBefore = 0);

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

/** A chunk base as the chunk URLs use it: the scheme in lower case, no trailing "/". */
juce::String normalisedChunkBase (const juce::String& url);

/** The chunk list's own base address (normalised first): https, or http on a loopback host (on any host
    when a signed release manifest checks every chunk's content: contentChecked), with an optional path of
    safe components; no query, fragment or user part. Fails with the reason. */
juce::Result checkChunkBaseUrl (const juce::String& url, bool contentChecked = false);

/** Whether an entry can be used; fails with the reason: unsafe path values or a server folder index out of range. */
juce::Result entryRejection (const file5formats& entry, bool isChunk, bool isPart = false, bool contentChecked = false);

/** Premium data by a chunk's name (archiveLayout::premiumMark): a Standard installation passes it over, and a
    Standard library's check doesn't miss it. */
bool isPremiumChunkName (const juce::String& name);

/** How many catalogue entries a run left out, by reason; the end of the run reports them. */
struct LeftOutEntries
{
    int unsafeValues = 0;  // a value that would leave its folder, a number that doesn't fit, a missing value
    int sharedFolders = 0; // a folder that holds, lies in or is on the disk the same as another entry's
    int passedOver = 0;    // left out, but the run would have passed them over anyway: not counted in total()
    int logged = 0;        // how many of them have a log line of their own
    int total() const { return unsafeValues + sharedFolders; }
    /** "3 catalogue entries were left out: 2 ..., 1 ..." for the end of a run; empty when none were. */
    juce::String summary() const;
};

/** At most this many left-out entries get a log line of their own; the rest are counted in one line. */
constexpr int maxLoggedLeftOutEntries = 200;

/** Whether this run would fetch the entry (list 0 instruments, 1 big instruments, 2 chunks): false for one it
    passes over (not newer than the library, Premium sounds in a Standard run, not named by a repair). */
bool wouldFetchEntry (MainComponent*, const file5formats&, int list);

/** Read the instrument and big-instrument lists, or the chunk list. False for a missing or unreadable
    file, or a set refused by listSetRefusal (then mc->listJobProblem says why and nothing is appended). */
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
                                  std::vector<file5formats>& parts, std::vector<file5formats>& chunks, bool contentChecked = false);

bool readFile5formats (MainComponent*);
bool readChunkformats (MainComponent*);

/** Once all three lists are read: leaves out what would share folders on the disk (leaveOutClashingEntries)
    and logs how many entries had no log line of their own. */
void finishCatalogue (MainComponent*);
