// What is said of a release on the server that can't be verified, and the checks of its manifest and lists
// that say it: the installer ends a run with these words and the publisher's check refuses a tree in them.
#include "ReleaseVerdicts.h"

#include "CatalogueLists.h"
#include "ReleaseManifest.h"

#include "BelowTheWindow.h"

juce::String unverifiedReleaseText (const juce::String& file, const juce::String& reason)
{
    return "the release on the server could not be verified: " + file + ": " + reason;
}

juce::String noStagedReleaseText (const juce::String& listFolder, const juce::String& why)
{
    return "No release is staged in " + listFolder + ": " + why + ".";
}

juce::Result verifyReleaseManifest (FetchResult fetched, const juce::MemoryBlock& body, const juce::String& publicKeyHex,
                                    std::optional<double> versionFileVersion, ReleaseManifest& manifest, const juce::String& path)
{
    manifest = {};
    const auto fail = [&path] (const juce::String& reason)
    {
        return juce::Result::fail (unverifiedReleaseText (path, reason));
    };
    if (fetched == FetchResult::errorStatus)
        return fail ("it is missing");
    if (fetched == FetchResult::tooLarge)
        return fail ("it is too large: larger than any manifest can be (" + juce::String ((juce::int64) (releaseManifestMaxBytes >> 20)) + " MB)");
    if (fetched != FetchResult::ok)
        return fail ("it didn't arrive whole");
    if (const auto read = readReleaseManifest (body, publicKeyHex, manifest); read.failed())
        return fail (read.getErrorMessage());
    if (! versionFileVersion.has_value())
        return juce::Result::ok();
    const auto version = *versionFileVersion;
    if (manifest.version < version)
        return fail ("it is for version " + formatListNumber (manifest.version) + ", older than the lists of version " + formatListNumber (version));
    if (manifest.version > version)
        return fail ("it is for version " + formatListNumber (manifest.version) + ", newer than the version file's " + formatListNumber (version));
    return juce::Result::ok();
}

juce::Result verifyListAgainstManifest (const ReleaseManifest& manifest, const juce::String& listPath, juce::int64 size, const juce::String& sha256)
{
    const auto entry = manifest.files.find (listPath);
    juce::String why;
    if (entry == manifest.files.end())
        why = "the manifest doesn't name it";
    else if (entry->second.size != size)
        why = "it has " + juce::String (size) + " bytes, the manifest says " + juce::String (entry->second.size);
    else if (entry->second.sha256 != sha256)
        why = "its SHA-256 isn't the manifest's";
    else
        return juce::Result::ok();
    return juce::Result::fail (unverifiedReleaseText (listPath, "it is of another release than the manifest, the releases are mixed (" + why + ")"));
}
