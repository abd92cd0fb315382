// The version of a library already on disk, read from its "velMarine Version.txt" or, failing
// that, from the rich-text version file the main package brings.
#include "LibraryVersion.h"

#include "MainComponent.h"
#include "WorkingFolderNames.h"
#include "VersionFile.h"

void determineVelMarineVersionOnDisk (MainComponent* mc)
{
    const juce::File textFile (mc->libraryFolder + libraryLayout::versionText);
    const juce::File rtfFile (mc->libraryFolder + libraryLayout::versionRichText);

    if (textFile.existsAsFile())
    {
        mc->versionFileStream = std::make_unique<juce::FileInputStream> (textFile);
        if (! mc->versionFileStream->openedOk())
            return;
        mc->versionOnDisk = parseVersionTextLine (mc->versionFileStream->readNextLine());
    }
    else if (rtfFile.existsAsFile())
    {
        mc->versionFileStream = std::make_unique<juce::FileInputStream> (rtfFile);
        if (! mc->versionFileStream->openedOk())
            return;

        // Only the bytes up to the first "V" and the 100 after it matter; the rest is never read.
        juce::MemoryBlock head;
        juce::uint8 byte = 0;
        while (mc->versionFileStream->read (&byte, 1) == 1)
        {
            head.append (&byte, 1);
            if (byte == 'V')
                break;
        }
        for (int n = 0; n < 100 && mc->versionFileStream->read (&byte, 1) == 1; ++n)
            head.append (&byte, 1);

        mc->versionOnDisk = parseVersionRtfBytes (head);
    }
}

bool checkIsVelMarine2Folder (juce::File folder)
{
    for (auto* item : { "/Sonator_maxmsp", "/Arranger_maxmsp", "/Arranger_standalone", "/Sonator_standalone",
                        "/velMarine learn.htm", "/data" })
        if (! juce::File (folder.getFullPathName() + item).exists())
            return false;
    return true;
}
