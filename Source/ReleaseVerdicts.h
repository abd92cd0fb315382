// What is said of a release on the server that can't be verified, and the checks of its manifest and its
// lists against each other that say it.
#pragma once

#include <juce_core/juce_core.h>

#include "ReleaseManifest.h"
#include "ServerLayout.h"

#include <optional>

/** What is said of a release the server holds that can't be verified, the file named with the reason:
    "the release on the server could not be verified: " + file + ": " + reason. The installer ends a run with
    it, and velMarinePublish --check refuses the same tree in the same words. */
juce::String unverifiedReleaseText (const juce::String& file, const juce::String& reason);

/** The release manifest at path as the server gives it (fetched ok with its body; errorStatus: there is none;
    tooLarge) read with the key into manifest and, for the live release, held to the version file's version (a
    staged release's is whatever was staged: no version). Fails with unverifiedReleaseText: missing, too large,
    cut, signed with another key, unsigned, older or newer than the lists, or the line that is wrong. */
juce::Result verifyReleaseManifest (FetchResult fetched, const juce::MemoryBlock& body, const juce::String& publicKeyHex,
                                    std::optional<double> versionFileVersion, ReleaseManifest& manifest,
                                    const juce::String& path = releaseManifestPath);

/** What ends a run whose maintainer switched to a list folder without a release staged in it. */
juce::String noStagedReleaseText (const juce::String& listFolder, const juce::String& why);

/** A list of the server by its size and SHA-256 against the manifest; fails with unverifiedReleaseText naming
    the list, which is of another release than the manifest (or than the other lists). */
juce::Result verifyListAgainstManifest (const ReleaseManifest&, const juce::String& listPath, juce::int64 size, const juce::String& sha256);
