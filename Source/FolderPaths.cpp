// The paths a run goes down, looked at with lstat: a symbolic link on the way is the user's and is never gone
// through, and a folder is made only below the one the run works in.
#include "FolderPaths.h"

#include <cerrno>
#include <sys/stat.h>

#include "BelowTheWindow.h"

PathKind kindOfPath (const juce::File& f)
{
    struct stat info;
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return PathKind::none;
    if (S_ISLNK (info.st_mode))
        return PathKind::link;
    return S_ISDIR (info.st_mode) ? PathKind::folder : PathKind::file;
}

namespace
{
using Kind = PathKind;
constexpr auto kindOf = &kindOfPath;
} // namespace

juce::String linkOnTheWay (const juce::File& base, const juce::File& path)
{
    if (path == base)
        return {};
    if (! path.isAChildOf (base))
        return path.getFullPathName();

    juce::String found;
    for (auto f = path; f != base; f = f.getParentDirectory())
        if (kindOf (f) == Kind::link)
            found = f.getFullPathName(); // the last one found is the highest
    return found;
}

bool createFolderBelow (const juce::File& base, const juce::File& folder)
{
    if (folder == base)
        return base.createDirectory().wasOk();
    if (! folder.isAChildOf (base) || ! createFolderBelow (base, folder.getParentDirectory()))
        return false;

    if (kindOf (folder) == Kind::none && ::mkdir (folder.getFullPathName().toRawUTF8(), 0755) != 0 && errno != EEXIST)
        return false;
    return kindOf (folder) == Kind::folder;
}
