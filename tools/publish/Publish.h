// velMarinePublish: turns a library folder into the server tree the installer reads, against the
// previous release, and checks a server tree before it goes live.
#pragma once

#include "ArchiveLayout.h"
#include "CatalogueLists.h"
#include "FileHashes.h"
#include "ReleaseManifest.h"
#include "VersionFile.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <vector>

namespace publish
{
struct PublishOptions
{
    juce::File libraryFolder;  // the complete Premium library, as an installation leaves it
    juce::File serverFolder;   // the web root: the tree goes below files/software
    juce::String version;      // the new library version, above the previous release's
    juce::String baseUrl;      // where serverFolder is served (the chunk lists carry it)
    juce::File previousFolder; // the previous release's web root; empty: serverFolder itself, if it holds one
    juce::File describeFile;   // optional choices that override the defaults
    bool rehash = false;       // archive and hash every item, even those whose sources look as the last publish saw them
    juce::File signingKeyFile; // optional: the release manifest is signed with this private key
    bool stage = false;        // the lists, main package, manifest and contents go to the list folder the live release doesn't use; the version file stays
    // The lists, main package, manifest and contents go into the list folder the previous release doesn't use, and
    // the version file's folder switch selects it: nothing the previous release's installers read is replaced, so a
    // copy of the tree can be brought up to it file by file (an upload) with the version file last.
    bool besideLiveRelease = false;
};

struct PublishReport
{
    juce::Result result = juce::Result::ok();
    juce::StringArray notes;        // what users of installed libraries should know (items an update can't remove...)
    juce::StringArray written;      // the files written, relative to the server folder, in the order they were written
    juce::StringArray changedItems; // the server files of the entries that got the new version
};

PublishReport publishRelease (const PublishOptions& options);

/** Every listed file present, the columns of equal length, every file's size and content hash right,
    every archive readable with its entries where the installer looks for them; and the release manifest
    naming every file the installer fetches with its right size and hash, for the version file's release,
    signed with the key whose public half is given (then it must be there). With staged, the same for the
    release staged in the second list folder, by its own manifest (which must be there), for its own version. */
juce::Result checkServerTree (const juce::File& serverFolder, const juce::String& publicKeyHex = {}, bool staged = false);

/** The same check for the release the version file values name, before the version file is written; with
    staged, for the release staged in their list folder, held to its manifest's version. */
juce::Result checkServerRelease (const juce::File& serverFolder, const VersionFileValues& values, const juce::String& publicKeyHex = {},
                                 bool staged = false);

/** The list folder a release is staged in, beside the live release whose version file selects liveFolderSwitch;
    fails when the live release's lists are there. */
juce::Result stagingFolder (const juce::String& liveFolderSwitch, juce::String& folder);

//==============================================================================
// Shared between the parts of the publisher.

/** The folders of the server tree, in the order of the lists' where values. */
inline constexpr const char* const (&serverFolderNames)[3] = archiveLayout::serverFolders;
/** The main package's top folder as its entries begin. */
inline const juce::String mainPackageRoot = juce::String (archiveLayout::mainPackageRoot) + "/";

/** The installer token this build's installers carry (the one CMake definition the installer compares a
    version file with): what a version file the publisher writes names, unless a description says otherwise. */
juce::String ownInstallerTokenForRelease();

/** The defaults a description file can override. */
struct PublishSettings
{
    juce::int64 bigInstrumentBytes = (juce::int64) 512 << 20; // an instrument above this becomes parts
    juce::int64 partBytes = (juce::int64) 256 << 20;          // the most a part holds, unless one item is larger
    std::map<juce::String, int> whereOfGroup;                 // group path -> server folder; 0 otherwise
    std::map<juce::String, bool> bigOfGroup;                  // group path -> forced kind
    std::map<juce::String, juce::String> nameOfGroup;         // group path -> instrument name
    juce::String installerVersion = ownInstallerTokenForRelease();
    juce::String updatePermission = "update allowed";
    std::set<juce::String> keep; // where groups or chunks are one on a Mac's disk: the spelling published (group path, or group path/sounds/chunk)
};

juce::Result readDescription (const juce::File& file, PublishSettings& settings);

/** One entry of an archive: a folder (no source) or a file. */
struct ArchiveEntry
{
    juce::String path; // inside the archive, '/' separated; folders end with '/'
    juce::File source;
};

/** One item of the release: an instrument, a big instrument's part or a chunk, with its list entry
    (everything but webName and lastChanged, which the publisher decides). */
struct PlannedItem
{
    enum class Kind
    {
        instrument,
        part,
        chunk
    };
    Kind kind = Kind::instrument;
    file5formats entry;
    std::vector<ArchiveEntry> archive; // instruments and parts
    juce::File chunkFile;              // chunks
    juce::StringArray placedPaths;     // for parts: what the part puts into its subfolder (top-level names)
};

struct ReleasePlan
{
    std::vector<ArchiveEntry> mainPackage;
    std::vector<PlannedItem> items;
    juce::StringArray leftOut; // the twins of what the description keeps
};

/** Reads the library folder into the items of a release; fails naming what an installation can't build. */
juce::Result planRelease (const juce::File& libraryFolder, const PublishSettings& settings, ReleasePlan& plan);

/** What writing an archive learnt of its bytes on the way, so that nothing is read a second time. */
struct WrittenArchive
{
    juce::int64 size = 0;
    juce::String sha256;            // of the archive
    juce::StringArray sourceHashes; // SHA-256 of each entry's source, in the entries' order; "" for a folder
};

/** Writes a zip with the entries in the order given (sorted bytewise by the caller), fixed times and modes,
    hashing the archive and each source as they pass. */
juce::Result writeDeterministicZip (const juce::File& target, const std::vector<ArchiveEntry>& entries, bool deflate,
                                    WrittenArchive& written);

/** The names of an archive's entries; fails when it can't be read to its end. */
juce::Result readArchiveEntryNames (const juce::File& file, juce::StringArray& names);

/** The part of a server name that comes from the content hash, so a changed item never keeps its name. */
juce::String hashedName (const juce::String& readableName, const juce::String& sha256Hex);
/** The hash part of a name hashedName made ("" for another name). */
juce::String hashInName (const juce::String& webName);
} // namespace publish
