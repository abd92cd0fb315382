// Placing unpacked files into the library tree: every step is one rename inside the working folder,
// never a copy, so that gigabytes of sound data change place without further disk traffic. Nothing
// here goes through, lists through or replaces a symbolic link: a link found where the library's
// own folders belong is the user's, and stays as it is.
#include "MainComponent.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

const char* const bigInstrumentSubfolders[8] = { "/fotos", "/graphics", "/html", "/mp3", "/arranger", "/ps", "/sampler", "/sounds" };

namespace
{
enum class Kind
{
    none,
    file,
    folder,
    link
};

Kind kindOf (const juce::File& f)
{
    struct stat info;
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return Kind::none;
    if (S_ISLNK (info.st_mode))
        return Kind::link;
    return S_ISDIR (info.st_mode) ? Kind::folder : Kind::file;
}

bool isEmptyFolder (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0; // hidden ones included
}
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

bool setAsideUsersLink (MainComponent* mc, const juce::File& path)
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
        writeStringToDisk (mc, "\nset aside the link " + path.getFullPathName() + " as " + aside.getFileName());
        return true;
    }
    writeStringToDisk (mc, "\ncouldn't set aside the link " + path.getFullPathName());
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

void placeMainPackage (MainComponent* mc)
{
    const juce::File working (mc->workingFolder);
    const auto source = mc->workingFolder + "/velMarine2/velMarine2Arm64";
    const auto target = mc->workingFolder;
    if (linkOnTheWay (working, juce::File (source)).isNotEmpty())
        return;

    for (auto* item : { "/#read me.pdf", "/algorithmic orchestration", "/changes.rtf", "/velMarine learn.htm", "/velMarine Version.rtf" })
        moveByRule (juce::File (source + item), juce::File (target + item));

    const juce::File data (target + "/data");
    if (kindOf (data) == Kind::none)
        data.createDirectory();

    // A "data" of the user's that is a link, or one in the package, is gone through by neither.
    const bool dataIsReal = kindOf (data) == Kind::folder && kindOf (juce::File (source + "/data")) != Kind::link;
    for (auto* item : { "/data/common_data", "/data/graphics", "/data/html", "/docs", "/Sonator_maxmsp", "/Arranger_maxmsp",
                        "/Sonator_standalone", "/Arranger_standalone", "/install Sonator plugins.dmg" })
        if (dataIsReal || ! juce::String (item).startsWith ("/data/"))
            moveByRule (juce::File (source + item), juce::File (target + item));
}

void movetoInstrumentFolder (MainComponent* mc, const juce::String& subfolderName)
{
    const auto& entry = mc->instrumentList[(size_t) mc->entryIndex];
    const juce::File working (mc->workingFolder);
    const juce::File group (mc->workingFolder + "/data/groups/" + entry.groupPath);
    const juce::File source (mc->workingFolder + "/Volumes/c/" + entry.itemName + "/" + subfolderName);
    const juce::File destination (group.getFullPathName() + "/" + subfolderName);

    if (kindOf (destination) != Kind::none)
        return;

    // The unpacked folders and the group are the installer's own: a link among them would move
    // something else of the library, so nothing moves.
    const auto link = linkOnTheWay (working, source).isNotEmpty() ? linkOnTheWay (working, source) : linkOnTheWay (working, group);
    if (link.isNotEmpty())
    {
        writeStringToDisk (mc, "\nmovetoInstrumentFolder refused the link " + link);
        return;
    }

    // A move that doesn't take is tried again a few times, never without end.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        writeStringToDisk (mc, "\nmovetoInstrumentFolder " + entry.itemName + "/" + subfolderName);
        moveByRule (source, destination);
        if (kindOf (destination) != Kind::none || kindOf (source) == Kind::none)
            break;
    }

    if (kindOf (destination) == Kind::none && kindOf (source) != Kind::none)
        writeStringToDisk (mc, "\nmovetoInstrumentFolder missed " + entry.itemName + "/" + subfolderName);
}

void placeInstrument (MainComponent* mc)
{
    for (auto* name : { "fotos", "graphics", "html", "mp3", "arranger", "ps", "sampler" })
        movetoInstrumentFolder (mc, name);

    const auto& entry = mc->instrumentList[(size_t) mc->entryIndex];
    const juce::File group (mc->workingFolder + "/data/groups/" + entry.groupPath);
    if (linkOnTheWay (juce::File (mc->workingFolder), group).isEmpty())
        moveByRule (juce::File (mc->workingFolder + "/sounds"), juce::File (group.getFullPathName() + "/sounds"));
}

void placeBigInstrumentPart (MainComponent* mc)
{
    const auto& part = mc->bigInstrumentList[(size_t) mc->entryIndex];
    const juce::File group (mc->workingFolder + "/data/groups/" + part.groupPath);
    if (linkOnTheWay (juce::File (mc->workingFolder), group).isNotEmpty())
        return;

    for (auto* name : bigInstrumentSubfolders)
        moveByRule (juce::File (mc->workingFolder + name), juce::File (group.getFullPathName() + name));
}

void movetoAllFiles (MainComponent* mc)
{
    const auto& part = mc->bigInstrumentList[(size_t) mc->entryIndex];
    const juce::File working (mc->workingFolder);
    const juce::File source (mc->workingFolder + "/download/Volumes/c/" + part.partType + part.partIndex);
    const juce::File destination (mc->workingFolder + "/data/groups/" + part.groupPath + "/" + part.partType);
    if (linkOnTheWay (working, source).isNotEmpty() || linkOnTheWay (working, destination).isNotEmpty())
        return;

    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        moveByRule (child, juce::File (destination.getFullPathName() + "/" + child.getFileName()));
}
