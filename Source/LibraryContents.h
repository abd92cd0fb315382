// The library contents file: every file a release places in a library (its path below the library folder,
// size and SHA-256) and the release item that places it. The publisher writes it and the installer's check
// reads it through the functions here; the release manifest names it, so its content is signed with the rest.
#pragma once

#include <juce_core/juce_core.h>

#include "FormatRules.h"

#include <map>

/** 200,000 chunks and their instruments' files take about 60 MB: a longer body is no contents file. */
constexpr size_t libraryContentsMaxBytes = 128 * 1024 * 1024;

/** A library path longer than this is refused: no file system of the users' takes it. */
constexpr int libraryPathMaxBytes = 1024;

/** The release item that places a file: the kind of catalogue entry, or the main package. */
enum class ReleaseItemKind
{
    mainPackage,
    instrument,
    part,
    chunk
};

struct PlacedFile
{
    juce::int64 size = 0;
    juce::String sha256; // 64 lowercase hex digits
    ReleaseItemKind kind = ReleaseItemKind::mainPackage;
    juce::String item; // the item's server file as the release manifest names it
    bool operator== (const PlacedFile& o) const { return size == o.size && sha256 == o.sha256 && kind == o.kind && item == o.item; }
};

struct LibraryContents
{
    double version = 0.0;
    std::map<juce::String, PlacedFile> files; // path below the library folder -> what it must hold
};

/** The file's text; parseLibraryContents reads it back as the same values. */
juce::String libraryContentsText (const LibraryContents& contents);

/** Reads a contents file strictly: the header and version lines, then one "SIZE SHA256 KIND<tab>ITEM<tab>PATH"
    line per file in strictly increasing path order (so no path twice); paths relative, without "..", ".",
    "\\" or control characters, at most libraryPathMaxBytes long. Fails naming the first fault. */
juce::Result parseLibraryContents (const juce::MemoryBlock& bytes, LibraryContents& contents);

/** A path the contents file can name: relative, without "..", ".", "\\" or control characters (the fields' tab
    included), at most libraryPathMaxBytes long. The publisher refuses a library with any other. */
bool isLibraryContentsPath (const juce::String& path);

juce::String releaseItemKindName (ReleaseItemKind kind);
