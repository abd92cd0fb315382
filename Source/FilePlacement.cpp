// Placing unpacked files into the library tree: every step is one rename inside the working folder,
// never a copy, so that gigabytes of sound data change place without further disk traffic. Nothing
// here goes through, lists through or replaces a symbolic link: a link found where the library's
// own folders belong is the user's, and stays as it is.
#include "FilePlacement.h"

#include "ArchiveLayout.h"
#include "FolderPaths.h"
#include "KeptFiles.h"
#include "WorkingFolderNames.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BelowTheWindow.h"

namespace
{
using Kind = PathKind;
constexpr auto kindOf = &kindOfPath;

bool isEmptyFolder (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0; // hidden ones included
}
} // namespace

bool setAsideUsersLink (InstallationLog& log, const juce::File& path)
{
    if (kindOf (path) != Kind::link)
        return true;

    const auto stem = path.getFileName() + " (a link velMarineInstaller set aside)";
    for (int n = 1; n < 100; ++n)
    {
        const auto aside = path.getSiblingFile (n == 1 ? stem : stem + " " + juce::String (n));
        if (kindOf (aside) != Kind::none)
            continue;
        if (std::rename (path.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
            break;
        writeStringToDisk (log, "\nset aside the link " + path.getFullPathName() + " as " + aside.getFileName());
        return true;
    }
    writeStringToDisk (log, "\ncouldn't set aside the link " + path.getFullPathName());
    return false;
}

bool moveByRule (const juce::File& source, const juce::File& destination)
{
    // Looked at without following links: a link is moved as the link it is, and a link at the
    // destination, or above it, is never replaced or gone through.
    if (kindOf (source) == Kind::none || kindOf (destination.getParentDirectory()) != Kind::folder
        || kindOf (source.getParentDirectory()) != Kind::folder)
        return false;

    switch (kindOf (destination))
    {
        case Kind::none:
            break;
        case Kind::file:
            if (! destination.deleteFile())
                return false;
            break;
        case Kind::folder:
            // a folder that holds something keeps it
            if (! isEmptyFolder (destination) || ::rmdir (destination.getFullPathName().toRawUTF8()) != 0)
                return false;
            break;
        case Kind::link:
            return false;
    }

    return std::rename (source.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
}

bool replaceWithWholeText (const juce::File& target, const juce::String& text)
{
    const auto writing = workingLayout::inProgressFile (target);
    {
        juce::FileOutputStream out (writing);
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed() || ! out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
            return false;
        out.flush(); // reaches the disk before the rename
        if (out.getStatus().failed())
            return false;
    }
    return std::rename (writing.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

bool renameWithoutReplacing (const juce::File& source, const juce::File& destination)
{
    const auto from = source.getFullPathName().toRawUTF8();
    const auto to = destination.getFullPathName().toRawUTF8();
    // The system refuses an existing destination in the same step as the rename, so nothing can appear in between.
#if JUCE_LINUX
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#elif JUCE_MAC
    if (::renamex_np (from, to, RENAME_EXCL) == 0)
        return true;
    if (errno != ENOTSUP)
        return false;
#endif
    // A volume without that kind of rename: look first, then rename.
    struct stat info;
    if (::lstat (to, &info) == 0 || errno != ENOENT)
        return false;
    return std::rename (from, to) == 0;
}

juce::String lockedItemMessage (const juce::String& action, const juce::File& item)
{
    return "Couldn't " + action + " '" + item.getFullPathName()
           + "'. It may be locked: select it in the Finder, choose File > Get Info and untick Locked, or check its permissions.";
}

juce::String folderNotCreatedMessage (const juce::File& folder)
{
    return "Error: couldn't create directory " + folder.getFullPathName()
           + "\nThe folder it is in may be locked: select it in the Finder, choose File > Get Info and untick Locked, or check its permissions.";
}

juce::File firstItemLeftIn (const juce::File& folder)
{
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return folder;
    const auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    if (children.isEmpty())
        return folder;
    const auto& child = children.getReference (0);
    return child.isDirectory() && ! child.isSymbolicLink() ? firstItemLeftIn (child) : child;
}

namespace
{
// A move fails when its source is there and stays there, except where moveByRule keeps a folder that holds
// something on purpose.
juce::Result moveOrName (const juce::File& source, const juce::File& destination)
{
    if (kindOf (source) == Kind::none || moveByRule (source, destination) || kindOf (source) == Kind::none)
        return juce::Result::ok();
    if (kindOf (destination) == Kind::folder && ! isEmptyFolder (destination))
        return juce::Result::ok();
    return juce::Result::fail (lockedItemMessage ("move", kindOf (destination) != Kind::none ? destination : source));
}

// A link on the way is the user's, or came with an archive: nothing moves through it.
juce::Result refuseLink (const juce::String& link)
{
    return juce::Result::fail ("'" + link + "' is a symbolic link. The installer doesn't follow links it didn't make. Please put what it leads to in its place.");
}
} // namespace

juce::Result placeMainPackage (const juce::String& workingFolder)
{
    const juce::File working (workingFolder);
    const auto source = workingFolder + workingLayout::unpackedPackage + "/" + archiveLayout::mainPackageRoot;
    const auto target = workingFolder;
    if (const auto link = linkOnTheWay (working, juce::File (source)); link.isNotEmpty())
        return refuseLink (link);

    for (auto* item : { "/#read me.pdf", "/algorithmic orchestration", "/changes.rtf", "/velMarine learn.htm", libraryLayout::versionRichText })
        if (auto moved = moveOrName (juce::File (source + item), juce::File (target + item)); moved.failed())
            return moved;

    const juce::File data (target + "/data");
    if (kindOf (data) == Kind::none && data.createDirectory().failed())
        return juce::Result::fail (folderNotCreatedMessage (data));

    // A "data" of the user's that is a link, or one in the package, is gone through by neither.
    const bool dataIsReal = kindOf (data) == Kind::folder && kindOf (juce::File (source + "/data")) != Kind::link;
    for (auto* item : { "/data/common_data", "/data/graphics", "/data/html", "/docs", "/Sonator_maxmsp", "/Arranger_maxmsp",
                        "/Sonator_standalone", "/Arranger_standalone", "/install Sonator plugins.dmg" })
        if (dataIsReal || ! juce::String (item).startsWith ("/data/"))
            if (auto moved = moveOrName (juce::File (source + item), juce::File (target + item)); moved.failed())
                return moved;
    return juce::Result::ok();
}

bool movetoInstrumentFolder (const Placement& placement, InstallationLog& log, const juce::String& subfolderName)
{
    const auto& entry = placement.entry;
    const juce::File working (placement.workingFolder);
    const juce::File group (workingLayout::groupFolder (placement.workingFolder, entry.groupPath));
    const juce::File source (placement.workingFolder + workingLayout::volumes + "/c/" + entry.itemName + "/" + subfolderName);
    const juce::File destination (group.getFullPathName() + "/" + subfolderName);

    if (kindOf (destination) != Kind::none)
        return true;

    // The unpacked folders and the group are the installer's own: a link among them would move
    // something else of the library, so nothing moves.
    const auto link = linkOnTheWay (working, source).isNotEmpty() ? linkOnTheWay (working, source) : linkOnTheWay (working, group);
    if (link.isNotEmpty())
    {
        writeStringToDisk (log, "\nmovetoInstrumentFolder refused the link " + link);
        return false;
    }

    // A move that doesn't take is tried again a few times, never without end.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        writeStringToDisk (log, "\nmovetoInstrumentFolder " + entry.itemName + "/" + subfolderName);
        moveByRule (source, destination);
        if (kindOf (destination) != Kind::none || kindOf (source) == Kind::none)
            break;
    }

    if (kindOf (destination) == Kind::none && kindOf (source) != Kind::none)
    {
        writeStringToDisk (log, "\nmovetoInstrumentFolder missed " + entry.itemName + "/" + subfolderName);
        return false;
    }
    return true;
}

juce::Result placeInstrument (const Placement& placement, InstallationLog& log)
{
    const auto& entry = placement.entry;
    const juce::File group (workingLayout::groupFolder (placement.workingFolder, entry.groupPath));
    if (const auto link = linkOnTheWay (juce::File (placement.workingFolder), group); link.isNotEmpty())
        return refuseLink (link);

    for (auto* name : { "fotos", "graphics", "html", "mp3", "arranger", "ps", "sampler" })
        if (! movetoInstrumentFolder (placement, log, name))
            return juce::Result::fail (lockedItemMessage ("place the new files into", group.getChildFile (name)));

    return moveOrName (juce::File (placement.workingFolder + workingLayout::sounds), juce::File (group.getFullPathName() + workingLayout::sounds));
}

juce::Result placeBigInstrumentPart (const Placement& placement)
{
    const auto& part = placement.entry;
    const juce::File group (workingLayout::groupFolder (placement.workingFolder, part.groupPath));
    if (const auto link = linkOnTheWay (juce::File (placement.workingFolder), group); link.isNotEmpty())
        return refuseLink (link);

    for (auto* name : bigInstrumentSubfolders)
        if (auto moved = moveOrName (juce::File (placement.workingFolder + name), juce::File (group.getFullPathName() + name)); moved.failed())
            return moved;
    return juce::Result::ok();
}

juce::Result movetoAllFiles (const Placement& placement)
{
    const auto& part = placement.entry;
    const juce::File working (placement.workingFolder);
    const juce::File source (placement.workingFolder + workingLayout::download + workingLayout::volumes + "/c/" + part.partType + part.partIndex);
    const juce::File destination (workingLayout::groupFolder (placement.workingFolder, part.groupPath) + "/" + part.partType);
    for (const auto& path : { source, destination })
        if (const auto link = linkOnTheWay (working, path); link.isNotEmpty())
            return refuseLink (link);

    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const juce::File target (destination.getFullPathName() + "/" + child.getFileName());
        // A folder that is there keeps its old files in an update; a repair's part replaces them file by file.
        if (placement.repair && kindOf (child) == Kind::folder && kindOf (target) == Kind::folder)
        {
            if (const auto stuck = joinFolders (child, target, OnClash::sourceReplaces); ! stuck.isEmpty())
                return juce::Result::fail (lockedItemMessage ("replace", target.getChildFile (juce::File (stuck[0]).getRelativePathFrom (child))));
            continue;
        }
        if (auto moved = moveOrName (child, target); moved.failed())
            return moved;
    }
    return juce::Result::ok();
}
