// Every name a run gives to what it makes in its working folder (and so in the library it becomes): the
// layout of the working folder, the files and folders that exist only while a run works, the program
// items of a library, and the main package. Paths are appended to a folder's full path: each starts with "/".
#pragma once

#include <juce_core/juce_core.h>

#include "ArchiveLayout.h"

#include <array>

/** The working folder, beside the chosen folder: a new installation is assembled in it, and an update
    renames the library to it for as long as it works. */
constexpr const char* g_preliminaryFolder = "/incomplete velMarine do not use";

namespace workingLayout
{
constexpr const char* groups = "/data/groups";                     // one folder per instrument group, under its group path
constexpr const char* sounds = "/sounds";                          // a group's sound data; at the top: an instrument's sounds, parked
constexpr const char* unpackedPackage = "/velMarine2";             // the main package, unpacked before it is placed
constexpr const char* volumes = "/Volumes";                        // an instrument archive's unpacked tree
constexpr const char* unpacking = "/velMarine unpacking";          // an archive being unpacked, before its tree is accepted
constexpr const char* download = "/download";                      // a big-instrument part's archive and unpacked tree
constexpr const char* archivesAhead = "/velMarine archives ahead"; // instrument archives downloading before their turn
constexpr const char* partArchive = "/download/files.zip";
constexpr const char* partArchiveKept = "/velMarine archives ahead/part at its turn.zip"; // a killed run's part archive, for its continuation
constexpr const char* log = "/InstallationLogFile.txt";
constexpr const char* updateRecord = "/velMarine update in progress.txt";
constexpr const char* heldItems = "/velMarine previous program items";                 // an update's old program items
constexpr const char* keptFiles = "/velMarine kept files";                             // what a run keeps of a group it rebuilds
constexpr const char* installedContents = "/data/velMarine installed contents.txt";    // the installed release's library contents
constexpr const char* repairItems = "/velMarine repair items.txt";                     // a repair's items, beside the record
constexpr const char* placedItems = "/velMarine placed items.txt";                     // what the run placed, beside the record
constexpr const char* heldItemsTrash = "/velMarine previous program items (removing)"; // released, on their way out

/** A file the run writes in the library is written under this name beside its own and takes its own name
    only once it is whole and checked: a kill never leaves a file at its name that looks installed. */
constexpr const char* inProgressSuffix = ".velMarine download";

inline juce::File inProgressFile (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + inProgressSuffix);
}

/** What a run leaves only while it works, besides the lists, the main package and an instrument's
    archive: a continued update removes these before it goes on. */
constexpr std::array<const char*, 5> transientFolders { volumes, download, unpackedPackage, unpacking, archivesAhead };

/** The folder of a group, as the catalogue names it. */
inline juce::String groupFolder (const juce::String& working, const juce::String& groupPath)
{
    return working + groups + "/" + groupPath;
}
} // namespace workingLayout

/** The main package's name on the server and in the working folder. */
inline const juce::String mainPackageName { "/" + juce::String (archiveLayout::mainPackageRoot) + archiveLayout::mainPackageSuffix };

/** A library's own version texts at its top, which say what release it holds: the plain one first, else the rich-text one the main package brings. */
namespace libraryLayout
{
constexpr const char* versionText = "/velMarine Version.txt";
constexpr const char* versionRichText = "/velMarine Version.rtf";
} // namespace libraryLayout

/** The program items of a library at its top (and in its data folder): an update holds the old ones
    aside until the new main package has placed its own. */
constexpr const char* const oldProgramItems[15] = { "/Arranger_maxmsp", "/install Sonator plugins", "/install Sonator plugins.dmg",
                                                    "/Arranger_standalone", "/Sonator_standalone", "/Sonator_maxmsp", "/docs",
                                                    "/data/common_data", "/data/graphics", "/data/html", libraryLayout::versionRichText,
                                                    "/velMarine learn.htm", "/changes.rtf", "/#read me.pdf", "/algorithmic orchestration" };

/** The subfolders of a big instrument's group: a part's files are placed into them, and they are parked
    at the top of the working folder while that happens. */
constexpr const char* const bigInstrumentSubfolders[8] = { "/fotos", "/graphics", "/html", "/mp3", "/arranger", "/ps", "/sampler", "/sounds" };
