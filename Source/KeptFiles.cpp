// Keeping what isn't the release's through a group's rebuild. Everything here is a rename inside the working
// folder, so a kill at any moment leaves each of the user's files either in its group or in the kept folder,
// and a continued run finds it there.
#include "KeptFiles.h"
#include "FilePlacement.h"
#include "WorkingFolderNames.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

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

juce::Result bringKeptFilesBack (const juce::String& working, const juce::String& groupPath)
{
    const juce::File base (working), group (workingLayout::groupFolder (working, groupPath));
    const auto kept = keptGroupFolder (working, groupPath);
    if (kindOf (kept) == Kind::none)
        return juce::Result::ok();
    if (const auto links = refuseLinks (base, group, kept); links.failed())
        return links;
    if (! createFolderBelow (base, group))
        return juce::Result::fail ("couldn't create " + group.getFullPathName());
    const auto stuck = joinFolders (kept, group);
    removeEmptyFoldersUpTo (juce::File (working + workingLayout::keptFiles), kept.getParentDirectory());
    return outcomeOf (stuck);
}

juce::Result bringAllKeptFilesBack (const juce::String& working)
{
    const juce::File kept (working + workingLayout::keptFiles);
    if (kindOf (kept) != Kind::folder)
        return juce::Result::ok();
    // A group is a folder of the kept tree that the library's groups tree holds as a folder too, or lacks.
    juce::StringArray stuck;
    const juce::File groups (working + workingLayout::groups);
    if (createFolderBelow (juce::File (working), groups))
        stuck.addArray (joinFolders (kept, groups));
    else
        stuck.add (kept.getFullPathName());
    return outcomeOf (stuck);
}
