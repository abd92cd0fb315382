// The download server's layout: the addresses of what a run fetches below a base URL, the same places as
// the release manifest names them (relative to the server root), and what a read of one of them gave.
#pragma once

#include <juce_core/juce_core.h>

#include "CatalogueLists.h"
#include "FormatRules.h"

juce::String chooseListFolder (const juce::String* serverFolders, const juce::String& serverFolderSwitch);
juce::String versionFileUrl (const juce::String& base);
juce::String listFileUrl (const juce::String& base, const juce::String& listFolder, const juce::String& fileName);
juce::String mainPackageUrl (const juce::String& base, const juce::String& listFolder);
juce::String instrumentUrl (const juce::String& base, const juce::String& folder, const juce::String& webName);
juce::String partUrl (const juce::String& base, const juce::String& folder, const juce::String& webName,
                      const juce::String& partType, const juce::String& partIndex);
juce::String chunkUrl (const juce::String& urlBase, const juce::String& folder, const juce::String& webName);
juce::String installerArchiveName (const juce::String& newestInstallerVersion);

/** Percent-encodes what a request line can't carry (blanks, non-ASCII letters, '%', '#', '?') in the path. */
juce::String encodeUrlForRequest (const juce::String& url);

/** Where the manifest names what the installer fetches: paths relative to the server root. */
juce::String listManifestPath (const juce::String& listFolder, const juce::String& listFileName);
juce::String mainPackageManifestPath (const juce::String& listFolder);
juce::String instrumentManifestPath (const juce::String& folder, const file5formats& entry);
juce::String partManifestPath (const juce::String& folder, const file5formats& entry);
/** A chunk is named where the publisher puts it, below the server root, whichever address serves it. */
juce::String chunkManifestPath (const juce::String& folder, const file5formats& entry);
juce::String installerArchiveManifestPath (const juce::String& archiveName);

/** Where a release keeps its manifest and library contents. The live release (its lists in the folder the version
    file selects) keeps them below files/software; a release staged in the other list folder keeps its own in that
    folder, so that staging never changes what installers meet. */
struct ReleaseFilePaths
{
    juce::String listFolder, manifest, contents;
    bool staged = false;
};
ReleaseFilePaths releaseFilePaths (const juce::String& listFolder, const juce::String& liveListFolder);

enum class FetchResult
{
    ok,          // the whole body of a complete answer
    unreachable, // no answer, or a transfer failure: worth trying again
    errorStatus, // the server answered, but with a status that isn't the whole file (404, 500, 304...)
    cutShort,    // the answer was the file, but its body ended early (announced length or not)
    tooLarge,    // more than the caller's bound: an endless body ends here
    unverified   // the server's certificate couldn't be verified (isServerIdentityFailure): never worth asking again
};
