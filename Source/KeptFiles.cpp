// Keeping what isn't the release's through a group's rebuild. Everything here is a rename inside the working
// folder (or the deletion of a file that is the release's), so a kill at any moment leaves each of the user's
// files either in its group or in the kept folder, and a continued run finds it there.
#include "KeptFiles.h"
#include "FolderPaths.h"
#include "WorkingFolderNames.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "BelowTheWindow.h"

namespace
{
using Kind = PathKind;
constexpr auto kindOf = &kindOfPath;

bool isLeaf (Kind kind)
{
    return kind == Kind::file || kind == Kind::link;
}

} // namespace

juce::StringArray joinFolders (const juce::File& source, const juce::File& destination, OnClash clash)
{
    if (kindOf (source) != Kind::folder || kindOf (destination) != Kind::folder)
        return kindOf (source) == Kind::none ? juce::StringArray() : juce::StringArray (source.getFullPathName());
    juce::StringArray stuck;
    for (const auto& item : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                   juce::File::FollowSymlinks::no))
    {
        const auto target = destination.getChildFile (item.getFileName());
        const auto from = kindOf (item), to = kindOf (target);
        if (to == Kind::none)
        {
            if (std::rename (item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                stuck.add (item.getFullPathName());
        }
        else if (from == Kind::folder && to == Kind::folder)
            stuck.addArray (joinFolders (item, target, clash));
        else if (clash == OnClash::sourceReplaces && isLeaf (from) && to == Kind::file)
        {
            // one rename: the old file stays whole until the new one stands in its place
            if (std::rename (item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                stuck.add (item.getFullPathName());
        }
        else if (clash == OnClash::destinationStays && isLeaf (from) && isLeaf (to))
        {
            if (::unlink (item.getFullPathName().toRawUTF8()) != 0)
                stuck.add (item.getFullPathName());
        }
        else
            stuck.add (item.getFullPathName());
    }
    if (stuck.isEmpty())
        ::rmdir (source.getFullPathName().toRawUTF8());
    return stuck;
}

namespace
{
juce::Result outcomeOf (const juce::StringArray& stuck)
{
    return stuck.isEmpty() ? juce::Result::ok() : juce::Result::fail ("kept: " + stuck.joinIntoString (", "));
}

/** Neither the group nor its kept folder is reached through a link: a link on the way is the user's. */
juce::Result refuseLinks (const juce::File& base, const juce::File& group, const juce::File& kept)
{
    for (const auto& path : { group, kept })
        if (const auto link = linkOnTheWay (base, path); link.isNotEmpty())
            return juce::Result::fail ("'" + link + "' is a symbolic link");
    return juce::Result::ok();
}

/** Deletes the kept files below folder (libraryPath in the library) that the change drops, and a folder only
    they filled; true when the folder held such a file. A link is never deleted: it stays in the way. */
bool removeDroppedFiles (const juce::File& folder, const juce::String& libraryPath, const ReleaseChange& change)
{
    bool removed = false;
    for (const auto& item : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto path = libraryPath + "/" + item.getFileName();
        const auto kind = kindOf (item);
        if (kind == Kind::file && change.isDroppedFile (path))
            removed = ::unlink (item.getFullPathName().toRawUTF8()) == 0 || removed;
        else if (kind == Kind::folder && removeDroppedFiles (item, path, change))
        {
            ::rmdir (item.getFullPathName().toRawUTF8()); // only once empty: a user's file below keeps it
            removed = true;
        }
    }
    return removed;
}

void removeDroppedKeptFiles (const juce::File& kept, const juce::String& groupPath, const ReleaseChange& change)
{
    if (change.installed != nullptr && change.next != nullptr && kindOf (kept) == Kind::folder)
        removeDroppedFiles (kept, juce::String (workingLayout::groups).substring (1) + (groupPath.isEmpty() ? "" : "/" + groupPath), change);
}

/** The kept folder's empty folders above a group that came back go too, up to the kept folder itself. */
void removeEmptyFoldersUpTo (const juce::File& kept, juce::File folder)
{
    while (folder.isAChildOf (kept) || folder == kept)
    {
        if (kindOf (folder) == Kind::folder && ::rmdir (folder.getFullPathName().toRawUTF8()) != 0)
            return;
        if (folder == kept)
            return;
        folder = folder.getParentDirectory();
    }
}
} // namespace

bool ReleaseChange::isDroppedFile (const juce::String& libraryPath) const
{
    return installed != nullptr && next != nullptr && installed->files.count (libraryPath) != 0 && next->files.count (libraryPath) == 0;
}

juce::File keptGroupFolder (const juce::String& working, const juce::String& groupPath)
{
    return juce::File (working + workingLayout::keptFiles + "/" + groupPath);
}

juce::Result keepGroupAside (const juce::String& working, const juce::String& groupPath)
{
    const juce::File base (working), group (workingLayout::groupFolder (working, groupPath));
    const auto kept = keptGroupFolder (working, groupPath);
    if (kindOf (group) == Kind::none)
        return juce::Result::ok();
    if (const auto links = refuseLinks (base, group, kept); links.failed())
        return links;
    if (kindOf (group) != Kind::folder)
        return juce::Result::fail (group.getFullPathName() + " isn't a folder");
    if (! createFolderBelow (base, kept.getParentDirectory()))
        return juce::Result::fail ("couldn't create " + kept.getParentDirectory().getFullPathName());
    if (kindOf (kept) == Kind::none)
        return std::rename (group.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) == 0
                   ? juce::Result::ok()
                   : juce::Result::fail ("couldn't move " + group.getFullPathName());
    return outcomeOf (joinFolders (group, kept));
}

juce::Result bringKeptFilesBack (const juce::String& working, const juce::String& groupPath, const ReleaseChange& change)
{
    const juce::File base (working), group (workingLayout::groupFolder (working, groupPath));
    const auto kept = keptGroupFolder (working, groupPath);
    if (kindOf (kept) == Kind::none)
        return juce::Result::ok();
    if (const auto links = refuseLinks (base, group, kept); links.failed())
        return links;
    if (! createFolderBelow (base, group))
        return juce::Result::fail ("couldn't create " + group.getFullPathName());
    removeDroppedKeptFiles (kept, groupPath, change);
    const auto stuck = joinFolders (kept, group);
    removeEmptyFoldersUpTo (juce::File (working + workingLayout::keptFiles), kept.getParentDirectory());
    return outcomeOf (stuck);
}

juce::Result bringAllKeptFilesBack (const juce::String& working, const ReleaseChange& change, juce::StringArray* stayed)
{
    const juce::File kept (working + workingLayout::keptFiles);
    if (kindOf (kept) != Kind::folder)
        return juce::Result::ok();
    removeDroppedKeptFiles (kept, {}, change);
    // A group is a folder of the kept tree that the library's groups tree holds as a folder too, or lacks.
    juce::StringArray stuck;
    const juce::File groups (working + workingLayout::groups);
    if (createFolderBelow (juce::File (working), groups))
        stuck.addArray (joinFolders (kept, groups));
    else
        stuck.add (kept.getFullPathName());
    if (stayed != nullptr)
        for (const auto& path : stuck)
            if (juce::File (path).isAChildOf (kept))
                stayed->add (juce::File (path).getRelativePathFrom (kept));
    return outcomeOf (stuck);
}

std::shared_ptr<const LibraryContents> readInstalledContents (const juce::String& library, double version)
{
    const juce::File copy (library + workingLayout::installedContents);
    juce::MemoryBlock bytes;
    if (linkOnTheWay (juce::File (library), copy).isNotEmpty() || kindOf (copy) != Kind::file
        || copy.getSize() > (juce::int64) libraryContentsMaxBytes || ! copy.loadFileAsData (bytes))
        return nullptr;
    auto contents = std::make_shared<LibraryContents>();
    if (parseLibraryContents (bytes, *contents).failed() || contents->version != version)
        return nullptr;
    return contents;
}

bool keepInstalledContents (const juce::String& library, const LibraryContents* contents)
{
    const juce::File base (library), copy (library + workingLayout::installedContents);
    const auto written = workingLayout::inProgressFile (copy);
    // a link at either name is the user's: it is neither written through nor replaced
    if (linkOnTheWay (base, written).isNotEmpty() || kindOf (copy) == Kind::link || kindOf (written) == Kind::link)
        return false;
    if (contents == nullptr)
        return kindOf (copy) == Kind::none || ::unlink (copy.getFullPathName().toRawUTF8()) == 0;
    if (! createFolderBelow (base, copy.getParentDirectory()))
        return false;
    const auto text = libraryContentsText (*contents);
    {
        written.deleteFile();
        juce::FileOutputStream out (written);
        if (! out.openedOk() || ! out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // one rename: the copy is whole, or the older one still stands
    return std::rename (written.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()) == 0;
}
