// DemoLibrary.h: writes a fake velMarine download-server folder, plus the library trees a finished
// installation of it must hold, for the tests, the benchmarks and the demo. Needs libarchive, not JUCE.
#pragma once

#include <string>

namespace velmarine
{

struct DemoLibraryOptions
{
    // Scheme, host and port with no trailing slash, e.g. "http://127.0.0.1:43123". The chunk list
    // carries its own address prefix, so the server has to be told where it will be served from.
    std::string baseUrl;

    // false: library version 2.1 ("old"); true: version 2.2 ("new"), in which only some entries changed.
    bool newerVersion = false;

    // Rough total size of the sound data (instrument archives, big-instrument parts, chunks) of one
    // version. The default is a few MB; benchmarks ask for about 1 GiB.
    long long targetBytes = 3 << 20;

    // The expected trees cost about as much disk space as the sound data itself; benchmarks that
    // never compare trees can switch them off.
    bool writeExpectedTrees = true;

    // More than 0: the chunk list holds this many entries in place of the usual ones, none newer than
    // 2.1, so that an update of a finished 2.1 library passes over every one of them.
    int chunkEntries = 0;

    // More than 0, with chunkEntries: Standard chunks of about this many bytes (Premium ones a little
    // larger), whatever targetBytes says, so that a catalogue's bulk can be many chunks of one size.
    long long standardChunkBytes = 0;

    // Version 2.2 differs from 2.1 only in its main package: no instrument, part or chunk changes.
    bool onlyPackageChanges = false;
};

struct DemoLibraryResult
{
    bool ok = false;
    std::string error;
    double libraryVersion = 0.0;
};

/*  Writes, below serverRoot (served at baseUrl, so a URL path maps to serverRoot + path):

        files/software/Version2.txt
        files/software/Wq7Hd4Lm/lists/<18 list files>, files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip
        files/software/Rz8pYc5V/...         the same lists and main package
        files/software/<folder>/instruments/<webName>.zip
        files/software/<folder>/instruments/<webName>.<partType><partIndex>.zip
        files/software/<folder>/sounds/<webName>.dat
                                            each in the one folder its "where" value names

    and, unless switched off, the library a finished installation must hold for both versions and
    both editions, with a manifest of each ("relative/path<TAB>size" per regular file, sorted bytewise):

        expected/2.1/Standard/..., expected/2.1/Standard.txt, expected/2.1/Premium/..., expected/2.1/Premium.txt
        expected/2.2/Standard/..., expected/2.2/Standard.txt, expected/2.2/Premium/..., expected/2.2/Premium.txt

    Files inside expected/ may be hard links of one another: copy a tree before changing anything in it.
    Both folders above are deleted and written anew on every call; nothing else below serverRoot is touched.
    Everything is deterministic: the same options give the same bytes, and an entry that did not change
    between 2.1 and 2.2 has the same bytes in both.
*/
DemoLibraryResult writeDemoServerFolder (const std::string& serverRoot, const DemoLibraryOptions& options);

} // namespace velmarine
