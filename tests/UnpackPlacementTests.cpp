// Unpacking zip archives, the move rule, placing unpacked files into the library tree, and the
// background thread's archive jobs run end to end on small fixtures.
#include "TestSupport.h"
#include "ZipFixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace vmtest;

namespace
{
// Makes the parent folders first, so a fixture can name a deep path directly. A failed write ends
// this helper but not the calling test, which goes on marked as failed.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    // replaceWithData deletes the file for no bytes: an empty file is created instead
    const bool written = bytes.empty() ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size());
    ASSERT_TRUE (written) << file.getFullPathName();
}

// Adds to what the folder already holds and overwrites files with the same path, so several calls
// can build up one tree. The paths are read as UTF-8.
void writeTree (const juce::File& root, const std::map<std::string, std::string>& files)
{
    for (const auto& [path, bytes] : files)
        writeBytes (root.getChildFile (juce::String::fromUTF8 (path.c_str())), bytes);
}

/** Everything below a folder without following links: files with their bytes, folders, links with their targets. */
std::map<std::string, std::string> snapshot (const juce::File& root)
{
    // Keyed by the path below root and sorted by the map, so two snapshots compare equal whatever
    // order the disk lists its items in. A missing root gives an empty map.
    std::map<std::string, std::string> items;
    for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto key = f.getRelativePathFrom (root).toStdString();
        // The link has to be asked for first: isDirectory looks through a link, so a link to a
        // folder would otherwise be noted as a plain folder and its target lost.
        if (f.isSymbolicLink())
        {
            // The native target is the text stored in the link, not a resolved path.
            // "../Frameworks" therefore stays as it is and a test can check it literally.
            items[key] = "<link to " + f.getNativeLinkedTarget().toStdString() + ">";
        }
        else if (f.isDirectory())
        {
            items[key] = "<folder>";
        }
        else
        {
            juce::MemoryBlock data;
            f.loadFileAsData (data);
            // An empty block may have a null pointer, from which a std::string must not be built,
            // so empty files take the other branch.
            items[key] = data.isEmpty() ? std::string() : std::string (static_cast<const char*> (data.getData()), data.getSize());
        }
    }
    return items;
}

/** Only the files of a snapshot (folders dropped): what a tree holds, whichever folders carry it. */
std::map<std::string, std::string> filesBelow (const juce::File& root)
{
    auto items = snapshot (root);
    // erase returns the next position, so the loop advances by itself only when an item is kept.
    // Links stay, and a file whose contents were exactly "<folder>" would be dropped too, so
    // fixtures mustn't use that text.
    for (auto it = items.begin(); it != items.end();)
        it = it->second == "<folder>" ? items.erase (it) : std::next (it);
    return items;
}

// lstat looks at a link itself, not at its target. 0 stands for a path that can't be read, so two
// missing files compare equal; a test has to rule out 0 before it relies on equality.
ino_t inodeOf (const juce::File& f)
{
    struct stat info;
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// Calls symlink directly so that the target goes in unchanged, relative or absolute, whether or
// not it exists. Relative targets count from the folder the link lies in.
void makeLink (const juce::File& link, const juce::String& target)
{
    link.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

/** Runs a step that must come to an end; a step that doesn't would hang the whole run, so it ends it. */
void mustReturn (const char* what, std::function<void()> step)
{
    // The async policy starts the step on a thread of its own at once. A deferred step would run
    // only when waited for without a limit, and the time limit below would mean nothing.
    auto job = std::async (std::launch::async, std::move (step));
    if (job.wait_for (std::chrono::seconds (10)) == std::future_status::timeout)
    {
        std::fprintf (stderr, "%s did not return within 10 s\n", what);
        // Returning isn't possible here: the future of std::async waits in its destructor until
        // the step ends, which would be the very hang this helper is there to stop.
        std::abort();
    }
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". indexOf gives -1 after the last hit, which ends the loop.
int countOccurrences (const juce::String& text, const juce::String& word)
{
    int count = 0;
    for (int at = text.indexOf (word); at >= 0; at = text.indexOf (at + 1, word))
        ++count;
    return count;
}

// 3 times 256 gives 768 bytes. Zero bytes and both line end characters are among them, so a writer
// that stops at a zero or converts line ends is caught.
std::string everyByteValue()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += (char) b;
    return bytes;
}

// The main package's fourteen items, each with a payload that no entry name contains.
const std::map<std::string, std::string> mainPackageFiles = {
    { "#read me.pdf", "payload 01 read me" },
    { "algorithmic orchestration/introduction.txt", "payload 02 orchestration" },
    { "changes.rtf", "payload 03 changes" },
    { "velMarine learn.htm", "payload 04 learn" },
    { "velMarine Version.rtf", "payload 05 {\\rtf1 Version 2.1}" },
    { "data/common_data/common.bin", "payload 06 common" },
    { "data/graphics/logo.png", "payload 07 graphics" },
    { "data/html/index.htm", "payload 08 html" },
    { "docs/manual.pdf", "payload 09 manual" },
    { "Sonator_maxmsp/Sonator.maxpat", "payload 10 sonator patch" },
    { "Arranger_maxmsp/Arranger.maxpat", "payload 11 arranger patch" },
    { "Sonator_standalone/#velMarine Sonator/app", "payload 12 sonator app" },
    { "Arranger_standalone/#velMarine Arranger/app", "payload 13 arranger app" },
    { "install Sonator plugins.dmg", "payload 14 plugin installer" },
};

// Puts a wrapping folder before the paths, as the main package's archive has one. The slash must
// be part of the prefix, since nothing is added between the two strings.
std::map<std::string, std::string> withPrefix (const std::string& prefix, const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::string> result;
    for (const auto& [path, bytes] : files)
        result[prefix + path] = bytes;
    return result;
}

// Gives file entries without entries for their folders, in the sorted order of the map. Unpacking
// such an archive has to make the parent folders by itself.
std::vector<ZipItem> zipItemsOf (const std::map<std::string, std::string>& files)
{
    std::vector<ZipItem> items;
    for (const auto& [path, bytes] : files)
        items.push_back (zipFile (path, bytes));
    return items;
}
} // namespace

//==============================================================================
TEST (Unpack, GoodArchiveUnpacksByteForByte)
{
    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    // The new contents "new top" are shorter than this text. If the file were overwritten without
    // being cut first, the tail of the old text would stay and the comparison would fail.
    writeBytes (destination.getChildFile ("top.txt"), "an older top.txt that is longer than the new one");

    const auto archive = temp.file.getChildFile ("good.zip");
    // The entries differ in kind on purpose: names with umlauts and blanks, a file two folders
    // deep without entries for "tief" and "unten", a link, an empty file and an empty folder.
    ASSERT_EQ (writeZip (archive, { zipFolder ("Klänge/"),
                                    zipFile ("Klänge/eine Datei mit Blanks.txt", "Blanks im Namen\n"),
                                    zipFile ("Klänge/tief/unten/binär.bin", everyByteValue()),
                                    zipLink ("Klänge/aktuell", "eine Datei mit Blanks.txt"),
                                    zipFile ("empty.txt", ""),
                                    zipFolder ("leer/"),
                                    zipFile ("top.txt", "new top") }),
               "");

    const auto result = unpackArchive (archive, destination);
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_FALSE (result.diskFull);

    // "Klänge/tief" and "Klänge/tief/unten" are expected although the archive has no entries for
    // them. Folders are listed too, so the empty folder "leer" is checked as well.
    const std::map<std::string, std::string> expected = {
        { "Klänge", "<folder>" },
        { "Klänge/eine Datei mit Blanks.txt", "Blanks im Namen\n" },
        { "Klänge/tief", "<folder>" },
        { "Klänge/tief/unten", "<folder>" },
        { "Klänge/tief/unten/binär.bin", everyByteValue() },
        { "Klänge/aktuell", "<link to eine Datei mit Blanks.txt>" },
        { "empty.txt", "" },
        { "leer", "<folder>" },
        { "top.txt", "new top" },
    };
    EXPECT_EQ (snapshot (destination), expected);
}

TEST (Unpack, DamagedOrForeignArchiveFails)
{
    // The two payloads differ, so a search for the second one's bytes can't stop at the first
    // entry.
    const std::string firstData = "payload of the first entry";
    const std::string secondData = "payload of the second entry, long enough to cut in its middle";

    struct Case
    {
        const char* what;
        // Puts the archive at the given path in its damaged state. The last case does nothing
        // here, which leaves the path without a file.
        std::function<void (const juce::File& zip)> make;
    };

    auto writeTwoFiles = [&] (const juce::File& zip)
    {
        ASSERT_EQ (writeZip (zip, { zipFile ("a.txt", firstData), zipFile ("b/c.txt", secondData) }), "");
    };

    const Case cases[] = {
        { "a data byte flipped (CRC mismatch)",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              ASSERT_TRUE (damageEntryData (zip, secondData));
          } },
        { "cut inside the second file's data",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // findInFile gives the position where the second payload starts. Cutting ten bytes
              // after it leaves the first entry whole and the second with ten bytes of data.
              ASSERT_TRUE (truncateFile (zip, findInFile (zip, secondData) + 10));
          } },
        // cut after the last entry's data: every entry still reads, but the archive is incomplete
        { "cut inside the central directory",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // The end record of a zip without a comment takes 22 bytes. Cutting 30 removes it
              // and the last 8 bytes of the central directory before it.
              ASSERT_TRUE (truncateFile (zip, zip.getSize() - 30));
          } },
        { "last byte missing",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // The entries and the central directory are whole here; just the end record is one
              // byte short. Reading the entries from the front would not notice that.
              ASSERT_TRUE (truncateFile (zip, zip.getSize() - 1));
          } },
        { "not a zip", [] (const juce::File& zip) { writeBytes (zip, "This is a text file, not an archive.\n"); } },
        { "empty file", [] (const juce::File& zip) { writeBytes (zip, ""); } },
        { "no file at all", [] (const juce::File&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto zip = temp.file.getChildFile ("files.zip");
        c.make (zip);

        // The destination hasn't been made before the call, so the archive's own state decides the
        // result.
        const auto result = unpackArchive (zip, temp.file.getChildFile ("dest"));
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.isNotEmpty());
        // Damage must not be reported as a full disk, since the two are told apart by this flag
        // alone.
        EXPECT_FALSE (result.diskFull);
    }
}

TEST (Unpack, UnsafeEntriesFailAndNothingOutsideChanges)
{
    // Layout: <temp>/a/dest is unpacked into; <temp>/outside is a folder an escape would reach.
    struct Case
    {
        const char* what;
        // Gets the outside folder because an absolute path is known only once the temporary folder
        // exists.
        std::function<std::vector<ZipItem> (const juce::File& outside)> items;
        // Sets up the destination before the unpack. Most cases give {} here, an empty function,
        // which has to be tested before the call because calling it would throw.
        std::function<void (const juce::File& destination, const juce::File& outside)> prepare;
    };

    const Case cases[] = {
        { "entry climbing out with ..", [] (const juce::File&) { return std::vector<ZipItem> { zipFile ("../escape.txt", "escaped") }; }, {} },
        { "entry climbing out below a folder",
          [] (const juce::File&) { return std::vector<ZipItem> { zipFile ("sub/../../escape.txt", "escaped") }; }, {} },
        { "absolute entry",
          [] (const juce::File& outside)
          { return std::vector<ZipItem> { zipFile (outside.getChildFile ("abs.txt").getFullPathName().toStdString(), "escaped") }; },
          {} },
        // a link alone writes nothing: the archive must fail on the link itself
        { "link to a relative target outside", [] (const juce::File&) { return std::vector<ZipItem> { zipLink ("link", "../../outside") }; }, {} },
        { "link to an absolute target",
          [] (const juce::File& outside) { return std::vector<ZipItem> { zipLink ("link", outside.getFullPathName().toStdString()) }; },
          {} },
        { "link in a folder climbing above the top",
          [] (const juce::File&) { return std::vector<ZipItem> { zipLink ("a/link", "../../outside") }; }, {} },
        { "link to the parent of the top", [] (const juce::File&) { return std::vector<ZipItem> { zipLink ("link", "..") }; }, {} },
        { "link going down, then climbing above the top",
          [] (const juce::File&) { return std::vector<ZipItem> { zipLink ("a/link", "b/../../../outside") }; }, {} },
        // each target alone stays inside, but "up" already leads to the top, so "up/../.." is two levels above it
        { "link climbing through another link",
          [] (const juce::File&) { return std::vector<ZipItem> { zipLink ("t/up", ".."), zipLink ("t/escape", "up/../../outside") }; },
          {} },
        { "folder link already in the destination",
          [] (const juce::File&) { return std::vector<ZipItem> { zipFile ("sub/file.txt", "escaped") }; },
          [] (const juce::File& destination, const juce::File& outside) { makeLink (destination.getChildFile ("sub"), outside.getFullPathName()); } },
        { "file link already in the destination",
          [] (const juce::File&) { return std::vector<ZipItem> { zipFile ("file.txt", "escaped") }; },
          [] (const juce::File& destination, const juce::File& outside)
          {
              // The file has contents of its own, so a write that went through the link would
              // change "kept" to "escaped" and show in the comparison.
              writeBytes (outside.getChildFile ("target.txt"), "kept");
              makeLink (destination.getChildFile ("file.txt"), outside.getChildFile ("target.txt").getFullPathName());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        // Two levels below the temporary folder, so "../../outside" from a link at the top of dest
        // reaches <temp>/outside, while "../escape.txt" lands in <temp>/a. Both places are covered
        // by the snapshot.
        const auto destination = temp.file.getChildFile ("a/dest");
        const auto outside = temp.file.getChildFile ("outside");
        destination.createDirectory();
        outside.createDirectory();
        if (c.prepare)
            c.prepare (destination, outside);

        const auto zip = temp.file.getChildFile ("a/unsafe.zip");
        ASSERT_EQ (writeZip (zip, c.items (outside)), "");

        // Drops what lies below a/dest/ from the snapshot, since a failed unpack may have written
        // some good entries there. The slash at the end keeps the folder a/dest itself in the
        // comparison.
        auto outsideDestination = [&]
        {
            auto items = snapshot (temp.file);
            for (auto it = items.begin(); it != items.end();)
                it = juce::String (it->first).startsWith ("a/dest/") ? items.erase (it) : std::next (it);
            return items;
        };
        // Taken after the preparation and after the archive is written, so neither counts as a
        // change. The archive lies in <temp>/a and has to stay as it is.
        const auto before = outsideDestination();

        const auto result = unpackArchive (zip, destination);
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.isNotEmpty());
        EXPECT_EQ (outsideDestination(), before);
    }
}

TEST (Unpack, LinksThatStayInsideTheTreeAreKept)
{
    // The links of an app bundle; each is written before what it points at, as archivers may order them.
    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    const auto archive = temp.file.getChildFile ("bundle.zip");
    // When the first link is written, neither Versions nor Current exists yet, so a link can't be
    // judged by whether its target is there. "../Frameworks" climbs one level from
    // Contents/Resources and ends in Contents/Frameworks, still inside.
    ASSERT_EQ (writeZip (archive, { zipLink ("App.app/Contents/Frameworks/Lib.framework/Lib", "Versions/Current/Lib"),
                                    zipLink ("App.app/Contents/Frameworks/Lib.framework/Versions/Current", "A"),
                                    zipFile ("App.app/Contents/Frameworks/Lib.framework/Versions/A/Lib", "payload lib binary"),
                                    zipLink ("App.app/Contents/Resources/shared", "../Frameworks"),
                                    zipFile ("App.app/Contents/Info.plist", "payload plist") }),
               "");

    const auto result = unpackArchive (archive, destination);
    ASSERT_TRUE (result.ok) << result.error;

    const std::map<std::string, std::string> expected = {
        { "App.app", "<folder>" },
        { "App.app/Contents", "<folder>" },
        { "App.app/Contents/Info.plist", "payload plist" },
        { "App.app/Contents/Frameworks", "<folder>" },
        { "App.app/Contents/Frameworks/Lib.framework", "<folder>" },
        { "App.app/Contents/Frameworks/Lib.framework/Lib", "<link to Versions/Current/Lib>" },
        { "App.app/Contents/Frameworks/Lib.framework/Versions", "<folder>" },
        { "App.app/Contents/Frameworks/Lib.framework/Versions/Current", "<link to A>" },
        { "App.app/Contents/Frameworks/Lib.framework/Versions/A", "<folder>" },
        { "App.app/Contents/Frameworks/Lib.framework/Versions/A/Lib", "payload lib binary" },
        { "App.app/Contents/Resources", "<folder>" },
        { "App.app/Contents/Resources/shared", "<link to ../Frameworks>" },
    };
    EXPECT_EQ (snapshot (destination), expected);

    // the chains resolve to the real file
    const auto contents = destination.getChildFile ("App.app/Contents");
    EXPECT_EQ (contents.getChildFile ("Frameworks/Lib.framework/Lib").loadFileAsString(), "payload lib binary");
    // This path passes three links: shared leads to Frameworks, Lib to Versions/Current/Lib, and
    // Current to A.
    EXPECT_EQ (contents.getChildFile ("Resources/shared/Lib.framework/Lib").loadFileAsString(), "payload lib binary");
}

TEST (Unpack, TopFolderEntryIsAccepted)
{
    // libarchive stores a folder named "." as "./" too, so this one archive stands for both
    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    const auto archive = temp.file.getChildFile ("dotted.zip");
    // "./" names the destination itself and has to be taken as nothing to do rather than as an
    // entry leading out. "./read me.txt" has to arrive as "read me.txt" at the top.
    ASSERT_EQ (writeZip (archive, { zipFolder ("./"),
                                    zipFolder ("sounds/"),
                                    zipFile ("sounds/horn.chunk", "payload horn chunk"),
                                    zipFile ("./read me.txt", "payload read me") }),
               "");

    const auto result = unpackArchive (archive, destination);
    EXPECT_TRUE (result.ok) << result.error;

    const std::map<std::string, std::string> expected = {
        { "sounds", "<folder>" },
        { "sounds/horn.chunk", "payload horn chunk" },
        { "read me.txt", "payload read me" },
    };
    EXPECT_EQ (snapshot (destination), expected);
}

TEST (Unpack, ModificationTimesAreKept)
{
    // Odd seconds, all different: a time rounded to the two seconds of a DOS date, or taken from the wrong entry, shows.
    struct Item
    {
        // Holds the entry with its time; path repeats its name without the slash that folder
        // entries end in, for looking it up on disk.
        ZipItem item;
        const char* path;
    };

    // Takes the item by value and hands the changed copy back, so the time can be set within the
    // table.
    auto at = [] (ZipItem item, juce::int64 seconds)
    {
        item.mtime = seconds;
        return item;
    };

    // the folders come first: everything written into them afterwards would move their times on
    const Item items[] = {
        { at (zipFolder ("group/"), 1234567891), "group" },
        { at (zipFolder ("group/sampler/"), 1300000001), "group/sampler" },
        { at (zipFile ("group/sampler/horn.smp", "payload sampler"), 1400000003), "group/sampler/horn.smp" },
        { at (zipLink ("group/current", "sampler/horn.smp"), 1500000005), "group/current" },
        { at (zipFile ("top.txt", "payload top"), 1600000007), "top.txt" },
    };

    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    const auto archive = temp.file.getChildFile ("times.zip");
    // A vector keeps the order of the table, folders before their contents, which the times of the
    // folders depend on. A map would sort by path instead.
    std::vector<ZipItem> zipItems;
    for (const auto& i : items)
        zipItems.push_back (i.item);
    ASSERT_EQ (writeZip (archive, zipItems), "");

    const auto result = unpackArchive (archive, destination);
    ASSERT_TRUE (result.ok) << result.error;

    for (const auto& i : items)
    {
        SCOPED_TRACE (i.path);
        struct stat info;
        // lstat reads the link's own time. With stat, "group/current" would show the time of
        // horn.smp, 1400000003 instead of 1500000005.
        ASSERT_EQ (::lstat (destination.getChildFile (i.path).getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ ((juce::int64) info.st_mtime, *i.item.mtime);
    }
}

namespace
{
/** Unpacks on a thread of its own, so that the test can ask that thread to exit. */
struct UnpackThread : public juce::Thread
{
    UnpackThread (const juce::File& a, const juce::File& d) : juce::Thread ("test unpack"), archive (a), destination (d) {}

    void run() override
    {
        result = unpackArchive (archive, destination);
        // Read right after the unpack returns. False means that the request came too late to have
        // had an effect on it.
        askedBeforeTheEnd = threadShouldExit();
        // Set last, after result and askedBeforeTheEnd: whoever sees finished as true on the other
        // thread also sees these two written.
        finished = true;
    }

    const juce::File archive, destination;
    // Not atomic, so it may be read only once the thread has ended; the test waits for that before
    // it looks.
    UnpackResult result;
    std::atomic<bool> askedBeforeTheEnd { false };
    std::atomic<bool> finished { false };
};

/** Bytes that never repeat a block, so the entry's data is stored as it is and found nowhere else. */
std::string nonRepeatingBytes (size_t size)
{
    std::string bytes (size, '\0');
    // The start value must not be zero, because shifts and exclusive ors of zero stay zero. It is
    // fixed, so each run gets the same bytes.
    juce::uint64 state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < size; i += 8)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Copies eight bytes per step and the rest in the last one: a size of 10 takes 8 bytes in
        // the first step and 2 in the second, so nothing is written past the end.
        std::memcpy (&bytes[i], &state, std::min<size_t> (8, size - i));
    }
    return bytes;
}
} // namespace

TEST (Unpack, QuittingStopsTheUnpackAndRemovesThePartlyWrittenFile)
{
    TempFolder temp;
    const auto archive = temp.file.getChildFile ("large.zip");
    // 96 << 20 is 96 times 1048576, or 100663296 bytes, large enough that the unpack is normally
    // still writing when the request to exit reaches it.
    ASSERT_EQ (writeZip (archive, { zipFile ("large.bin", nonRepeatingBytes (96 << 20)) }), "");

    // The signal is sent once the output file appears; should the unpack be through before the signal
    // reaches it (a busy machine may hold this thread back that long), the attempt says nothing and is repeated.
    bool decided = false;
    for (int attempt = 0; attempt < 5 && ! decided; ++attempt)
    {
        SCOPED_TRACE (attempt);
        // Each attempt has a destination of its own. An output file left by an earlier attempt
        // would otherwise end the wait below before the new unpack has begun to write.
        const auto destination = temp.file.getChildFile ("dest" + juce::String (attempt));
        const auto output = destination.getChildFile ("large.bin");

        UnpackThread thread (archive, destination);
        ASSERT_TRUE (thread.startThread());
        // Asking for finished as well keeps the loop from running forever when the unpack fails
        // before it makes the file.
        while (! output.exists() && ! thread.finished)
            std::this_thread::yield();
        thread.signalThreadShouldExit();
        thread.waitForThreadToExit (-1); // the unpack ends by itself in any case
        ASSERT_TRUE (thread.finished);

        if (! thread.askedBeforeTheEnd)
            continue;

        decided = true;
        // A stop on request has a flag of its own: it isn't a success, and it mustn't look like a
        // full disk either. The output file has to be gone, though it was seen to exist before the
        // signal.
        EXPECT_TRUE (thread.result.cancelled) << thread.result.error;
        EXPECT_FALSE (thread.result.ok);
        EXPECT_FALSE (thread.result.diskFull);
        EXPECT_FALSE (output.exists());
    }
    // Five attempts that all came too late fail the test, which would otherwise pass without
    // having checked anything.
    EXPECT_TRUE (decided) << "every unpack was through before it was asked to exit";
}

// Volumes2/x begins with the same letters as Volumes, so a filter that compares the start of the
// path without the slash would let it through and fail the comparison.
TEST (Unpack, StagedUnpackBringsOnlyVolumes)
{
    // Entries outside "Volumes" lie around the instrument's own, the last of which is damaged in the failing cases.
    const std::vector<ZipItem> items = {
        zipFile ("Volumes/c/horn in f/sampler/horn.smp", "payload horn sampler"),
        zipFile ("data/groups/brass/evil.txt", "payload evil"),
        zipFile ("InstallationLogFile.txt", "payload log"),
        zipFile ("Volumes2/x", "payload volumes2"),
        zipFile ("Volumes/c/horn in f/fotos/horn.jpg", "payload horn foto"),
    };
    // Exactly what a good archive may add to the folder. Folders are listed because the comparison
    // uses snapshot, and nothing from Volumes2, data or the log entry is among it.
    const std::map<std::string, std::string> unpackedVolumes = {
        { "Volumes", "<folder>" },
        { "Volumes/c", "<folder>" },
        { "Volumes/c/horn in f", "<folder>" },
        { "Volumes/c/horn in f/sampler", "<folder>" },
        { "Volumes/c/horn in f/sampler/horn.smp", "payload horn sampler" },
        { "Volumes/c/horn in f/fotos", "<folder>" },
        { "Volumes/c/horn in f/fotos/horn.jpg", "payload horn foto" },
    };

    struct Case
    {
        const char* what;
        bool damaged;
        bool leftoverStaging; // a staging folder an earlier, interrupted run left behind
    };

    const Case cases[] = {
        { "good archive", false, false },
        { "good archive after an interrupted run", false, true },
        { "damaged archive", true, false },
        { "damaged archive after an interrupted run", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto folder = temp.file.getChildFile ("velMarine2");
        const auto archive = temp.file.getChildFile ("horn in f.zip");
        ASSERT_EQ (writeZip (archive, items), "");
        if (c.damaged)
        {
            ASSERT_TRUE (damageEntryData (archive, "payload horn foto"));
        }

        // The first two have the paths of archive entries but other contents, so overwriting them
        // would show. The parked chunk has no counterpart and must simply stay.
        writeTree (folder, { { "data/groups/brass/evil.txt", "existing group file" },
                             { "InstallationLogFile.txt", "existing log" },
                             { "sounds/horn 48kHz.chunk", "parked chunk" } });
        const auto before = snapshot (folder);
        // Written after the snapshot, so the comparison at the end also demands that the old
        // staging folder is gone, whether the archive is good or damaged. The stale files mustn't
        // come out with the new ones.
        if (c.leftoverStaging)
            writeTree (folder.getChildFile ("velMarine unpacking"), { { "Volumes/c/stale/old.smp", "stale" }, { "Volumes2/y", "stale" } });

        const auto result = unpackStaged (archive, folder);
        EXPECT_EQ (result.ok, ! c.damaged) << result.error;

        // A damaged archive has to leave the folder as it was. For a good one insert adds the
        // Volumes items; none of their paths is in the map yet, so nothing is replaced.
        auto expected = before;
        if (! c.damaged)
            expected.insert (unpackedVolumes.begin(), unpackedVolumes.end());
        EXPECT_EQ (snapshot (folder), expected);
    }
}

//==============================================================================
TEST (Placement, MoveByRule)
{
    enum class Source { missing, file, folder };
    enum class Destination { absent, parentMissing, file, emptyFolder, fullFolder };

    struct Case
    {
        const char* what;
        Source source;
        Destination destination;
        bool moved;
    };

    // Taken together, a move happens when the source exists, the destination's parent exists and
    // the destination isn't a folder with something in it. A file or an empty folder in the way is
    // replaced.
    const Case cases[] = {
        { "missing source onto a file", Source::missing, Destination::file, false },
        { "missing source onto nothing", Source::missing, Destination::absent, false },
        { "file without destination parent", Source::file, Destination::parentMissing, false },
        { "plain folder move", Source::folder, Destination::absent, true },
        { "plain file move", Source::file, Destination::absent, true },
        { "file replaces file", Source::file, Destination::file, true },
        { "folder replaces empty folder", Source::folder, Destination::emptyFolder, true },
        { "file replaces empty folder", Source::file, Destination::emptyFolder, true },
        { "folder replaces file", Source::folder, Destination::file, true },
        { "folder onto non-empty folder", Source::folder, Destination::fullFolder, false },
        { "file onto non-empty folder", Source::file, Destination::fullFolder, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto source = temp.file.getChildFile ("unpacked/item");
        // Not const, because the case with the missing parent points it to nowhere/item, whose
        // folder is never made.
        auto destination = temp.file.getChildFile ("library/item");
        temp.file.getChildFile ("unpacked").createDirectory();
        temp.file.getChildFile ("library").createDirectory();

        if (c.source == Source::file)
            writeBytes (source, "new contents");
        else if (c.source == Source::folder)
            writeTree (source, { { "inside.txt", "new inside" }, { "deeper/more.txt", "new more" } });

        switch (c.destination)
        {
            case Destination::absent: break;
            case Destination::parentMissing: destination = temp.file.getChildFile ("nowhere/item"); break;
            case Destination::file: writeBytes (destination, "old contents"); break;
            case Destination::emptyFolder: destination.createDirectory(); break;
            case Destination::fullFolder: writeBytes (destination.getChildFile ("old.txt"), "old inside"); break;
        }

        const auto before = snapshot (temp.file);
        // Taken before the move, as the source is gone afterwards. The paths are relative to the
        // source folder, so they can be compared with the destination directly.
        const auto sourceContents = c.source == Source::folder ? snapshot (source) : std::map<std::string, std::string> {};
        const auto sourceInode = inodeOf (source);

        EXPECT_EQ (moveByRule (source, destination), c.moved);

        if (! c.moved)
        {
            // A refused move has to leave both sides alone: the old destination mustn't be cleared
            // away before it is certain that the move can happen.
            EXPECT_EQ (snapshot (temp.file), before);
            continue;
        }

        EXPECT_FALSE (source.exists());
        EXPECT_EQ (inodeOf (destination), sourceInode); // a rename, not a copy
        if (c.source == Source::file)
        {
            EXPECT_EQ (destination.loadFileAsString(), "new contents");
        }
        else
        {
            EXPECT_EQ (snapshot (destination), sourceContents);
        }
    }
}

TEST (Placement, FolderMoveKeepsTheFilesInodes)
{
    TempFolder temp;
    const auto source = temp.file.getChildFile ("velMarine2/sampler");
    writeBytes (source.getChildFile ("zones/low.smp"), "low zone");
    const auto inode = inodeOf (source.getChildFile ("zones/low.smp"));
    // inodeOf gives 0 for a file it can't find. Without this check, a file missing both before and
    // after the move would pass as the same one.
    ASSERT_NE (inode, (ino_t) 0);

    const auto destination = temp.file.getChildFile ("data/sampler");
    // The parent has to be made first, since moveByRule refuses a destination whose parent folder
    // doesn't exist.
    destination.getParentDirectory().createDirectory();
    ASSERT_TRUE (moveByRule (source, destination));

    EXPECT_EQ (inodeOf (destination.getChildFile ("zones/low.smp")), inode);
    EXPECT_EQ (destination.getChildFile ("zones/low.smp").loadFileAsString(), "low zone");
}

TEST (Placement, MainPackageItemsReachTheLibraryTree)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> leftOut;          // items the package lacks
        std::map<std::string, std::string> before; // what the working folder holds already
    };

    const Case cases[] = {
        { "complete package, fresh folder", {}, {} },
        { "package without docs", { "docs/manual.pdf" }, {} },
        { "update with an existing data folder", {}, { { "data/groups/brass/horn/sounds/old.chunk", "old chunk" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto mc = makeIdleComponent();
        mc->workingFolder = temp.path();

        auto package = mainPackageFiles;
        for (const auto& item : c.leftOut)
            package.erase (item);
        // The package is laid out as if already unpacked, inside its wrapping folder below
        // velMarine2, so this test needs neither an archive nor the background thread.
        writeTree (temp.file.getChildFile ("velMarine2/velMarine2Arm64"), package);
        writeTree (temp.file, c.before);

        placeMainPackage (mc.get());

        // What the folder held before has to survive beside the new items: in the update case
        // old.chunk stays in data/groups while the package brings its own folders into data.
        auto expected = package;
        expected.insert (c.before.begin(), c.before.end());
        auto placed = filesBelow (temp.file);
        // Leaves out what is still below velMarine2, so that the comparison covers the library
        // alone. The last check of the loop then demands that no file was left there; empty
        // folders may be.
        for (auto it = placed.begin(); it != placed.end();)
            it = juce::String (it->first).startsWith ("velMarine2/") ? placed.erase (it) : std::next (it);
        EXPECT_EQ (placed, expected);

        EXPECT_TRUE (temp.file.getChildFile ("data").isDirectory());
        EXPECT_TRUE (filesBelow (temp.file.getChildFile ("velMarine2")).empty());
    }
}

TEST (Placement, InstrumentSubfoldersAndParkedSoundsGoToTheGroup)
{
    TempFolder temp;
    auto mc = makeIdleComponent();
    mc->workingFolder = temp.path();
    file5formats entry;
    entry.groupPath = "brass/horns/horn in f";
    entry.itemName = "horn in f";
    mc->instrumentList.push_back (entry);
    // Selects the entry just added, the first and only one in the list.
    mc->entryIndex = 0;

    // Files for seven subfolders, fotos to sampler. The sampler has a file at its top and one a
    // level deeper, so the folder has to move as a whole.
    const std::map<std::string, std::string> subfolders = {
        { "fotos/horn.jpg", "foto" },          { "graphics/panel.png", "panel" }, { "html/horn.htm", "html" },
        { "mp3/demo.mp3", "mp3" },             { "arranger/horn.arr", "arr" },    { "ps/horn.ps", "ps" },
        { "sampler/zones/low.smp", "low zone" }, { "sampler/horn.smp", "sampler" },
    };
    const auto unpacked = temp.file.getChildFile ("Volumes/c/horn in f");
    writeTree (unpacked, subfolders);
    writeTree (unpacked, { { "unused/stray.txt", "stray" } });
    writeTree (temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" } });

    const auto group = temp.file.getChildFile ("data/groups/brass/horns/horn in f");
    // placeInstrument is called directly here and the test makes the group folder itself, because
    // a move into a folder without a parent is refused.
    ASSERT_TRUE (group.createDirectory());

    placeInstrument (mc.get());

    auto expected = subfolders;
    expected["sounds/horn 48kHz.chunk"] = "old chunk";
    EXPECT_EQ (filesBelow (group), expected);
    EXPECT_FALSE (temp.file.getChildFile ("sounds").exists());
    // A subfolder that isn't one of the seven is neither moved nor deleted; it stays where it was
    // unpacked.
    EXPECT_TRUE (unpacked.getChildFile ("unused/stray.txt").existsAsFile());
}

TEST (Placement, MovetoInstrumentFolderEndsWhenTheMoveCannotHappen)
{
    struct Case
    {
        const char* what;
        bool sourcePresent;
        bool groupPresent;
    };

    // One case lacks the source and the other the destination's parent. moveByRule refuses both,
    // so repeating the move can never help and the function has to give up by itself.
    const Case cases[] = {
        { "subfolder missing from the archive", false, true },
        { "group folder missing, so the move is refused", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto mc = makeIdleComponent();
        mc->workingFolder = temp.path();
        file5formats entry;
        entry.groupPath = "woodwinds/flute";
        entry.itemName = "flute";
        mc->instrumentList.push_back (entry);
        // Has to come before the call, because the attempts are counted from the log's text.
        openInstallationLog (mc.get());

        if (c.sourcePresent)
            writeTree (temp.file, { { "Volumes/c/flute/fotos/flute.jpg", "foto" } });
        if (c.groupPresent)
            temp.file.getChildFile ("data/groups/woodwinds/flute").createDirectory();
        const auto before = snapshot (temp.file.getChildFile ("Volumes"));

        mustReturn ("movetoInstrumentFolder", [&] { movetoInstrumentFolder (mc.get(), "fotos"); });

        const auto log = readLog (temp.file);
        // The line break at the front limits the count to lines that begin with this text; the
        // same words in the middle of another line don't count.
        const auto attempts = countOccurrences (log, "\nmovetoInstrumentFolder flute/fotos");
        EXPECT_GE (attempts, 1) << log;
        // Some repetition is allowed, but with a limit: between one and five attempts may be
        // logged.
        EXPECT_LE (attempts, 5) << log;
        EXPECT_FALSE (temp.file.getChildFile ("data/groups/woodwinds/flute/fotos").exists());
        // After giving up, the unpacked files must still be there. In the case without a source
        // both snapshots are empty, so nothing may have been made either.
        EXPECT_EQ (snapshot (temp.file.getChildFile ("Volumes")), before);
    }
}

TEST (Placement, BigInstrumentPartJoinsTheParkedFolders)
{
    struct Case
    {
        const char* what;
        const char* partFolder; // below download/Volumes/c
        std::map<std::string, std::string> expectedGroup;
    };

    // The entry asks for type "sounds" and index "1", which makes sounds1. The folder sounds2
    // doesn't match, so its files must not arrive, but the parked folders have to reach the group
    // all the same.
    const Case cases[] = {
        { "part folder matches type and index",
          "sounds1",
          { { "sounds/old.chunk", "old" },
            { "sounds/same.chunk", "new same" },
            { "sounds/new.chunk", "new" },
            { "sounds/.hidden", "hidden" },
            { "sounds/sub/deep.chunk", "deep" },
            { "sampler/choir.smp", "sampler" } } },
        { "part folder named differently",
          "sounds2",
          { { "sounds/old.chunk", "old" }, { "sounds/same.chunk", "old same" }, { "sampler/choir.smp", "sampler" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto mc = makeIdleComponent();
        mc->workingFolder = temp.path();
        file5formats part;
        part.groupPath = "strings/grand choir";
        part.itemName = "grand choir";
        part.partType = "sounds";
        part.partIndex = "1";
        mc->bigInstrumentList.push_back (part);

        writeTree (temp.file, { { "sounds/old.chunk", "old" }, { "sounds/same.chunk", "old same" }, { "sampler/choir.smp", "sampler" } });
        const auto partFolder = temp.file.getChildFile ("download/Volumes/c").getChildFile (c.partFolder);
        // The hidden file and the one in a subfolder show whether the whole folder is taken over;
        // a listing of plain visible files would leave them behind.
        writeTree (partFolder,
                   { { "new.chunk", "new" }, { "same.chunk", "new same" }, { ".hidden", "hidden" }, { "sub/deep.chunk", "deep" } });
        const auto group = temp.file.getChildFile ("data/groups/strings/grand choir");
        // The group begins with an empty sounds folder. Parked sounds and the part's files have to
        // come together in it, with the part's same.chunk replacing the parked one.
        ASSERT_TRUE (group.getChildFile ("sounds").createDirectory());

        placeBigInstrumentPart (mc.get());
        movetoAllFiles (mc.get());

        EXPECT_EQ (filesBelow (group), c.expectedGroup);
        // The parked folders themselves have to be gone in both cases, not just emptied.
        EXPECT_FALSE (temp.file.getChildFile ("sounds").exists());
        EXPECT_FALSE (temp.file.getChildFile ("sampler").exists());
    }
}

//==============================================================================
namespace
{
/** A component whose background thread runs one job at a time in a fresh working folder. */
struct JobBench
{
    // Runs after temp and mc are made. The thread needs its pointer to the component before the
    // first job, since run hands the job nothing but the component.
    JobBench()
    {
        mc->workingFolder = temp.path();
        mc->unzipThread = std::make_unique<unzipInBackground>();
        mc->unzipThread->installer = mc.get();
    }

    ~JobBench()
    {
        // The wait comes before the members are destroyed. Should a test end early on a failed
        // ASSERT, its job may still be running and would otherwise lose its component.
        EXPECT_TRUE (mc->unzipThread->waitForThreadToExit (10000));
    }

    /** Starts the job as the driver does and waits for its end; true when stepFinished came. */
    bool run (int phase)
    {
        // startBackgroundJob gets only the component, so the phase has to be set before it. In
        // these tests 3 unpacks the main package, 4 an instrument and 5 a big instrument's part.
        mc->installPhase = phase;
        startBackgroundJob (mc.get());
        const bool finished = pumpUntil ([this] { return mc->stepFinished.load(); }, 10000);
        // A finished step doesn't yet mean an ended thread. After this wait the caller can read
        // the component and the folder undisturbed.
        EXPECT_TRUE (mc->unzipThread->waitForThreadToExit (5000));
        return finished;
    }

    bool shows (const juce::String& text)
    {
        // Waits up to the limit for the label to contain the text, because it may be set after the
        // job is through.
        return pumpUntil ([&] { return mc->stepLabel1.getText().contains (text); }, 2000);
    }

    juce::File file (const juce::String& relative) const { return temp.file.getChildFile (relative); }

    TempFolder temp;
    std::unique_ptr<MainComponent> mc = makeIdleComponent();
};

// The item name has to equal the folder below Volumes/c in the archive, here "horn in f"; the
// group path gives the place below data/groups.
file5formats hornEntry()
{
    file5formats entry;
    entry.groupPath = "brass/horns/horn in f";
    entry.itemName = "horn in f";
    return entry;
}

// partType and partIndex are joined to find the part's folder, so they have to match the sounds1
// used in choirPartFiles.
file5formats choirPart()
{
    file5formats part;
    part.groupPath = "strings/grand choir";
    part.itemName = "grand choir";
    part.partType = "sounds";
    part.partIndex = "1";
    return part;
}

const std::map<std::string, std::string> hornArchiveFiles = {
    { "Volumes/c/horn in f/sampler/horn.smp", "payload horn sampler" },
    { "Volumes/c/horn in f/fotos/horn.jpg", "payload horn foto" },
    { "Volumes/c/horn in f/unused/stray.txt", "payload stray" },
};

const std::map<std::string, std::string> choirPartFiles = {
    { "Volumes/c/sounds1/new.chunk", "payload new chunk" },
    { "Volumes/c/sounds1/same.chunk", "payload same chunk, new" },
};
} // namespace

TEST (UnpackJob, MainPackageIsPlacedAndDeleted)
{
    JobBench bench;
    const auto package = bench.file ("velMarine2Arm64FromV1.20.zip");
    ASSERT_EQ (writeZip (package, zipItemsOf (withPrefix ("velMarine2Arm64/", mainPackageFiles))), "");

    ASSERT_TRUE (bench.run (3));

    EXPECT_FALSE (bench.mc->jobFailed.load());
    // Compares the files in the whole working folder, so a package item in a wrong place fails the
    // test just as one left out does.
    EXPECT_EQ (filesBelow (bench.temp.file), mainPackageFiles);
    EXPECT_FALSE (package.exists());
    EXPECT_FALSE (bench.file ("velMarine2").exists());
}

TEST (UnpackJob, DamagedMainPackagePlacesNothing)
{
    JobBench bench;
    const auto package = bench.file ("velMarine2Arm64FromV1.20.zip");
    ASSERT_EQ (writeZip (package, zipItemsOf (withPrefix ("velMarine2Arm64/", mainPackageFiles))), "");
    ASSERT_TRUE (damageEntryData (package, mainPackageFiles.at ("docs/manual.pdf")));

    ASSERT_TRUE (bench.run (3));

    EXPECT_TRUE (bench.mc->jobFailed.load());
    // The empty map covers folders and the package too: after the failure nothing remains, neither
    // a half unpacked folder nor the damaged archive.
    EXPECT_EQ (snapshot (bench.temp.file), (std::map<std::string, std::string> {}));
    EXPECT_TRUE (bench.shows ("velMarine2Arm64FromV1.20.zip")) << bench.mc->stepLabel1.getText();
}

TEST (UnpackJob, InstrumentIsPlacedInItsGroup)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->targetFile = bench.file ("horn in f.zip");
    ASSERT_EQ (writeZip (bench.mc->targetFile, zipItemsOf (hornArchiveFiles)), "");
    // These sounds were there before the archive came. The job has to move them into the group,
    // where they are expected beside the new sampler and fotos folders.
    writeTree (bench.temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" } });

    ASSERT_TRUE (bench.run (4));

    EXPECT_FALSE (bench.mc->jobFailed.load());
    const std::map<std::string, std::string> expectedGroup = {
        { "sampler/horn.smp", "payload horn sampler" },
        { "fotos/horn.jpg", "payload horn foto" },
        { "sounds/horn 48kHz.chunk", "old chunk" },
    };
    EXPECT_EQ (filesBelow (bench.file ("data/groups/brass/horns/horn in f")), expectedGroup);
    EXPECT_FALSE (bench.file ("Volumes").exists());
    EXPECT_FALSE (bench.file ("sounds").exists());
    EXPECT_TRUE (bench.mc->targetFile.existsAsFile()); // the driver deletes the archive
}

TEST (UnpackJob, DamagedInstrumentArchiveLeavesTheParkedSounds)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->targetFile = bench.file ("horn in f.zip");
    ASSERT_EQ (writeZip (bench.mc->targetFile, zipItemsOf (hornArchiveFiles)), "");
    ASSERT_TRUE (damageEntryData (bench.mc->targetFile, "payload horn foto"));
    writeTree (bench.temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" } });

    ASSERT_TRUE (bench.run (4));

    EXPECT_TRUE (bench.mc->jobFailed.load());
    EXPECT_FALSE (bench.file ("data/groups/brass/horns/horn in f").exists());
    // The chunk has to be still at the top, so the parked sounds may move only after the archive
    // has been unpacked without an error.
    EXPECT_EQ (bench.file ("sounds/horn 48kHz.chunk").loadFileAsString(), "old chunk");
    EXPECT_FALSE (bench.file ("Volumes").exists());
    EXPECT_TRUE (bench.shows ("horn in f.zip")) << bench.mc->stepLabel1.getText();
}

TEST (UnpackJob, DamagedInstrumentArchiveWithEntriesOutsideVolumesChangesNothing)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->targetFile = bench.file ("horn in f.zip");
    // The damaged foto is the last entry. Three good ones come before it, so a job that unpacks
    // straight into the working folder would already have replaced the group file and the log.
    ASSERT_EQ (writeZip (bench.mc->targetFile, { zipFile ("Volumes/c/horn in f/sampler/horn.smp", "payload horn sampler"),
                                                 zipFile ("data/groups/brass/evil.txt", "payload evil"),
                                                 zipFile ("InstallationLogFile.txt", "payload log"),
                                                 zipFile ("Volumes/c/horn in f/fotos/horn.jpg", "payload horn foto") }),
               "");
    ASSERT_TRUE (damageEntryData (bench.mc->targetFile, "payload horn foto"));
    writeTree (bench.temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" },
                                  { "data/groups/brass/evil.txt", "existing group file" },
                                  { "InstallationLogFile.txt", "existing log" } });
    const auto before = snapshot (bench.temp.file);

    ASSERT_TRUE (bench.run (4));

    EXPECT_TRUE (bench.mc->jobFailed.load());
    EXPECT_EQ (snapshot (bench.temp.file), before); // the parked sounds among it, still parked
}

TEST (UnpackJob, BigInstrumentPartJoinsTheParkedSounds)
{
    JobBench bench;
    bench.mc->bigInstrumentList.push_back (choirPart());
    ASSERT_EQ (writeZip (bench.file ("download/files.zip"), zipItemsOf (choirPartFiles)), "");
    writeTree (bench.temp.file, { { "sounds/old.chunk", "old" }, { "sounds/same.chunk", "old same" }, { "sampler/choir.smp", "sampler" } });

    ASSERT_TRUE (bench.run (5));

    EXPECT_FALSE (bench.mc->jobFailed.load());
    // old.chunk and the sampler come from the parked folders, new.chunk from the part, and
    // same.chunk is in both with the part's bytes winning.
    const std::map<std::string, std::string> expectedGroup = {
        { "sounds/old.chunk", "old" },
        { "sounds/new.chunk", "payload new chunk" },
        { "sounds/same.chunk", "payload same chunk, new" },
        { "sampler/choir.smp", "sampler" },
    };
    EXPECT_EQ (filesBelow (bench.file ("data/groups/strings/grand choir")), expectedGroup);
    EXPECT_FALSE (bench.file ("sounds").exists());
    EXPECT_FALSE (bench.file ("sampler").exists());
}

TEST (UnpackJob, DamagedPartArchiveLeavesTheParkedFolders)
{
    JobBench bench;
    bench.mc->bigInstrumentList.push_back (choirPart());
    ASSERT_EQ (writeZip (bench.file ("download/files.zip"), zipItemsOf (choirPartFiles)), "");
    ASSERT_TRUE (damageEntryData (bench.file ("download/files.zip"), "payload same chunk, new"));
    const std::map<std::string, std::string> parked = { { "sounds/old.chunk", "old" }, { "sampler/choir.smp", "sampler" } };
    writeTree (bench.temp.file, parked);

    ASSERT_TRUE (bench.run (5));

    EXPECT_TRUE (bench.mc->jobFailed.load());
    // Just the sounds folder is ruled out here; the test leaves open whether the group folder
    // above it has been made.
    EXPECT_FALSE (bench.file ("data/groups/strings/grand choir/sounds").exists());
    EXPECT_FALSE (bench.file ("download/Volumes").exists());
    for (const auto& [path, bytes] : parked)
        EXPECT_EQ (bench.file (path).loadFileAsString().toStdString(), bytes) << path;
    EXPECT_TRUE (bench.shows ("files.zip")) << bench.mc->stepLabel1.getText();
}

TEST (UnpackJob, MissingArchiveEndsTheJob)
{
    // The main package and the part have fixed archive names, which the job has to find in the
    // working folder by itself; the message is checked for the full path.
    for (const auto& [phase, archive] : { std::pair<int, const char*> { 3, "velMarine2Arm64FromV1.20.zip" }, { 5, "download/files.zip" } })
    {
        SCOPED_TRACE (phase);
        JobBench bench;
        bench.mc->bigInstrumentList.push_back (choirPart());
        writeTree (bench.temp.file, { { "sounds/old.chunk", "old" } });

        ASSERT_TRUE (bench.run (phase));

        EXPECT_TRUE (bench.mc->jobFailed.load());
        EXPECT_TRUE (bench.shows ("couldn't find " + bench.file (archive).getFullPathName())) << bench.mc->stepLabel1.getText();
        EXPECT_EQ (filesBelow (bench.temp.file), (std::map<std::string, std::string> { { "sounds/old.chunk", "old" } }));
    }
}

TEST (UnpackJob, UnknownPhaseOnlyFinishes)
{
    // Numbers below, between and above the three archive phases. The job has to end for them as
    // well, or whoever waits for stepFinished would wait in vain.
    for (const int phase : { 7, -1, 1, 6 })
    {
        SCOPED_TRACE (phase);
        JobBench bench;
        openInstallationLog (bench.mc.get());
        // Both files have the names the jobs look for but hold plain text. A job that took one of
        // them up would fail or delete it, and either would show below.
        writeTree (bench.temp.file, { { "velMarine2Arm64FromV1.20.zip", "not unpacked" }, { "download/files.zip", "not unpacked" } });
        const auto before = snapshot (bench.temp.file);

        ASSERT_TRUE (bench.run (phase));

        EXPECT_FALSE (bench.mc->jobFailed.load());
        // The log must hold this one line and nothing else, so no step wrote to it before the end.
        EXPECT_EQ (readLog (bench.temp.file), "\n unzip end");
        auto after = snapshot (bench.temp.file);
        // The job writes its closing line into the log, so the log is taken out of both sides and
        // everything else has to be equal.
        after.erase ("InstallationLogFile.txt");
        auto expected = before;
        expected.erase ("InstallationLogFile.txt");
        EXPECT_EQ (after, expected);
    }
}
