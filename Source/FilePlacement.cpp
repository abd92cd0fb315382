// Placing unpacked files into the library tree: every step is one rename inside the working folder,
// never a copy, so that gigabytes of sound data change place without further disk traffic.
#include "MainComponent.h"

#include <cstdio>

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

void placeMainPackage (MainComponent* mc)
{
    const auto source = mc->workingFolder + "/velMarine2/velMarine2Arm64";
    const auto target = mc->workingFolder;

    for (auto* item : { "/#read me.pdf", "/algorithmic orchestration", "/changes.rtf", "/velMarine learn.htm", "/velMarine Version.rtf" })
        moveByRule (juce::File (source + item), juce::File (target + item));

    const juce::File data (target + "/data");
    if (! data.isDirectory())
        data.createDirectory();

    for (auto* item : { "/data/common_data", "/data/graphics", "/data/html", "/docs", "/Sonator_maxmsp", "/Arranger_maxmsp",
                        "/Sonator_standalone", "/Arranger_standalone", "/install Sonator plugins.dmg" })
        moveByRule (juce::File (source + item), juce::File (target + item));
}

void movetoInstrumentFolder (MainComponent* mc, const juce::String& subfolderName)
{
    const auto& entry = mc->instrumentList[(size_t) mc->entryIndex];
    const juce::File group (mc->workingFolder + "/data/groups/" + entry.groupPath);
    const juce::File source (mc->workingFolder + "/Volumes/c/" + entry.itemName + "/" + subfolderName);
    const juce::File destination (group.getFullPathName() + "/" + subfolderName);

    if (destination.exists())
        return;

    // A move that doesn't take is tried again a few times, never without end.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        writeStringToDisk (mc, "\nmovetoInstrumentFolder " + entry.itemName + "/" + subfolderName);
        moveByRule (source, destination);
        if (destination.exists() || ! source.exists())
            break;
    }

    if (! destination.exists() && source.exists())
        writeStringToDisk (mc, "\nmovetoInstrumentFolder missed " + entry.itemName + "/" + subfolderName);
}

void placeInstrument (MainComponent* mc)
{
    for (auto* name : { "fotos", "graphics", "html", "mp3", "arranger", "ps", "sampler" })
        movetoInstrumentFolder (mc, name);

    const auto& entry = mc->instrumentList[(size_t) mc->entryIndex];
    moveByRule (juce::File (mc->workingFolder + "/sounds"), juce::File (mc->workingFolder + "/data/groups/" + entry.groupPath + "/sounds"));
}

void placeBigInstrumentPart (MainComponent* mc)
{
    const auto& part = mc->bigInstrumentList[(size_t) mc->entryIndex];
    const auto group = mc->workingFolder + "/data/groups/" + part.groupPath;

    for (auto* name : bigInstrumentSubfolders)
        moveByRule (juce::File (mc->workingFolder + name), juce::File (group + name));
}

void movetoAllFiles (MainComponent* mc)
{
    const auto& part = mc->bigInstrumentList[(size_t) mc->entryIndex];
    const juce::File source (mc->workingFolder + "/download/Volumes/c/" + part.partType + part.partIndex);
    const auto destination = mc->workingFolder + "/data/groups/" + part.groupPath + "/" + part.partType;

    for (const auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes))
        moveByRule (child, juce::File (destination + "/" + child.getFileName()));
}
