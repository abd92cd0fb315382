// The release manifest: one file beside the version file naming every file of a release the installer
// fetches, with its size and SHA-256, and the release's version, signed with Ed25519. The publisher
// writes it and the installer reads it through the functions here, so the two can't drift apart.
#pragma once

#include <juce_core/juce_core.h>

#include "FormatRules.h"

#include <map>

/** A manifest naming 200,000 chunks is about 30 MB: a longer body is no manifest. */
constexpr size_t releaseManifestMaxBytes = 64 * 1024 * 1024;
/** A server path the release names: far longer than any the publisher writes is no path of a release. */
constexpr int releaseManifestPathMaxBytes = 1024;

struct ManifestFile
{
    juce::int64 size = 0;
    juce::String sha256; // 64 lowercase hex digits
    bool operator== (const ManifestFile& other) const { return size == other.size && sha256 == other.sha256; }
};

struct ReleaseManifest
{
    double version = 0.0;
    std::map<juce::String, ManifestFile> files; // path relative to the server root -> what it must hold
    bool isSigned = false;                      // read with a key and its signature verified
};

/** The manifest's text without a signature; parseReleaseManifest reads it back as the same values. */
juce::String releaseManifestText (const ReleaseManifest& manifest);

/** Appends the signature line made with the private key (64 hex digits, as makeSigningKeyPair writes it). */
juce::Result signReleaseManifest (juce::MemoryBlock& text, const juce::String& privateKeyHex);

/** Makes a key pair: each as 64 hex digits (the private file readable by its owner only). */
juce::Result makeSigningKeyPair (const juce::File& privateKeyFile, const juce::File& publicKeyFile);

/** The key in a key file: its first line, which must be 64 hex digits; empty when it isn't. */
juce::String readKeyFile (const juce::File& file);

/** A public key as the build and the settings give it: 64 hex digits. */
bool isReleaseKeyText (const juce::String& keyHex);

/** Reads a manifest strictly: the header and version lines, then one "SIZE SHA256 PATH" line per file in
    strictly increasing path order (so no path twice), paths relative and without "..", "." or "\\", at most
    releaseManifestPathMaxBytes long,
    and an optional signature line last. With a public key the signature must be there and verify over
    every byte before its line; without one a signature is not looked at. Fails naming the first fault. */
juce::Result parseReleaseManifest (const juce::MemoryBlock& bytes, const juce::String& publicKeyHex, ReleaseManifest& manifest);
/** As parseReleaseManifest, the reason alone ("it isn't signed"), for a sentence that names the manifest itself. */
juce::Result readReleaseManifest (const juce::MemoryBlock& bytes, const juce::String& publicKeyHex, ReleaseManifest& manifest);

/** Whether a file matches the manifest's entry for path (it does when there is no manifest); fails with why not.
    Hashes the file on the calling thread (never call it on the message thread for a large file) unless
    knownSha256 gives its hash, taken while it was written. */
juce::Result manifestMismatch (const ReleaseManifest* manifest, const juce::String& path, const juce::File& file,
                               const juce::String& knownSha256 = {});

/** Whether a file of this size and hash matches the manifest's entry for path; fails with why not. */
juce::Result manifestMismatch (const ReleaseManifest& manifest, const juce::String& path, juce::int64 size, const juce::String& sha256);
