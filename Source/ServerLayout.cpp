// The download server's layout: the addresses of what a run fetches, and the same places as the release
// manifest names them.
#include "ServerLayout.h"

#include "WorkingFolderNames.h"

#include <cstring>

#include "BelowTheWindow.h"

// Builds server addresses by plain joining of strings and derives most manifest paths from the
// same functions, so an address and its manifest name can't drift apart. Lists, packages,
// instruments and parts are built with an empty base and lose their leading slash; chunks take
// another base. Nothing here escapes characters: encodeUrlForRequest is a separate step for a
// finished URL.
juce::String chooseListFolder (const juce::String* serverFolders, const juce::String& serverFolderSwitch)
{
    // Anything but exactly "1", an empty switch included, selects the first folder.
    return serverFolderSwitch == "1" ? serverFolders[1] : serverFolders[0];
}

juce::String versionFileUrl (const juce::String& base)
{
    return base + "/files/software/Version2.txt";
}

juce::String listFileUrl (const juce::String& base, const juce::String& listFolder, const juce::String& fileName)
{
    // No separator goes in after "lists": fileName follows it directly.
    return base + "/files/software/" + listFolder + "/lists" + fileName;
}

juce::String mainPackageUrl (const juce::String& base, const juce::String& listFolder)
{
    return base + "/files/software/" + listFolder + mainPackageName;
}

juce::String instrumentUrl (const juce::String& base, const juce::String& folder, const juce::String& webName)
{
    return base + "/files/software/" + folder + "/instruments/" + webName + ".zip";
}

juce::String partUrl (const juce::String& base, const juce::String& folder, const juce::String& webName,
                      const juce::String& partType, const juce::String& partIndex)
{
    // Type and index are joined without a separator: "a", "p" and "2" give "a.p2.zip".
    return base + "/files/software/" + folder + "/instruments/" + webName + "." + partType + partIndex + ".zip";
}

juce::String chunkUrl (const juce::String& urlBase, const juce::String& folder, const juce::String& webName)
{
    // Unlike the other bases, urlBase must already reach down to the folder's parent, as
    // "files/software" does in chunkManifestPath.
    return urlBase + "/" + folder + "/sounds/" + webName + ".dat";
}

juce::String installerArchiveName (const juce::String& newestInstallerVersion)
{
    return "velMarineInstallerUpdaterSiliconMac" + newestInstallerVersion;
}

juce::String encodeUrlForRequest (const juce::String& url)
{
    const int schemeEnd = url.indexOf ("://");
    const int pathStart = schemeEnd < 0 ? -1 : url.indexOfChar (schemeEnd + 3, '/');
    if (pathStart < 0)
        return url;

    static const char* const keep = "-._~/!$&'()*+,;=:@";
    juce::String encoded = url.substring (0, pathStart);
    const auto path = url.substring (pathStart);

    // Works on UTF-8 bytes, so "é" becomes "%C3%A9". A '%' is encoded too, so encoding twice turns
    // "%20" into "%2520".
    for (const char* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            encoded << (char) c;
        else if (c < 128 && std::strchr (keep, (int) c) != nullptr)
            encoded << (char) c;
        else
            encoded << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return encoded;
}

juce::String listManifestPath (const juce::String& listFolder, const juce::String& listFileName)
{
    // The empty base leaves "/files/...", and manifest paths have no leading slash.
    return listFileUrl ({}, listFolder, listFileName).substring (1);
}

juce::String mainPackageManifestPath (const juce::String& listFolder)
{
    return mainPackageUrl ({}, listFolder).substring (1);
}

juce::String instrumentManifestPath (const juce::String& folder, const file5formats& e)
{
    return instrumentUrl ({}, folder, e.webName).substring (1);
}

juce::String partManifestPath (const juce::String& folder, const file5formats& e)
{
    return partUrl ({}, folder, e.webName, e.partType, e.partIndex).substring (1);
}

juce::String chunkManifestPath (const juce::String& folder, const file5formats& e)
{
    return chunkUrl ("files/software", folder, e.webName);
}

juce::String installerArchiveManifestPath (const juce::String& archiveName)
{
    return "files/software/" + archiveName + ".zip";
}

// The paths follow from listFolder alone; liveListFolder decides just the staged flag.
ReleaseFilePaths releaseFilePaths (const juce::String& listFolder, const juce::String& liveListFolder)
{
    // a release's manifest and contents lie where its list folder says; it is staged when the version file names the other
    const juce::String folderSwitch = listFolder == alternativeListFolder ? "1" : "0";
    return { listFolder, releaseManifestPathFor (folderSwitch), libraryContentsPathFor (folderSwitch), listFolder != liveListFolder };
}
