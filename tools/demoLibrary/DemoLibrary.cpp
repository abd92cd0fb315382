// DemoLibrary.cpp: the catalogue of the fake velMarine library (versions 2.1 and 2.2) and the writers
// of its download-server folder, its zip archives and the expected finished library trees.

#include "DemoLibrary.h"

#include "ArchiveLayout.h"
#include "Edition.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmarine
{

namespace fs = std::filesystem;

namespace
{

// Generates a deterministic fake library in memory and writes it as a download server's folder
// and, when asked, as the trees a finished installation should hold. writeDemoServerFolder turns
// the byte budget into sizes, buildLibrary expands the fixed tables into entries, and writeServer
// writes the lists and archives. While packing, it also copies placed files into the served
// Premium tree and records them in a ContentStore, so it must run before the other trees are
// linked from that store. Seeds hold names and last-changed versions, so unchanged entries have
// the same bytes in both versions. Failures travel as exceptions to writeDemoServerFolder, which
// returns their text.
const auto& serverFolderNames = archiveLayout::serverFolders;

// The only instrument-archive folders an installation places; anything else in an archive is dropped.
const char* const groupSubfolderNames[7] = { "fotos", "graphics", "html", "mp3", "arranger", "ps", "sampler" };

// The file name of the main package, the same in each server folder that holds it; the next
// constant is the folder prefix its entries carry inside the zip.
const std::string mainPackageName = std::string (archiveLayout::mainPackageRoot) + archiveLayout::mainPackageSuffix;
const std::string mainPackageRoot = std::string (archiveLayout::mainPackageRoot) + "/";

// These texts go into seeds, list lines and folder names, and buildLibrary recognises the newer
// version by comparing with newVersion, so they must stay spelled like the lastChanged values in
// the tables.
const char* const oldVersion = "2.1";
const char* const newVersion = "2.2";

// A fixed time stamp keeps archives byte-identical between runs and between the two versions.
const time_t archiveTime = 1704067200; // 2024-01-01 00:00:00 UTC

//==============================================================================
std::uint64_t fnv1a (const std::string& text)
{
    // 64-bit FNV-1a: each byte is xored in before the multiplication, and the unsigned product
    // wraps by design. The result is the same in every run, which std::hash does not promise.
    std::uint64_t hash = 14695981039346656037ull;

    for (const char c : text)
    {
        // The cast matters for the UTF-8 names with umlauts: where char is signed, a byte such as
        // 0xC3 would be sign-extended and flip the upper 56 bits too.
        hash ^= (unsigned char) c;
        hash *= 1099511628211ull;
    }

    return hash;
}

// splitmix64: cheap enough to produce a gigabyte in well under a second, and its output does not
// compress, so archive sizes stay close to the sizes asked for.
class RandomBytes
{
public:
    // The seed text is reduced to the 64-bit starting state, so equal seeds give equal streams and
    // one changed letter gives another stream.
    explicit RandomBytes (const std::string& seed) : state (fnv1a (seed)) {}

    // Every call but the last of a file must ask for a multiple of 8 bytes, so that the stream does
    // not depend on how it is cut into blocks.
    void fill (unsigned char* dest, size_t numBytes)
    {
        while (numBytes >= 8)
        {
            // Whole words are copied with memcpy because dest need not be aligned for a 64-bit
            // access.
            const auto word = next();
            std::memcpy (dest, &word, 8);
            dest += 8;
            numBytes -= 8;
        }

        if (numBytes > 0)
        {
            // The last 1 to 7 bytes use up a whole word and the rest of it is lost. A further call
            // would go on with a new word: asking for 4 and 4 bytes gives other bytes than asking
            // for 8.
            const auto word = next();
            std::memcpy (dest, &word, numBytes);
        }
    }

private:
    std::uint64_t next()
    {
        // The state moves by an odd constant and wraps, so it visits all 2^64 values before
        // repeating; the shifts and multiplications below only mix a copy and never feed back into
        // it.
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint64_t state;
};

//==============================================================================
// The bytes of one file: either literal text, or `size` pseudo-random bytes drawn from `seed`.
struct Content
{
    // An empty seed marks literal text, whatever size says; with a seed set, text is ignored. The
    // two factories below keep to this, and a random content needs a non-empty seed to count as
    // one.
    std::string text;
    std::string seed;
    long long size = 0;

    static Content fromText (std::string t)
    {
        Content c;
        c.text = std::move (t);
        return c;
    }

    static Content random (std::string s, long long numBytes)
    {
        Content c;
        c.seed = std::move (s);
        c.size = numBytes;
        return c;
    }

    // Must equal the number of bytes forEachBlock delivers, because ZipWriter announces it in the
    // entry's header before any data follows.
    long long byteCount() const { return seed.empty() ? (long long) text.size() : size; }

    // Equal keys mean equal bytes, which lets the expected trees share files.
    std::string key() const { return seed.empty() ? "T" + text : "R" + seed + "#" + std::to_string (size); }
};

// Hands the bytes of a content to sink (data, numBytes) in order, so that large files never lie in
// memory as a whole. Sinks write to a file, to a zip entry, or to both at once. An exception from
// the sink ends the loop and reaches the caller.
template <typename Sink>
void forEachBlock (const Content& content, Sink&& sink)
{
    if (content.seed.empty())
    {
        // Text goes out in a single call, also when it is empty; the sink then gets 0 bytes and
        // has to accept that.
        sink (content.text.data(), content.text.size());
        return;
    }

    // One buffer of 1 MiB per thread is reused for each file. Its size is a multiple of 8, as
    // RandomBytes::fill demands. A sink must not start another random forEachBlock on the same
    // thread, which would overwrite the block it is still reading.
    thread_local std::vector<unsigned char> buffer (1 << 20);
    RandomBytes random (content.seed);

    for (long long remaining = content.size; remaining > 0;)
    {
        // Only the last block can be shorter: 2,500,000 bytes go out as 1,048,576, again 1,048,576
        // and then 402,848.
        const auto numBytes = (size_t) std::min<long long> (remaining, (long long) buffer.size());
        random.fill (buffer.data(), numBytes);
        sink (buffer.data(), numBytes);
        remaining -= (long long) numBytes;
    }
}

//==============================================================================
struct FileItem
{
    // The base folder differs by use: the library's top folder for main files and expected trees,
    // the archive's own item folder for instruments and parts.
    std::string path; // relative to the folder the file belongs to; '/' separated
    Content content;
};

struct InstrumentEntry
{
    // One instrument with an archive of its own. itemName names the folder inside the archive,
    // webName the zip on the server, groupPath the place in the library.
    std::string groupPath, itemName, webName, lastChanged;
    // An index into serverFolderNames, here and in the entries below; it picks the server folder
    // that holds the download and is written to the lists as a number.
    int where = 0;
    std::vector<FileItem> files; // below Volumes/c/<itemName>/
};

struct PartEntry
{
    // One part of an instrument that is spread over several archives. Parts of the same instrument
    // share itemName and webName, so partType and partIndex together tell their zips apart. The
    // index is text because it is only ever joined to names.
    std::string groupPath, itemName, webName, partIndex, partType, lastChanged;
    int where = 0;
    std::vector<FileItem> files; // below Volumes/c/<partType><partIndex>/
};

struct ChunkEntry
{
    // One sound file, served raw under webName and installed under itemName. Its edition is not
    // stored but read from itemName, so that name must carry the Premium mark exactly when the
    // chunk belongs to Premium.
    std::string groupPath, itemName, webName, lastChanged;
    // False for an entry that is listed but has no file: writeServer skips it and isInstalled
    // keeps it out of each expected tree.
    bool exists = true;
    int where = 0;
    Content content;

    bool isPremium() const { return itemName.find (archiveLayout::premiumMark) != std::string::npos; }
};

struct Library
{
    // The order of the vectors is the order of the lines in the server's lists, so inserting an
    // entry in the middle shifts all the lines after it.
    std::string version;
    std::vector<FileItem> mainFiles; // relative to the library's top folder
    std::vector<InstrumentEntry> instruments;
    std::vector<PartEntry> parts;
    std::vector<ChunkEntry> chunks;
};

//==============================================================================
// Sizes follow the requested total so that the same catalogue serves quick tests and gigabyte benchmarks.
struct Sizing
{
    // Not used when the options ask for a fixed number of chunk entries; buildLibrary then takes
    // its other path.
    int chunksPerEdition = 4;   // per group, Standard and Premium each
    double chunkBytes = 0;      // average
    double instrumentBytes = 0; // per instrument archive
    double partBytes = 0;       // per big-instrument part
};

// These counts divide the byte budget and must match the lengths of the three tables below. A row
// added to a table without raising its count makes the library larger than the size asked for.
constexpr int numChunkGroups = 7;
constexpr int numInstruments = 6;
constexpr int numParts = 5;

// Splits the budget into 45% chunks, 25% instruments and 30% parts; the main package has fixed
// sizes and comes on top. A budget of 32 MiB gives 4 chunks per edition, so 7 * 2 * 4 = 56 chunks
// that share 14.4 MiB, about 263 KiB each.
Sizing sizingFor (long long targetBytes, int chunkEntries)
{
    // Smaller requests, including zero and negative ones, are raised to 256 KiB, so that no share
    // falls to nothing.
    const double target = (double) std::max (targetBytes, 256ll << 10);
    const double small = 32.0 * 1048576.0;

    Sizing s;
    // Above 32 MiB the number of chunks grows with the square root of the budget, so that their
    // number and their size grow together. For 1 GiB the ratio is 32, and 4 * 5.66 rounds to 23
    // chunks per edition.
    s.chunksPerEdition = target <= small ? 4 : (int) std::lround (4.0 * std::sqrt (target / small));
    // The cap takes effect near 78 GiB; beyond that only the chunks' sizes grow.
    s.chunksPerEdition = std::min (s.chunksPerEdition, 200);
    s.chunkBytes = 0.45 * target / (chunkEntries > 0 ? chunkEntries : numChunkGroups * 2 * s.chunksPerEdition);
    s.instrumentBytes = 0.25 * target / numInstruments;
    s.partBytes = 0.30 * target / numParts;
    return s;
}

// Spreads sizes by +-25% so that no two files look alike; the seed includes the version an entry
// last changed in, so a changed entry also changes size and shows up in the manifests.
long long jittered (double base, const std::string& seed)
{
    // The remainder runs from 0 to 999, so the factor runs from 0.75 to just under 1.25; a
    // remainder of 400 gives 0.95. The "size|" prefix keeps this hash apart from the one that
    // starts the content's random stream.
    const double factor = 0.75 + 0.5 * (double) (fnv1a ("size|" + seed) % 1000) / 1000.0;
    // The floor of 512 bytes keeps a file from becoming empty when the budget is tiny.
    return std::max (512ll, (long long) std::llround (base * factor));
}

//==============================================================================
struct InstrumentDef
{
    // A row of the instrument table: what the instrument is in 2.1 and, if it changes, in 2.2.
    // buildLibrary turns it into an InstrumentEntry for one version.
    const char* groupPath;
    const char* itemName;
    const char* webName;
    int where;
    const char* lastChanged; // in 2.1
    bool changesIn22;
    // Folder names must be ones instrumentFiles has a branch for; another name would produce no
    // file.
    std::vector<std::string> subfolders;   // in 2.1
    // Read only when changesIn22 is set, which is why the rows that do not change can leave it
    // empty.
    std::vector<std::string> subfolders22; // in 2.2, when it changes
    // Adds a file below a folder that is not among groupSubfolderNames, so the archive holds it
    // and the expected trees don't.
    bool withUnusedFolder;
};

// The rows cover both directions of a change: in 2.2 one instrument loses its graphics folder and
// another gains an mp3 folder. Names with umlauts exercise UTF-8 in archives, lists and paths. The
// table is built on the first call and then shared.
const std::vector<InstrumentDef>& instrumentDefs()
{
    // No group path is a prefix of another: rebuilding a group deletes its folder with everything below.
    // The big instrument's group only holds an instrument that never changes, because rebuilding that
    // group would throw away its unchanged parts.
    static const std::vector<InstrumentDef> defs = {
        { "brass/horns/horn in f", "Horn in F", "hornInF", 0, "2.0", false, { "sampler", "fotos", "html" }, {}, false },
        { "strings/Klänge neu", "Violine Ä", "violineAe", 0, "2.1", true, { "sampler", "mp3", "graphics" }, { "sampler", "mp3" }, true },
        { "woodwinds/flutes/alto flute",
          "Alto Flute",
          "altoFlute",
          1,
          "2.0",
          true,
          { "sampler", "arranger", "ps" },
          { "sampler", "arranger", "ps", "mp3" },
          false },
        { "percussion/timpani", "Timpani", "timpani", 2, "2.1", false, { "sampler", "fotos", "graphics" }, {}, false },
        { "choir/sopranos", "Sopranos", "sopranos", 0, "2.0", false, { "sampler", "html", "mp3" }, {}, false },
        { "strings/celli grand", "Celli Grand Setup", "celliGrandSetup", 0, "2.1", false, { "sampler", "graphics" }, {}, false },
    };

    return defs;
}

struct PartFileDef
{
    // May hold subfolders, as in multis/read me.txt; it is kept below the part's type folder when
    // placed.
    const char* path;
    // The shares within one part add up to 1, as in 0.34 + 0.33 + 0.33, so that its files together
    // fill the part's size.
    double share; // of the part's size; 0 for a small text file
};

struct PartDef
{
    // A row of the part table. partType is both the first half of the archive's inner folder name
    // and the folder in the group where the files land.
    const char* groupPath;
    const char* itemName;
    const char* webName;
    const char* partType;
    const char* partIndex;
    int where;
    const char* lastChanged;
    bool changesIn22;
    std::vector<PartFileDef> files;
};

// Parts with the same group and type land in one folder, because the index is dropped on
// placement, so their file names must differ. The same holds between the Celli Grand sampler part
// and the sampler folder of Celli Grand Setup, which share a group.
const std::vector<PartDef>& partDefs()
{
    // A changed part keeps its file names: an update moves the new files over the old ones and
    // leaves any old file the new part lacks. Only an unchanged part has a subfolder, because a
    // subfolder cannot be moved over an existing one.
    static const std::vector<PartDef> defs = {
        { "strings/celli grand",
          "Celli Grand",
          "Celli Grand",
          "sounds",
          "1",
          0,
          "2.0",
          false,
          { { "Celli Grand sus 01.ncw", 0.34 }, { "Celli Grand sus 02.ncw", 0.33 }, { "Celli Grand sus 03.ncw", 0.33 } } },
        { "strings/celli grand",
          "Celli Grand",
          "Celli Grand",
          "sounds",
          "2",
          2,
          "2.1",
          true,
          { { "Celli Grand stacc 01.ncw", 0.55 }, { "Celli Grand stacc 02.ncw", 0.45 } } },
        { "strings/celli grand",
          "Celli Grand",
          "Celli Grand",
          "sampler",
          "1",
          0,
          "2.0",
          false,
          { { "Celli Grand.nkr", 0.96 }, { "Celli Grand Legato.nki", 0.02 }, { "multis/Celli Grand full.nkm", 0.02 }, { "multis/read me.txt", 0 } } },
        { "keys/organ/massive",
          "Organ Massive",
          "organMassive",
          "sounds",
          "1",
          1,
          "2.0",
          false,
          { { "Organ Massive pleno 01.ncw", 0.52 }, { "Organ Massive pleno 02.ncw", 0.48 } } },
        { "keys/organ/massive",
          "Organ Massive",
          "organMassive",
          "fotos",
          "1",
          0,
          "2.1",
          false,
          { { "Organ Massive console.jpg", 0.6 }, { "Organ Massive pipes.jpg", 0.4 } } },
    };

    return defs;
}

struct ChunkGroupDef
{
    // A row of the chunk table, from which chunkName and chunkWebName build both names of a chunk.
    const char* groupPath;
    const char* shortName;
    const char* player;
    // Must differ from group to group: the chunks of all groups in a server folder lie side by
    // side in one sounds folder, and only this prefix separates equal numbers.
    const char* webPrefix;
    // The group's usual server folder; buildLibrary overrides it for a few chunks.
    int where;
};

const std::vector<ChunkGroupDef>& chunkGroupDefs()
{
    static const std::vector<ChunkGroupDef> defs = {
        { "brass/horns/horn in f", "horn in f", "Keldor-Vane Emil", "hornf", 0 },
        { "strings/Klänge neu", "Violine Ä", "Brüggemann Jörg", "violae", 0 },
        { "woodwinds/flutes/alto flute", "alto flute", "Ostrander Mia", "altofl", 1 },
        { "percussion/timpani", "timpani", "Halvorsen Per", "timp", 2 },
        { "choir/sopranos", "sopranos", "Chor Süd", "sopr", 0 },
        { "strings/celli grand", "celli grand", "Marchetti Lucia", "celgr", 0 },
        { "keys/organ/massive", "organ massive", "Delacroix Anne", "orgm", 1 },
    };

    return defs;
}

//==============================================================================
std::string htmlPage (const std::string& title, const std::string& body)
{
    // Title and body go in as they are, without escaping, so callers must not pass text with
    // markup characters they want to see on the page.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body><h1>" + title + "</h1>\n<p>" + body + "</p></body></html>\n";
}

// The installer reads the library version from the bytes after the first 'V' of this file up to
// the next tab byte, so no other capital V may come before it.
std::string versionRtf (const std::string& version)
{
    // Everything before the version is written in lower case on purpose, including the font and
    // library names. For 2.1 the decisive bytes are "V2.1" followed by a tab.
    const std::string text = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2709\n"
                             "{\\fonttbl\\f0\\fswiss\\fcharset0 helvetica;}\n"
                             "\\f0\\fs24 \\cf0 velmarine library version V"
                             + version + "\tdemo library\\\n}\n";

    // Compares the first capital V with the place of the whole version mark; a difference means
    // some earlier word would be read as the version, so the build stops instead of writing a
    // misleading file.
    if (text.find ('V') != text.find ("V" + version + "\t"))
        throw std::logic_error ("version file has a capital V before the version");

    return text;
}

// The files of the main package. Between the versions only the change notes, the version file, the
// manual and the shortcuts differ; the seeds of the other random files hold no version, so their
// bytes stay the same and the expected trees can share them.
std::vector<FileItem> mainPackageFiles (const std::string& version)
{
    const bool isNew = version == newVersion;

    // Opens an RTF group that the last piece added below closes; the entries between them run from
    // the newest version to the oldest.
    std::string changes = "{\\rtf1\\ansi\\ansicpg1252\n{\\fonttbl\\f0\\fswiss\\fcharset0 helvetica;}\n\\f0\\fs24 changes\\\n";

    if (isNew)
        changes += "2.2: new viola and flute samples, one new timpani chunk\\\n";

    changes += "2.1: demo library assembled for tests\\\n2.0: first release of the second generation\\\n}\n";

    std::vector<FileItem> files = {
        { "#read me.pdf", Content::random ("main|read me", 24 << 10) },
        { "changes.rtf", Content::fromText (changes) },
        { "velMarine learn.htm", Content::fromText (htmlPage ("velMarine learn", "How to find your way through the demo library.")) },
        { "velMarine Version.rtf", Content::fromText (versionRtf (version)) },
        { "install Sonator plugins.dmg", Content::random ("main|plugins dmg", 48 << 10) },
        { "algorithmic orchestration/rules.txt", Content::fromText ("voice leading rules of the demo library\n") },
        { "algorithmic orchestration/examples/canon.mid", Content::random ("main|canon", 2 << 10) },
        { "data/common_data/instruments.xml",
          Content::fromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instruments count=\"8\"/>\n") },
        { "data/common_data/tuning.tun", Content::random ("main|tuning", 4 << 10) },
        { "data/graphics/logo.png", Content::random ("main|logo", 6 << 10) },
        { "data/graphics/background.png", Content::random ("main|background", 12 << 10) },
        { "data/html/index.html", Content::fromText (htmlPage ("velMarine", "Start page of the library help.")) },
        { "data/html/style.css", Content::fromText ("body { font-family: sans-serif; }\n") },
        { "docs/velMarine manual.pdf", Content::random ("main|manual|" + version, (isNew ? 34 : 32) << 10) },
        { "docs/shortcuts.txt", Content::fromText ("space: play\nreturn: stop\n" + std::string (isNew ? "r: record\n" : "")) },
        { "Sonator_maxmsp/Sonator.maxpat", Content::fromText ("{ \"patcher\": { \"name\": \"sonator\" } }\n") },
        { "Sonator_maxmsp/sonator.js", Content::fromText ("outlets = 1;\nfunction bang() { outlet (0, 1); }\n") },
        { "Arranger_maxmsp/Arranger.maxpat", Content::fromText ("{ \"patcher\": { \"name\": \"arranger\" } }\n") },
        { "Arranger_maxmsp/arranger.js", Content::fromText ("outlets = 2;\n") },
        { "Sonator_standalone/Sonator.app/Contents/Info.plist",
          Content::fromText ("<plist><dict><key>name</key><string>sonator</string></dict></plist>\n") },
        { "Sonator_standalone/Sonator.app/Contents/MacOS/Sonator", Content::random ("main|sonator binary", 16 << 10) },
        { "Arranger_standalone/Arranger.app/Contents/Info.plist",
          Content::fromText ("<plist><dict><key>name</key><string>arranger</string></dict></plist>\n") },
        { "Arranger_standalone/Arranger.app/Contents/MacOS/Arranger", Content::random ("main|arranger binary", 16 << 10) },
    };

    return files;
}

// Builds an instrument's files from its folder names. The caller passes the folders and the
// last-changed version of the library version it builds, so nothing here depends on which version
// that is.
std::vector<FileItem> instrumentFiles (const InstrumentDef& def, const std::vector<std::string>& subfolders, const std::string& lastChanged,
                                       const Sizing& sizing)
{
    const std::string item = def.itemName;
    // Holds lastChanged, not the library version: an instrument that 2.2 leaves alone gets the
    // same seeds, hence the same bytes and sizes, in both versions.
    const std::string seedBase = std::string ("inst|") + def.webName + "|" + lastChanged + "|";
    const double total = (double) jittered (sizing.instrumentBytes, seedBase);

    // Counts the folders that will hold random bytes besides the sampler's. The html and arranger
    // folders get short texts and take no share of the size.
    int numOtherBinary = 0;

    for (auto& sub : subfolders)
        if (sub != "sampler" && sub != "html" && sub != "arranger")
            ++numOtherBinary;

    // With other binary folders the sampler takes 70% and they split 30% evenly: Timpani has fotos
    // and graphics, so each gets 15%. Without any, the sampler takes everything.
    const double samplerShare = numOtherBinary > 0 ? 0.7 : 1.0;
    const double otherBytes = numOtherBinary > 0 ? total * 0.3 / numOtherBinary : 0.0;

    auto random = [&] (const std::string& path, double bytes)
    {
        // The path is part of the seed, so two files of one instrument never draw from the same
        // seed.
        return FileItem { path, Content::random (seedBase + path, std::max (512ll, (long long) std::llround (bytes))) };
    };

    std::vector<FileItem> files;

    for (auto& sub : subfolders)
    {
        if (sub == "sampler")
        {
            const double samplerBytes = total * samplerShare;
            // The three shares 0.02, 0.55 and 0.43 add up to the sampler's whole size, apart from
            // rounding and the 512-byte floor.
            files.push_back (random ("sampler/" + item + ".nki", samplerBytes * 0.02));
            files.push_back (random ("sampler/samples/" + item + " 01.ncw", samplerBytes * 0.55));
            files.push_back (random ("sampler/samples/" + item + " 02.ncw", samplerBytes * 0.43));
        }
        else if (sub == "html")
        {
            // The text names the last-changed version, so this small page also changes with its
            // instrument.
            files.push_back ({ "html/" + item + ".html",
                               Content::fromText (htmlPage (item, "Articulations and playing hints, version " + lastChanged + ".")) });
        }
        else if (sub == "arranger")
        {
            files.push_back (
                { "arranger/" + item + ".arr", Content::fromText ("instrument=" + item + "\nrange=36-96\nchanged=" + lastChanged + "\n") });
        }
        else if (sub == "fotos")
        {
            files.push_back (random ("fotos/" + item + ".jpg", otherBytes));
        }
        else if (sub == "graphics")
        {
            files.push_back (random ("graphics/" + item + " keyboard.png", otherBytes));
        }
        else if (sub == "mp3")
        {
            files.push_back (random ("mp3/" + item + " demo.mp3", otherBytes));
        }
        else if (sub == "ps")
        {
            files.push_back (random ("ps/" + item + ".ps", otherBytes));
        }
    }

    if (def.withUnusedFolder)
        files.push_back ({ "unused/x.txt", Content::fromText ("left over from packing; never part of a library\n") });

    return files;
}

// For number 103, Standard, take 0 of the first group this gives "chunk_horn in f_Keldor-Vane
// Emil_103_48kHz_24bit-0". A Premium name holds premiumMark in place of 48kHz, and
// ChunkEntry::isPremium looks for that mark, so no group or player name may contain it.
std::string chunkName (const ChunkGroupDef& group, int number, bool premium, int take)
{
    return std::string ("chunk_") + group.shortName + "_" + group.player + "_" + std::to_string (number) + (premium ? std::string ("_") + archiveLayout::premiumMark : std::string ("_48kHz")) + "_24bit-" + std::to_string (take);
}

// The short name used in addresses, such as hornf_103_48_0. It must not contain a blank, because
// the chunk list separates the address from this name by one.
std::string chunkWebName (const ChunkGroupDef& group, int number, bool premium, int take)
{
    return std::string (group.webPrefix) + "_" + std::to_string (number) + (premium ? "_96_" : "_48_") + std::to_string (take);
}

// Expands the tables into the complete catalogue of one version. It is called for both versions
// with the same sizing and options, so entries differ only where lastChanged differs or where the
// newer version adds a chunk.
Library buildLibrary (const std::string& version, const Sizing& sizing, const DemoLibraryOptions& options)
{
    const bool isNew = version == newVersion;
    // With onlyPackageChanges the newer version brings nothing but its main package.
    const bool contentChanges = isNew && ! options.onlyPackageChanges;

    Library lib;
    lib.version = version;
    lib.mainFiles = mainPackageFiles (version);

    for (auto& def : instrumentDefs())
    {
        // The one switch for an instrument's change: it selects the newer version text and the
        // newer folder list together. The version text alters the seeds, and with them the bytes.
        const bool changed = contentChanges && def.changesIn22;

        InstrumentEntry e;
        e.groupPath = def.groupPath;
        e.itemName = def.itemName;
        e.webName = def.webName;
        e.where = def.where;
        e.lastChanged = changed ? newVersion : def.lastChanged;
        e.files = instrumentFiles (def, changed ? def.subfolders22 : def.subfolders, e.lastChanged, sizing);
        lib.instruments.push_back (std::move (e));
    }

    for (auto& def : partDefs())
    {
        // Works as for instruments, except that a changed part keeps its file list and gets only
        // new bytes and a new size.
        const bool changed = contentChanges && def.changesIn22;

        PartEntry p;
        p.groupPath = def.groupPath;
        p.itemName = def.itemName;
        p.webName = def.webName;
        p.partType = def.partType;
        p.partIndex = def.partIndex;
        p.where = def.where;
        p.lastChanged = changed ? newVersion : def.lastChanged;

        // For the second Celli Grand sounds part this is "part|Celli Grand|sounds2|2.1|" in 2.1
        // and ends in "2.2|" in 2.2. Type and index are needed because the three Celli Grand parts
        // share one webName.
        const std::string seedBase = "part|" + p.webName + "|" + p.partType + p.partIndex + "|" + p.lastChanged + "|";
        const double total = (double) jittered (sizing.partBytes, seedBase);

        for (auto& f : def.files)
        {
            // A share of 0 marks the small text file; it names its part, but no version.
            if (f.share <= 0.0)
                p.files.push_back ({ f.path, Content::fromText ("part " + p.partType + p.partIndex + " of " + p.itemName + "\n") });
            else
                p.files.push_back (
                    { f.path, Content::random (seedBase + f.path, std::max (512ll, (long long) std::llround (total * f.share))) });
        }

        lib.parts.push_back (std::move (p));
    }

    // Adds one chunk to the end of the catalogue. Both ways of filling the chunk list below go
    // through here, so names, seeds and sizes follow one rule.
    auto addChunk =
        [&] (const ChunkGroupDef& group, int number, bool premium, int take, const std::string& lastChanged, int where, bool exists)
    {
        ChunkEntry c;
        c.groupPath = group.groupPath;
        c.itemName = chunkName (group, number, premium, take);
        c.webName = chunkWebName (group, number, premium, take);
        c.lastChanged = lastChanged;
        c.where = where;
        c.exists = exists;

        // itemName already holds number, edition and take, so adding the group and the
        // last-changed version gives each listed state of a chunk its own bytes.
        const std::string seed = "chunk|" + c.groupPath + "|" + c.itemName + "|" + lastChanged;
        // Premium chunks are 1.25 and Standard chunks 0.75 times the average, so with equal
        // numbers of both the average stays at chunkBytes before the jitter. The same seed text
        // decides size and bytes.
        c.content = Content::random (seed, jittered (sizing.chunkBytes * (premium ? 1.25 : 0.75), seed));
        lib.chunks.push_back (std::move (c));
    };

    if (options.chunkEntries > 0)
    {
        // A long catalogue for the updater's pass over entries it doesn't need: the groups take turns,
        // each with its Standard and Premium chunks, and no entry is newer than 2.1 in either version.
        const auto& groups = chunkGroupDefs();
        // Used below both to pick the group and to count rounds: one round of all groups is
        // Standard, the next is Premium, and after two rounds the number goes up.
        const int numGroups = (int) groups.size();

        for (int i = 0; i < options.chunkEntries; ++i)
        {
            // With 7 groups, entries 0 to 6 are Standard 101, entries 7 to 13 Premium 101, and
            // entry 14 starts Standard 102. Entry 20 is thus group 6, number 102, Standard, take
            // 0, and since 20 % 3 is 2 it last changed in 2.1.
            const auto& group = groups[(size_t) (i % numGroups)];
            const int number = 101 + i / (2 * numGroups);
            addChunk (group, number, (i / numGroups) % 2 == 1, number % 2, i % 3 == 2 ? "2.1" : "2.0", group.where, true);
        }

        // Leaves before the entry without a file and before the chunk that 2.2 adds, so this
        // catalogue has exactly the number of chunks asked for.
        return lib;
    }

    // At least 4, so the special cases below, which name i from 0 to 2, occur at each size.
    const int n = sizing.chunksPerEdition;

    for (auto& group : chunkGroupDefs())
    {
        const std::string groupPath = group.groupPath;

        for (int i = 0; i < n; ++i)
        {
            // Standard comes before Premium for each number, which fixes the order of the lines in
            // the chunk lists.
            for (bool premium : { false, true })
            {
                // Every third number, beginning with i = 2, last changed in 2.1 and the others in
                // 2.0, so that a group mixes both.
                std::string lastChanged = i % 3 == 2 ? "2.1" : "2.0";
                int where = group.where;

                // A few chunks lie in another server folder than the rest of their group.
                if (groupPath == "brass/horns/horn in f" && ! premium && i == 1)
                    where = 2;
                if (groupPath == "strings/Klänge neu" && premium && i == 0)
                    where = 2;
                if (groupPath == "choir/sopranos" && premium && i == 2)
                    where = 1;

                // Chunks that 2.2 brings anew: two in a changed instrument's group, two in an unchanged one.
                const bool changes = (groupPath == "strings/Klänge neu" && ((! premium && i == 0) || (premium && i == 1))) || (groupPath == "choir/sopranos" && ((! premium && i == 1) || (premium && i == 0)));

                // Item name, web name and server folder stay as they were; only the version, and
                // through the seed the bytes and the size, become new. The 2.2 file therefore
                // takes the place of the old one under the same address.
                if (contentChanges && changes)
                    lastChanged = newVersion;

                // The horn's Premium take 103 is what marks a Premium library on disk.
                addChunk (group, 101 + i, premium, i % 2, lastChanged, where, true);
            }
        }

        // Listed but never fetched: no installation may hold it, and the server does not have it.
        if (groupPath == "choir/sopranos")
            addChunk (group, 199, false, 0, "2.0", group.where, false);
    }

    // Entries are only ever appended, so the chunk 2.2 adds comes last.
    if (contentChanges)
        addChunk (chunkGroupDefs()[3], 101 + n, false, 0, newVersion, 2, true);

    return lib;
}

//==============================================================================
bool isGroupSubfolder (const std::string& name)
{
    // An exact comparison, upper and lower case included.
    return std::find (std::begin (groupSubfolderNames), std::end (groupSubfolderNames), name) != std::end (groupSubfolderNames);
}

std::string firstComponent (const std::string& path)
{
    // Without a slash, find returns npos and substr gives the whole text, so a file lying directly
    // in the archive's item folder is judged by its own name.
    return path.substr (0, path.find ('/'));
}

std::string groupFolder (const std::string& groupPath)
{
    // Ends in a slash so that callers can append a relative path directly.
    return "data/groups/" + groupPath + "/";
}

// Where each file of an instrument archive ends up, or an empty text when the installer drops it.
std::string placedInstrumentPath (const InstrumentEntry& e, const FileItem& f)
{
    // Only the first folder decides, and deeper ones are kept: "sampler/samples/Horn in F 01.ncw"
    // lands below the group folder with that same path, while "unused/x.txt" gives an empty text.
    return isGroupSubfolder (firstComponent (f.path)) ? groupFolder (e.groupPath) + f.path : std::string();
}

// partIndex is left out on purpose: the files of sounds1 and sounds2 both land in the group's
// sounds folder, next to its chunks.
std::string placedPartPath (const PartEntry& p, const FileItem& f)
{
    return groupFolder (p.groupPath) + p.partType + "/" + f.path;
}

// An installed chunk carries its long itemName and no .dat ending; the short web name exists only
// on the server.
std::string placedChunkPath (const ChunkEntry& c)
{
    return groupFolder (c.groupPath) + "sounds/" + c.itemName;
}

// Premium includes Standard: a Premium library holds every chunk that exists, a Standard one only
// those without the mark.
bool isInstalled (const ChunkEntry& c, bool premium)
{
    return c.exists && (premium || ! c.isPremium());
}

// Lists what a finished installation of one edition holds, with paths relative to the library's
// top folder. It uses the same placed...Path functions as writeServer, so the copies made while
// packing and the trees built later agree.
std::vector<FileItem> expectedFiles (const Library& lib, bool premium)
{
    std::vector<FileItem> files = lib.mainFiles;

    for (auto& e : lib.instruments)
        for (auto& f : e.files)
            if (auto path = placedInstrumentPath (e, f); ! path.empty())
                files.push_back ({ path, f.content });

    for (auto& p : lib.parts)
        for (auto& f : p.files)
            files.push_back ({ placedPartPath (p, f), f.content });

    for (auto& c : lib.chunks)
        if (isInstalled (c, premium))
            files.push_back ({ placedChunkPath (c), c.content });

    // Two files on one path would mean one silently replaces the other during an installation.
    std::set<std::string> seen;

    // insert reports false for a path already seen; the exception ends the whole run instead of
    // letting the later file win.
    for (auto& f : files)
        if (! seen.insert (f.path).second)
            throw std::logic_error ("two files of the demo library land on " + f.path);

    return files;
}

//==============================================================================
class OutputFile
{
public:
    // Owns one open file. Callers finish with close(), which reports errors; the destructor is
    // only there for the way out through an exception.
    explicit OutputFile (const fs::path& file)
    {
        fs::create_directories (file.parent_path());
        // Binary mode writes the bytes unchanged, and an existing file is emptied first.
        handle = std::fopen (file.c_str(), "wb");

        if (handle == nullptr)
            throw std::runtime_error ("cannot create " + file.string());

        name = file.string();
    }

    ~OutputFile()
    {
        // Reached with an open handle only when close() was not called, typically while an
        // exception unwinds. The result is ignored, because a destructor must not throw then.
        if (handle != nullptr)
            std::fclose (handle);
    }

    // A copy would close the same handle a second time.
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    void write (const void* data, size_t numBytes)
    {
        // Zero bytes, as an empty text delivers them, are skipped; a short count means the write
        // failed, for example on a full disk.
        if (numBytes > 0 && std::fwrite (data, 1, numBytes, handle) != numBytes)
            throw std::runtime_error ("cannot write " + name);
    }

    void close()
    {
        // fwrite may only have filled the buffer, so a full disk can show up as late as here. Call
        // this once, after the last write: the handle is null afterwards.
        const bool failed = std::fclose (handle) != 0;
        // Cleared before the throw, because fclose ends the handle even when it fails and the
        // destructor must not close it again.
        handle = nullptr;

        if (failed)
            throw std::runtime_error ("cannot write " + name);
    }

private:
    std::FILE* handle = nullptr;
    std::string name;
};

void writeTextFile (const fs::path& file, const std::string& text)
{
    OutputFile out (file);
    out.write (text.data(), text.size());
    out.close();
}

// Remembers where each distinct content has been written once, so that the four expected trees
// share files instead of holding up to four copies of every sound.
class ContentStore
{
public:
    // For a file someone else has just written, as writeServer does. The file must be complete and
    // closed, since later trees link to it. If the content is already known, emplace keeps the
    // first path.
    void remember (const Content& content, const fs::path& file) { known.emplace (content.key(), file); }

    // Makes file hold content by the cheapest way: nothing if it is already there, else a hard
    // link, else a copy, and newly generated bytes only for a content not seen before.
    void place (const fs::path& file, const Content& content)
    {
        const auto key = content.key();

        if (auto it = known.find (key); it != known.end())
        {
            // The case for the served Premium tree, whose files writeServer has written and
            // remembered under these very paths. Without this return the file would be linked or
            // copied onto itself.
            if (it->second == file)
                return;

            fs::create_directories (file.parent_path());
            std::error_code error;
            // The error_code form does not throw, since a failed link, for example on a file
            // system without hard links, is no reason to stop; a copy takes its place. Linked
            // files share their bytes, so changing one in place changes it in each tree.
            fs::create_hard_link (it->second, file, error);

            if (error)
                fs::copy_file (it->second, file, fs::copy_options::overwrite_existing);

            return;
        }

        OutputFile out (file);
        forEachBlock (content, [&] (const void* data, size_t numBytes)
                      {
                          out.write (data, numBytes);
                      });
        out.close();
        // Recorded only after close() has succeeded, so no later link can point to a half-written
        // file.
        known.emplace (key, file);
    }

private:
    // Maps Content::key() to the first file with those bytes. For literal text the key is the text
    // itself, so it suits small texts.
    std::map<std::string, fs::path> known;
};

//==============================================================================
class ZipWriter
{
public:
    // Opens a new zip for writing. Format and options have to be set before the file is opened,
    // because libarchive fixes them at that point.
    ZipWriter (const fs::path& file, bool deflate) : name (file.string())
    {
        fs::create_directories (file.parent_path());
        handle = archive_write_new();

        if (handle == nullptr)
            throw std::runtime_error ("libarchive could not start " + name);

        // Random sound data does not shrink, so storing it saves time; the main package is deflated
        // so that the installer's reader meets both methods. UTF-8 names get the zip's UTF-8 flag.
        check (archive_write_set_format_zip (handle));
        check (archive_write_set_format_option (handle, "zip", "compression", deflate ? "deflate" : "store"));
        check (archive_write_set_format_option (handle, "zip", "hdrcharset", "UTF-8"));
        check (archive_write_set_bytes_per_block (handle, 1 << 20));
        // Lets the file end where the archive ends; otherwise the last block could be padded to
        // the full 1 MiB.
        check (archive_write_set_bytes_in_last_block (handle, 1));
        check (archive_write_open_filename (handle, name.c_str()));
    }

    ~ZipWriter()
    {
        // After a successful close() this only frees memory. On the way out through an exception
        // it also ends the unfinished archive, and its result is ignored.
        if (handle != nullptr)
            archive_write_free (handle);
    }

    // A copy would free the same libarchive handle twice.
    ZipWriter (const ZipWriter&) = delete;
    ZipWriter& operator= (const ZipWriter&) = delete;

    // `copyTo`, when not empty, receives the same bytes, so a sound is generated only once for the
    // archive and the expected tree.
    void addFile (const std::string& path, const Content& content, const fs::path& copyTo = {})
    {
        // Folder entries go first, so that a reader working from front to back meets each folder
        // before what lies in it.
        addParentFolders (path);

        archive_entry* entry = newEntry (path, AE_IFREG, 0644);
        // The size belongs to the header and must be known before the data, which is why Content
        // can tell its length without producing its bytes.
        archive_entry_set_size (entry, (la_int64_t) content.byteCount());
        const int status = archive_write_header (handle, entry);
        // Freed before the status is checked, because check may throw and the entry would then
        // leak. libarchive has taken what it needs by the time the header is written.
        archive_entry_free (entry);
        check (status);

        std::unique_ptr<OutputFile> copy;

        if (! copyTo.empty())
            copy = std::make_unique<OutputFile> (copyTo);

        // Each block goes to the archive and then to the copy, from the same buffer, so both get
        // identical bytes. A count smaller than asked for is an error, as is the negative value
        // libarchive returns on failure.
        forEachBlock (content,
                      [&] (const void* data, size_t numBytes)
                      {
                          if (archive_write_data (handle, data, numBytes) != (la_ssize_t) numBytes)
                              throw std::runtime_error ("cannot write " + name + ": " + errorText());

                          if (copy != nullptr)
                              copy->write (data, numBytes);
                      });

        if (copy != nullptr)
            copy->close();
    }

    // Writes the zip's central directory, without which the file can't be read as a normal zip.
    // Call it after the last entry and before the file is copied or used; errors at this stage are
    // reported only here.
    void close() { check (archive_write_close (handle)); }

private:
    archive_entry* newEntry (const std::string& path, unsigned int type, int permissions)
    {
        // The caller owns the entry and frees it after writing the header. The fixed time stamp is
        // set here so that files and folders carry the same one.
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8 (entry, path.c_str());
        archive_entry_set_filetype (entry, type);
        archive_entry_set_perm (entry, (mode_t) permissions);
        archive_entry_set_mtime (entry, archiveTime, 0);
        return entry;
    }

    // Zip tools write an entry for every folder; the installer's reader has to cope with them.
    void addParentFolders (const std::string& path)
    {
        // For "a/b/c.txt" the loop yields "a/" and then "a/b/"; a path without a slash yields
        // nothing.
        for (auto slash = path.find ('/'); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            const auto folder = path.substr (0, slash + 1);

            // A second file in the same folder finds it in the set already, so each folder gets
            // one entry per archive.
            if (! folders.insert (folder).second)
                continue;

            archive_entry* entry = newEntry (folder, AE_IFDIR, 0755);
            const int status = archive_write_header (handle, entry);
            archive_entry_free (entry);
            check (status);
        }
    }

    std::string errorText() const
    {
        const char* text = archive_error_string (handle);
        // libarchive returns null when no message was set, and a std::string must not be built
        // from null.
        return text != nullptr ? text : "unknown libarchive error";
    }

    void check (int status) const
    {
        // libarchive's codes fall with severity: OK is 0, a warning lies below it, failures and
        // fatal errors lie lower still. Warnings therefore pass and the run goes on.
        if (status < ARCHIVE_WARN)
            throw std::runtime_error ("cannot write " + name + ": " + errorText());
    }

    archive* handle = nullptr;
    std::string name;
    // The folders that already have an entry, stored with their closing slash.
    std::set<std::string> folders;
};

//==============================================================================
std::string joinLines (const std::vector<std::string>& lines)
{
    // Each line, the last one included, ends with a line feed; an empty vector gives an empty
    // text.
    std::string text;

    for (auto& line : lines)
        text += line + "\n";

    return text;
}

// Turns the catalogue into the server's text lists, keyed by file name. The lists of one kind are
// parallel columns: line n of each describes the same entry. So each loop adds exactly one line to
// each of its lists, and no field may contain a line break.
std::map<std::string, std::vector<std::string>> listFiles (const Library& lib, const std::string& chunkUrlBase)
{
    std::map<std::string, std::vector<std::string>> lists;

    for (auto& e : lib.instruments)
    {
        lists["all_instrument_pathes.txt"].push_back (e.groupPath);
        lists["all_instruments.txt"].push_back (e.itemName);
        lists["all_instruments_web.txt"].push_back (e.webName);
        lists["all_instruments_where.txt"].push_back (std::to_string (e.where));
        lists["all_instruments_last_changed.txt"].push_back (e.lastChanged);
    }

    for (auto& p : lib.parts)
    {
        lists["all_instrument_multipathes.txt"].push_back (p.groupPath);
        lists["all_instruments_multi.txt"].push_back (p.itemName);
        lists["all_instruments_multi_web.txt"].push_back (p.webName);
        lists["all_instruments_multi_index.txt"].push_back (p.partIndex);
        lists["all_instruments_multi_type.txt"].push_back (p.partType);
        lists["all_instruments_multi_where.txt"].push_back (std::to_string (p.where));
        lists["all_instruments_multi_last_changed.txt"].push_back (p.lastChanged);
    }

    for (auto& c : lib.chunks)
    {
        lists["all_chunk_pathes.txt"].push_back (c.groupPath);
        lists["all_chunk_files.txt"].push_back (c.itemName);
        // The address all chunks share, one blank, then the web name, for example hornf_101_48_0.
        // The server folder is not part of it and stands in the where list.
        lists["all_chunk_files_web.txt"].push_back (chunkUrlBase + " " + c.webName);
        // Also written for the chunk without a file: the lists mention it, and this column marks
        // it as absent.
        lists["all_chunk_files_exist.txt"].push_back (c.exists ? "true" : "false");
        lists["all_chunk_files_where.txt"].push_back (std::to_string (c.where));
        lists["all_chunk_files_last_changed.txt"].push_back (c.lastChanged);
    }

    return lists;
}

// Writes one line per file of the tree: the path with '/' separators, a tab and the size in bytes,
// such as data/graphics/logo.png with 6144. Folders are not listed, so an empty folder would leave
// no trace.
void writeManifest (const fs::path& tree, const fs::path& manifest)
{
    std::vector<std::string> lines;

    for (auto& item : fs::recursive_directory_iterator (tree))
        if (item.is_regular_file())
            lines.push_back (item.path().lexically_relative (tree).generic_string() + "\t" + std::to_string (item.file_size()));

    // std::string compares as unsigned bytes, which is the order the manifests promise.
    std::sort (lines.begin(), lines.end());
    writeTextFile (manifest, joinLines (lines));
}

//==============================================================================
void writeServer (const fs::path& software, const Library& lib, const std::string& baseUrl, const fs::path& expectedPremium,
                  ContentStore& store)
{
    // The version line follows the library being served, so an updater sees 2.1 or 2.2 in
    // agreement with the lists written below.
    writeTextFile (software / "Version2.txt", joinLines ({ "InstallerV1.21", "V" + lib.version, "0", "velMarine demo download server",
                                                           "written by makeDemoLibrary", "update allowed" }));

    const auto folder = [&] (int where)
    {
        // where must be a valid index; the tables and buildLibrary use 0, 1 and 2.
        return software / serverFolderNames[where];
    };

    const auto copyTarget = [&] (const std::string& placedPath)
    {
        // An empty result means no copy. It covers both a run without expected trees and a file
        // the installer drops; without the second test, such a file's target would be the tree's
        // own folder.
        return expectedPremium.empty() || placedPath.empty() ? fs::path() : expectedPremium / fs::u8path (placedPath);
    };

    const auto remember = [&] (const Content& content, const fs::path& target)
    {
        // An empty target has no file behind it and must not enter the store, or later trees would
        // try to link to it.
        if (! target.empty())
            store.remember (content, target);
    };

    // The lists and the main package lie in both the main and the alternative folder.
    for (auto& [fileName, lines] : listFiles (lib, baseUrl + "/files/software"))
        for (int where : { 0, 1 })
            writeTextFile (folder (where) / "lists" / fileName, joinLines (lines));

    {
        // The zip has a block of its own, so it is closed and released before its file is copied
        // below.
        ZipWriter zip (folder (0) / mainPackageName, true);

        for (auto& f : lib.mainFiles)
        {
            const auto target = copyTarget (f.path);
            // Inside the zip the path has the package's top folder in front; in the expected tree
            // the same file lies directly at the top.
            zip.addFile (mainPackageRoot + f.path, f.content, target);
            remember (f.content, target);
        }

        zip.close();
    }

    fs::create_directories (folder (1));
    // Copying instead of packing again saves the second deflate run and makes both packages equal
    // byte for byte.
    fs::copy_file (folder (0) / mainPackageName, folder (1) / mainPackageName, fs::copy_options::overwrite_existing);

    for (auto& e : lib.instruments)
    {
        // Stored, not deflated, under the web name: hornInF.zip in the instruments folder.
        ZipWriter zip (folder (e.where) / "instruments" / fs::u8path (e.webName + ".zip"), false);

        for (auto& f : e.files)
        {
            const auto target = copyTarget (placedInstrumentPath (e, f));
            // The archive gets every file, those of the unused folder too; only the copy depends
            // on where the file is placed.
            zip.addFile (archiveLayout::instrumentRoot + e.itemName + "/" + f.path, f.content, target);
            remember (f.content, target);
        }

        zip.close();
    }

    for (auto& p : lib.parts)
    {
        // Joined, type and index give names such as fotos1, used both in the zip's name,
        // organMassive.fotos1.zip, and as the folder inside it.
        const std::string partFolder = p.partType + p.partIndex;
        ZipWriter zip (folder (p.where) / "instruments" / fs::u8path (p.webName + "." + partFolder + ".zip"), false);

        for (auto& f : p.files)
        {
            const auto target = copyTarget (placedPartPath (p, f));
            zip.addFile (archiveLayout::instrumentRoot + partFolder + "/" + f.path, f.content, target);
            remember (f.content, target);
        }

        zip.close();
    }

    for (auto& c : lib.chunks)
    {
        // Its lines are in the lists, but no file is written, so a request for it finds nothing.
        if (! c.exists)
            continue;

        // A chunk is served as its bare bytes, without an archive around it.
        OutputFile dat (folder (c.where) / "sounds" / fs::u8path (c.webName + ".dat"));
        std::unique_ptr<OutputFile> copy;
        // No question about the edition is needed here: the target is the Premium tree, which
        // holds each chunk that exists.
        const auto target = copyTarget (placedChunkPath (c));

        if (! target.empty())
            copy = std::make_unique<OutputFile> (target);

        forEachBlock (c.content,
                      [&] (const void* data, size_t numBytes)
                      {
                          dat.write (data, numBytes);

                          if (copy != nullptr)
                              copy->write (data, numBytes);
                      });

        dat.close();

        if (copy != nullptr)
            copy->close();

        // Comes after both files are closed, since the store may hand this path out as the source
        // of a link.
        remember (c.content, target);
    }
}

} // namespace

//==============================================================================
DemoLibraryResult writeDemoServerFolder (const std::string& serverRoot, const DemoLibraryOptions& options)
{
    // The entry point. It checks its input before touching the disk, then clears the old output,
    // builds the catalogues, writes the server and finally the trees. Callers learn of a problem
    // from the result: exceptions derived from std::exception don't leave this function.
    DemoLibraryResult result;
    // Set before the checks, so it is filled in even when the call fails.
    result.libraryVersion = options.newerVersion ? 2.2 : 2.1;

    if (serverRoot.empty())
    {
        result.error = "no server folder given";
        return result;
    }

    // The chunk list separates address and name by a blank, so the address must not hold one.
    if (options.baseUrl.empty() || options.baseUrl.find_first_of (" \t\r\n") != std::string::npos)
    {
        result.error = "the base URL must be given and must not contain blanks";
        return result;
    }

    std::string baseUrl = options.baseUrl;

    // Trailing slashes go because "/files/software" is appended and would otherwise follow a
    // double slash.
    while (! baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();

    try
    {
        // The folder is given as UTF-8 text, and u8path reads it as such whatever the platform's
        // own path encoding is.
        const fs::path root = fs::u8path (serverRoot);
        const fs::path software = root / "files" / "software";
        const fs::path expected = root / "expected";

        // Removing first also matters for the hard links inside expected/: files are never
        // rewritten in place, so a link cannot carry bytes from an earlier run.
        fs::remove_all (software);
        // Also done when no trees are wanted, so that trees from an earlier run can't be taken for
        // those of this one. Other files in the server's root stay.
        fs::remove_all (expected);

        auto sizing = sizingFor (options.targetBytes, options.chunkEntries);
        // For 3000 bytes the average becomes 4000; addChunk takes 0.75 of that for Standard, again
        // 3000, and the jitter spreads it from 2250 to about 3750. Premium chunks centre on 5000.
        if (options.chunkEntries > 0 && options.standardChunkBytes > 0)
            sizing.chunkBytes = (double) options.standardChunkBytes / 0.75; // Standard chunks are 0.75 of the average

        // Both versions are built although one is served, because the expected trees cover the
        // version before and after an update.
        const Library oldLibrary = buildLibrary (oldVersion, sizing, options);
        const Library newLibrary = buildLibrary (newVersion, sizing, options);
        const Library& served = options.newerVersion ? newLibrary : oldLibrary;

        ContentStore store;
        // The served version's Premium tree is the one writeServer can fill while packing, as it
        // holds every placed file. An empty path switches those copies off.
        const fs::path servedPremium = options.writeExpectedTrees ? expected / served.version / editionName (Edition::premium) : fs::path();

        writeServer (software, served, baseUrl, servedPremium, store);

        if (options.writeExpectedTrees)
        {
            // The served version comes first because its files are already in the store; the other
            // version then links what is unchanged and generates only what differs.
            for (const Library* lib : { &served, options.newerVersion ? &oldLibrary : &newLibrary })
            {
                // Premium before Standard: the Standard files are a subset of the Premium ones, so
                // that tree consists of links where the file system allows them.
                for (bool premium : { true, false })
                {
                    const std::string edition = editionName (editionOf (premium));
                    const fs::path tree = expected / lib->version / edition;

                    for (auto& f : expectedFiles (*lib, premium))
                        store.place (tree / fs::u8path (f.path), f.content);

                    // Written after the tree is complete, and beside it instead of inside it, so
                    // that the manifest is not taken for a file of the library.
                    writeManifest (tree, expected / lib->version / (edition + ".txt"));
                }
            }
        }

        // Reached only when everything above went through without an exception.
        result.ok = true;
    }
    catch (const std::exception& e)
    {
        // What had been written up to the failure stays on disk; the next run with the same root
        // clears it before it starts.
        result.error = e.what();
    }

    return result;
}

} // namespace velmarine
