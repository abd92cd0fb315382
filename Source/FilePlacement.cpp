// Placing unpacked files into the library tree: every step is one rename inside the working folder,
// never a copy, so that gigabytes of sound data change place without further disk traffic.
#include "MainComponent.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

const char* const bigInstrumentSubfolders[8] = { "/fotos", "/graphics", "/html", "/mp3", "/arranger", "/ps", "/sampler", "/sounds" };

bool moveByRule (const juce::File& source, const juce::File& destination)
{
    if (! source.exists() || ! destination.getParentDirectory().isDirectory())
        return false;

    const bool emptyFolder = destination.isDirectory()
                             && destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0;
    if (destination.existsAsFile() || emptyFolder)
    {
        if (! destination.deleteFile())
            return false;
    }
    else if (destination.exists())
    {
        return false; // a folder that holds something keeps it
    }

    return std::rename (source.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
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

juce::File firstItemLeftIn (const juce::File& folder)
{
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return folder;
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        return child.isDirectory() && ! child.isSymbolicLink() ? firstItemLeftIn (child) : child;
    return folder;
}

namespace
{
// A move fails when its source is there and stays there, except where moveByRule keeps a folder that holds
// something on purpose.
juce::Result moveOrName (const juce::File& source, const juce::File& destination)
{
    if (! source.exists() || moveByRule (source, destination) || ! source.exists())
        return juce::Result::ok();
    if (destination.isDirectory() && destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") > 0)
        return juce::Result::ok();
    return juce::Result::fail (lockedItemMessage ("move", destination.exists() ? destination : source));
}
} // namespace

juce::Result placeMainPackage (MainComponent* mc)
{
    const auto source = mc->workingFolder + "/velMarine2/velMarine2Arm64";
    const auto target = mc->workingFolder;

    for (auto* item : { "/#read me.pdf", "/algorithmic orchestration", "/changes.rtf", "/velMarine learn.htm", "/velMarine Version.rtf" })
        if (auto moved = moveOrName (juce::File (source + item), juce::File (target + item)); moved.failed())
            return moved;

    const juce::File data (target + "/data");
    if (! data.isDirectory() && data.createDirectory().failed())
        return juce::Result::fail (lockedItemMessage ("create", data));

    for (auto* item : { "/data/common_data", "/data/graphics", "/data/html", "/docs", "/Sonator_maxmsp", "/Arranger_maxmsp",
                        "/Sonator_standalone", "/Arranger_standalone", "/install Sonator plugins.dmg" })
        if (auto moved = moveOrName (juce::File (source + item), juce::File (target + item)); moved.failed())
            return moved;
    return juce::Result::ok();
}

bool movetoInstrumentFolder (MainComponent* mc, const juce::String& subfolderName)
{
    const auto& entry = mc->instrumentList[(size_t) mc->entryIndex];
    const juce::File group (mc->workingFolder + "/data/groups/" + entry.groupPath);
    const juce::File source (mc->workingFolder + "/Volumes/c/" + entry.itemName + "/" + subfolderName);
    const juce::File destination (group.getFullPathName() + "/" + subfolderName);

    if (destination.exists())
        return true;

    // A move that doesn't take is tried again a few times, never without end.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        writeStringToDisk (mc, "\nmovetoInstrumentFolder " + entry.itemName + "/" + subfolderName);
        moveByRule (source, destination);
        if (destination.exists() || ! source.exists())
            break;
    }

    if (! destination.exists() && source.exists())
    {
        writeStringToDisk (mc, "\nmovetoInstrumentFolder missed " + entry.itemName + "/" + subfolderName);
        return false;
    }
    return true;
}

juce::Result placeInstrument (MainComponent* mc)
{
    const auto& entry = mc->instrumentList[(size_t) mc->entryIndex];
    const auto group = mc->workingFolder + "/data/groups/" + entry.groupPath;
    for (auto* name : { "fotos", "graphics", "html", "mp3", "arranger", "ps", "sampler" })
        if (! movetoInstrumentFolder (mc, name))
            return juce::Result::fail (lockedItemMessage ("place the new files into", juce::File (group + "/" + name)));

    return moveOrName (juce::File (mc->workingFolder + "/sounds"), juce::File (group + "/sounds"));
}

juce::Result placeBigInstrumentPart (MainComponent* mc)
{
    const auto& part = mc->bigInstrumentList[(size_t) mc->entryIndex];
    const auto group = mc->workingFolder + "/data/groups/" + part.groupPath;

    for (auto* name : bigInstrumentSubfolders)
        if (auto moved = moveOrName (juce::File (mc->workingFolder + name), juce::File (group + name)); moved.failed())
            return moved;
    return juce::Result::ok();
}

juce::Result movetoAllFiles (MainComponent* mc)
{
    const auto& part = mc->bigInstrumentList[(size_t) mc->entryIndex];
    const juce::File source (mc->workingFolder + "/download/Volumes/c/" + part.partType + part.partIndex);
    const auto destination = mc->workingFolder + "/data/groups/" + part.groupPath + "/" + part.partType;

    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes))
        if (auto moved = moveOrName (child, juce::File (destination + "/" + child.getFileName())); moved.failed())
            return moved;
    return juce::Result::ok();
}
