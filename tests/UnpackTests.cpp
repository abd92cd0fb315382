// Unpacking zip archives: good, damaged and unsafe ones, links inside the tree, kept times, quitting
// in the middle, and the staged unpack that brings only the archive's Volumes folder.
#include "TestSupport.h"
#include "ZipFixtures.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace vmtest;

namespace
{
// symlink() does not create missing folders, so the parent is made first. The target is stored as
// the given text and need not exist, so a dangling link can be made too. ASSERT_EQ returns only
// from this helper: after a failure the calling test runs on, although it is marked as failed.
void makeLink (const juce::File& link, const juce::String& target)
{
    link.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

// Gives 768 bytes, the values 0 to 255 three times over. Zero bytes, carriage returns and line
// feeds are among them, so content treated as a C string or as text with line ends to convert
// would not compare equal.
std::string everyByteValue()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += (char) b;
    return bytes;
}
} // namespace

TEST (Unpack, GoodArchiveUnpacksByteForByte)
{
    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    // These 48 bytes are replaced by the 7 bytes of "new top". Writing over the old file without
    // shortening it first would leave 41 old bytes at the end.
    writeBytes (destination.getChildFile ("top.txt"), "an older top.txt that is longer than the new one");

    const auto archive = temp.file.getChildFile ("good.zip");
    // "Klänge/tief/unten" has no folder entry of its own, so the unpack has to create these two
    // levels for the file below them. An empty file and an empty folder are included because
    // nothing else in the archive would bring them into being. writeZip reports by text, and an
    // empty text means success.
    ASSERT_EQ (writeZip (archive, { zipFolder ("Klänge/"), zipFile ("Klänge/eine Datei mit Blanks.txt", "Blanks im Namen\n"),
                                    zipFile ("Klänge/tief/unten/binär.bin", everyByteValue()),
                                    zipLink ("Klänge/aktuell", "eine Datei mit Blanks.txt"), zipFile ("empty.txt", ""), zipFolder ("leer/"),
                                    zipFile ("top.txt", "new top") }),
               "");

    const auto result = unpackArchive (archive, destination);
    EXPECT_TRUE (result.ok()) << result.message;
    EXPECT_NE (result.failure, UnpackFailure::diskFull);

    // Folders appear without the trailing slash of their entry, and links by their target instead
    // of the content behind it. The maps are compared whole, so a file too many fails the test
    // just as a missing one does.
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
    // The cases below look for the second text in the zip file itself, so it has to stand there as
    // it is. The two texts differ early enough that a search for the second cannot stop at the
    // first entry.
    const std::string firstData = "payload of the first entry";
    const std::string secondData = "payload of the second entry, long enough to cut in its middle";

    struct Case
    {
        const char* what;
        // Receives a path in a fresh temporary folder and puts the archive there, or leaves the
        // path without a file.
        std::function<void (const juce::File& zip)> make;
        bool onlyItsCrcTells = false; // an archive whose hash was checked against the manifest is whole
    };

    // Starts the damage cases from the same sound archive. The ASSERT in it leaves only the
    // lambda, so the caller goes on to its own step, which has an ASSERT as well.
    auto writeTwoFiles = [&] (const juce::File& zip)
    {
        ASSERT_EQ (writeZip (zip, { zipFile ("a.txt", firstData), zipFile ("b/c.txt", secondData) }), "");
    };

    const Case cases[] = {
        { "a data byte flipped (CRC mismatch)",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // The second entry is hit, so the first one still reads well before the mismatch is
              // met.
              ASSERT_TRUE (damageEntryData (zip, secondData));
          },
          true },
        { "cut inside the second file's data",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // Ten bytes of the second entry's data remain, "payload of", so the read runs out in
              // the middle of a file.
              ASSERT_TRUE (truncateFile (zip, findInFile (zip, secondData) + 10));
          } },
        // cut after the last entry's data: every entry still reads, but the archive is incomplete
        { "cut inside the central directory",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // The end record of a zip without an archive comment takes 22 bytes, so cutting 30
              // removes it whole together with the last 8 bytes of the directory before it.
              ASSERT_TRUE (truncateFile (zip, zip.getSize() - 30));
          } },
        { "last byte missing",
          [&] (const juce::File& zip)
          {
              writeTwoFiles (zip);
              // The hardest cut to notice: the entries and their directory are whole, and just the
              // end record is one byte short.
              ASSERT_TRUE (truncateFile (zip, zip.getSize() - 1));
          } },
        { "not a zip", [] (const juce::File& zip)
          {
              writeBytes (zip, "This is a text file, not an archive.\n");
          } },
        { "empty file", [] (const juce::File& zip)
          {
              writeBytes (zip, "");
          } },
        { "no file at all", [] (const juce::File&) {} },
    };

    // Each of the seven cases runs under both checks, fourteen runs in all. Every run builds its
    // archive anew in its own temporary folder, so files unpacked under one check cannot hide a
    // failure under the other.
    for (const auto& c : cases)
        for (const auto check : { EntryCheck::crc, EntryCheck::archiveHashChecked })
        {
            SCOPED_TRACE (juce::String (c.what) + (check == EntryCheck::crc ? ", CRCs checked" : ", the archive's hash checked"));
            TempFolder temp;
            const auto zip = temp.file.getChildFile ("files.zip");
            c.make (zip);

            const auto result = unpackArchive (zip, temp.file.getChildFile ("dest"), ArchiveLayout::plain, check);
            // The CRCs go unread once the hash has covered every byte; a cut or foreign archive fails all the same.
            if (c.onlyItsCrcTells && check == EntryCheck::archiveHashChecked)
            {
                // The changed byte leaves all lengths and headers intact, so without the CRC
                // nothing distinguishes this archive from a good one and the unpack has to
                // succeed.
                EXPECT_TRUE (result.ok()) << result.message;
                continue;
            }
            EXPECT_EQ (result.failure, UnpackFailure::damaged) << result.message; // fetched again, never a disk-full end
            EXPECT_TRUE (result.message.isNotEmpty());
        }
}

TEST (Unpack, UnsafeEntriesFailAndNothingOutsideChanges)
{
    // Layout: <temp>/a/dest is unpacked into; <temp>/outside is a folder an escape would reach.
    struct Case
    {
        const char* what;
        // A function instead of a fixed list, because the absolute paths are known only once the
        // temporary folder of the run exists.
        std::function<std::vector<ZipItem> (const juce::File& outside)> items;
        // Runs before the unpack to plant something in the way. It may be empty, and calling an
        // empty std::function throws, so the loop tests it first.
        std::function<void (const juce::File& destination, const juce::File& outside)> prepare;
    };

    const Case cases[] = {
        { "entry climbing out with ..", [] (const juce::File&)
          {
              // From <temp>/a/dest this leads to <temp>/a/escape.txt.
              return std::vector<ZipItem> { zipFile ("../escape.txt", "escaped") };
          },
          {} },
        { "entry climbing out below a folder", [] (const juce::File&)
          {
              // One step down and two up also end at <temp>/a/escape.txt. A check that looks only
              // at the start of the name would let this one through.
              return std::vector<ZipItem> { zipFile ("sub/../../escape.txt", "escaped") };
          },
          {} },
        { "absolute entry", [] (const juce::File& outside)
          {
              return std::vector<ZipItem> { zipFile (outside.getChildFile ("abs.txt").getFullPathName().toStdString(), "escaped") };
          },
          {} },
        // a link alone writes nothing: the archive must fail on the link itself
        { "link to a relative target outside", [] (const juce::File&)
          {
              return std::vector<ZipItem> { zipLink ("link", "../../outside") };
          },
          {} },
        { "link to an absolute target", [] (const juce::File& outside)
          {
              return std::vector<ZipItem> { zipLink ("link", outside.getFullPathName().toStdString()) };
          },
          {} },
        { "link in a folder climbing above the top", [] (const juce::File&)
          {
              // The link lies in <temp>/a/dest/a, so two steps up give <temp>/a and the target is
              // <temp>/a/outside. Nothing exists there: the link has to be judged by its path, not
              // by whether it leads to something.
              return std::vector<ZipItem> { zipLink ("a/link", "../../outside") };
          },
          {} },
        { "link to the parent of the top", [] (const juce::File&)
          {
              return std::vector<ZipItem> { zipLink ("link", "..") };
          },
          {} },
        { "link going down, then climbing above the top", [] (const juce::File&)
          {
              // Starting one level below the top, the target goes one down and three up, which
              // ends one level above the top.
              return std::vector<ZipItem> { zipLink ("a/link", "b/../../../outside") };
          },
          {} },
        // each target alone stays inside, but "up" already leads to the top, so "up/../.." is two levels above it
        { "link climbing through another link", [] (const juce::File&)
          {
              // Worked out as text alone, "t/up/../../outside" shortens to "outside" within the
              // destination. The file system follows "up" to the top first and then climbs twice,
              // which ends at <temp>/outside. So the earlier link has to be taken into account
              // when the later one is judged.
              return std::vector<ZipItem> { zipLink ("t/up", ".."), zipLink ("t/escape", "up/../../outside") };
          },
          {} },
        { "folder link already in the destination", [] (const juce::File&)
          {
              return std::vector<ZipItem> { zipFile ("sub/file.txt", "escaped") };
          },
          [] (const juce::File& destination, const juce::File& outside)
          {
              // Written through this link, sub/file.txt would land as <temp>/outside/file.txt,
              // although the entry's name has nothing suspicious about it.
              makeLink (destination.getChildFile ("sub"), outside.getFullPathName());
          } },
        { "file link already in the destination", [] (const juce::File&)
          {
              return std::vector<ZipItem> { zipFile ("file.txt", "escaped") };
          },
          [] (const juce::File& destination, const juce::File& outside)
          {
              // Opening the linked path for writing would follow the link, and this text would
              // then change in the snapshot.
              writeBytes (outside.getChildFile ("target.txt"), "kept");
              makeLink (destination.getChildFile ("file.txt"), outside.getChildFile ("target.txt").getFullPathName());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto destination = temp.file.getChildFile ("a/dest");
        const auto outside = temp.file.getChildFile ("outside");
        // The destination has to exist before the first snapshot. Its own entry "a/dest" is not
        // filtered out below, so a folder created by the unpack would count as a change. The
        // outside folder must exist so that an escape has somewhere to land.
        destination.createDirectory();
        outside.createDirectory();
        if (c.prepare)
            c.prepare (destination, outside);

        const auto zip = temp.file.getChildFile ("a/unsafe.zip");
        ASSERT_EQ (writeZip (zip, c.items (outside)), "");

        // Lists the temporary folder without what lies below the destination, where files unpacked
        // before the failure are allowed to remain. The slash at the end of the prefix keeps the
        // destination's own entry in the list.
        auto outsideDestination = [&]
        {
            auto items = snapshot (temp.file);
            // erase() invalidates the iterator it is given and returns the following one, so the
            // loop moves on either by that or by std::next, never by both.
            for (auto it = items.begin(); it != items.end();)
                it = juce::String (it->first).startsWith ("a/dest/") ? items.erase (it) : std::next (it);
            return items;
        };
        // Taken after the archive is written, since a/unsafe.zip lies in the watched area as well.
        const auto before = outsideDestination();

        const auto result = unpackArchive (zip, destination);
        // Any kind of failure will do here, as long as it comes with a message; what counts is
        // that nothing outside has changed.
        EXPECT_FALSE (result.ok());
        EXPECT_TRUE (result.message.isNotEmpty());
        EXPECT_EQ (outsideDestination(), before);
    }
}

TEST (Unpack, LinksThatStayInsideTheTreeAreKept)
{
    // The links of an app bundle; each is written before what it points at, as archivers may order them.
    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    const auto archive = temp.file.getChildFile ("bundle.zip");
    // "../Frameworks" climbs from Contents/Resources to Contents and down again, so a ".." in a
    // target is no reason to refuse it. As the targets do not exist yet when the links are made,
    // the unpack must not demand that they do.
    ASSERT_EQ (writeZip (archive, { zipLink ("App.app/Contents/Frameworks/Lib.framework/Lib", "Versions/Current/Lib"),
                                    zipLink ("App.app/Contents/Frameworks/Lib.framework/Versions/Current", "A"),
                                    zipFile ("App.app/Contents/Frameworks/Lib.framework/Versions/A/Lib", "payload lib binary"),
                                    zipLink ("App.app/Contents/Resources/shared", "../Frameworks"),
                                    zipFile ("App.app/Contents/Info.plist", "payload plist") }),
               "");

    const auto result = unpackArchive (archive, destination);
    ASSERT_TRUE (result.ok()) << result.message;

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
    // This path runs through three links: shared to Frameworks, Lib to Versions/Current/Lib, and
    // Current to A.
    EXPECT_EQ (contents.getChildFile ("Resources/shared/Lib.framework/Lib").loadFileAsString(), "payload lib binary");
}

TEST (Unpack, TopFolderEntryIsAccepted)
{
    // libarchive stores a folder named "." as "./" too, so this one archive stands for both
    TempFolder temp;
    const auto destination = temp.file.getChildFile ("dest");
    const auto archive = temp.file.getChildFile ("dotted.zip");
    // The entry "./" is the destination itself and adds nothing to the expected list, while
    // "./read me.txt" lands directly in the top folder.
    ASSERT_EQ (writeZip (archive, { zipFolder ("./"), zipFolder ("sounds/"), zipFile ("sounds/horn.chunk", "payload horn chunk"),
                                    zipFile ("./read me.txt", "payload read me") }),
               "");

    const auto result = unpackArchive (archive, destination);
    EXPECT_TRUE (result.ok()) << result.message;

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
        ZipItem item;
        const char* path;
    };

    // Works on its own copy of the item and returns it with the time set, so that the table below
    // can be written in one piece.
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
    // The order of the table is carried over into the archive, which keeps the folders ahead of
    // their contents.
    std::vector<ZipItem> zipItems;
    for (const auto& i : items)
        zipItems.push_back (i.item);
    ASSERT_EQ (writeZip (archive, zipItems), "");

    const auto result = unpackArchive (archive, destination);
    ASSERT_TRUE (result.ok()) << result.message;

    for (const auto& i : items)
    {
        SCOPED_TRACE (i.path);
        struct stat info;
        // lstat() reads the link itself. stat() would follow group/current to horn.smp and report
        // 1400000003 instead of the link's own 1500000005.
        ASSERT_EQ (::lstat (destination.getChildFile (i.path).getFullPathName().toRawUTF8(), &info), 0);
        // The time is dereferenced without a test, so every item in the table has to go through
        // at().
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
        // The call is given nothing to cancel it by; the request to stop can only be seen in the
        // exit flag of the thread it runs on.
        result = unpackArchive (archive, destination);
        askedBeforeTheEnd = threadShouldExit();
        // Set last, so that whoever sees it true can also rely on result and askedBeforeTheEnd
        // being written.
        finished = true;
    }

    const juce::File archive, destination;
    // Not atomic and not locked: the test may read it only after it has waited for the thread to
    // end.
    UnpackResult result;
    std::atomic<bool> askedBeforeTheEnd { false };
    std::atomic<bool> finished { false };
};

/** Bytes that never repeat a block, so the entry's data is stored as it is and found nowhere else. */
std::string nonRepeatingBytes (size_t size)
{
    std::string bytes (size, '\0');
    // Must not be zero, because shifting and combining zero gives zero again and every byte would
    // be the same. The fixed start makes the bytes the same in each run.
    juce::uint64 state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < size; i += 8)
    {
        // A xorshift step. With these three shifts a nonzero state passes through all other
        // nonzero 64-bit values before it returns, far more than the 12,582,912 steps that 96 MiB
        // need.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The last round copies only what is left: with a size of 12 the second round starts at 8
        // and copies 4 bytes, not 8 past the end.
        std::memcpy (&bytes[i], &state, std::min<size_t> (8, size - i));
    }
    return bytes;
}
} // namespace

TEST (Unpack, QuittingStopsTheUnpackAndRemovesThePartlyWrittenFile)
{
    TempFolder temp;
    const auto archive = temp.file.getChildFile ("large.zip");
    // 96 MiB keep the unpack writing long enough for the signal to arrive in the middle. The
    // archive is built once and serves all attempts.
    ASSERT_EQ (writeZip (archive, { zipFile ("large.bin", nonRepeatingBytes (96 << 20)) }), "");

    // The signal is sent once the output file appears; should the unpack be through before the signal
    // reaches it (a busy machine may hold this thread back that long), the attempt says nothing and is repeated.
    bool decided = false;
    for (int attempt = 0; attempt < 5 && ! decided; ++attempt)
    {
        SCOPED_TRACE (attempt);
        // Each attempt needs a folder of its own: a large.bin left by an attempt that ran to its
        // end would make the next one signal before it had written anything.
        const auto destination = temp.file.getChildFile ("dest" + juce::String (attempt));
        const auto output = destination.getChildFile ("large.bin");

        UnpackThread thread (archive, destination);
        ASSERT_TRUE (thread.startThread());
        // Also ends when the thread has finished, since an unpack that fails before it creates the
        // file would otherwise keep this loop waiting forever.
        while (! output.exists() && ! thread.finished)
            std::this_thread::yield();
        thread.signalThreadShouldExit();
        // The thread object goes out of scope with each attempt and must not be running then. Its
        // result is read only below this line.
        thread.waitForThreadToExit (-1); // the unpack ends by itself in any case
        ASSERT_TRUE (thread.finished);

        if (! thread.askedBeforeTheEnd)
            continue;

        decided = true;
        EXPECT_EQ (thread.result.failure, UnpackFailure::cancelled) << thread.result.message;
        EXPECT_FALSE (thread.result.ok());
        EXPECT_NE (thread.result.failure, UnpackFailure::diskFull);
        // A file cut short would look like an unpacked one to later code, so it has to be gone,
        // not merely incomplete.
        EXPECT_FALSE (output.exists());
    }
    EXPECT_TRUE (decided) << "every unpack was through before it was asked to exit";
}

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
    // "Volumes2/x" is missing here on purpose: comparing names with the bare prefix "Volumes"
    // would bring it along, so the match has to be on the whole folder name.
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
        // True when the case starts with stale files in the staging folder, which must neither
        // reach Volumes nor outlive the call.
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
            // The damage sits in the last entry, so horn.smp has already been read when the
            // failure shows. The folder must still end up without any part of Volumes.
            ASSERT_TRUE (damageEntryData (archive, "payload horn foto"));
        }

        // Two of these files have the same paths as entries of the archive but other content, so
        // an entry unpacked over them would show.
        writeTree (folder, { { "data/groups/brass/evil.txt", "existing group file" },
                             { "InstallationLogFile.txt", "existing log" },
                             { "sounds/horn 48kHz.chunk", "parked chunk" } });
        // Taken before the leftover staging folder is planted. The comparison at the end therefore
        // demands that this folder is gone, after a failed unpack as well as after a good one.
        const auto before = snapshot (folder);
        // The name has to be the one unpackStaged uses for its staging folder; under another name
        // the stale files would stay and the final comparison would fail.
        if (c.leftoverStaging)
            writeTree (folder.getChildFile ("velMarine unpacking"), { { "Volumes/c/stale/old.smp", "stale" }, { "Volumes2/y", "stale" } });

        const auto result = unpackStaged (archive, folder);
        EXPECT_EQ (result.ok(), ! c.damaged) << result.message;

        auto expected = before;
        // insert() does not replace keys that are already there, but none of the earlier paths
        // lies in Volumes, so all of the new ones are added. For a damaged archive the expectation
        // remains the state before the call.
        if (! c.damaged)
            expected.insert (unpackedVolumes.begin(), unpackedVolumes.end());
        EXPECT_EQ (snapshot (folder), expected);
    }
}

TEST (Unpack, LinksStayInsideTheFolderTheyArePlacedWith)
{
    // Each folder of these layouts moves to a place of its own: a link that leads out of it, or that is
    // such a folder or lies above one, would lead or move elsewhere in the library once placed.
    struct Case
    {
        const char* what;
        ArchiveLayout layout;
        ZipItem link;
        // Decides both expectations: a link that is not kept must fail the whole archive, not just
        // be left out.
        bool kept;
    };

    using L = ArchiveLayout;
    // The limit depends on the layout. Volumes/c/Flute/sampler/foto with "../fotos/flute.jpg"
    // stays inside Flute but leaves sampler, and fails. In sampler/zones, "../flute.smp" climbs
    // just to sampler and is kept. The climb from sounds1 to sounds2 fails as a part and passes in
    // a plain archive, where only the destination is the limit.
    const Case cases[] = {
        { "instrument folder linked into another group", L::instrument, zipLink ("Volumes/c/Flute", "../../data/groups/brass/horns/horn in f"), false },
        { "instrument folder linked to the data folder", L::instrument, zipLink ("Volumes/c/Flute", "../../data"), false },
        { "instrument subfolder that is a link", L::instrument, zipLink ("Volumes/c/Flute/sampler", "../Oboe/sampler"), false },
        { "Volumes/c that is a link", L::instrument, zipLink ("Volumes/c", "d"), false },
        { "Volumes that is a link", L::instrument, zipLink ("Volumes", "x"), false },
        { "other case, as a case-insensitive volume sees it", L::instrument, zipLink ("volumes/C/Flute", "../../x"), false },
        { "link leaving its subfolder for a sibling", L::instrument, zipLink ("Volumes/c/Flute/sampler/foto", "../fotos/flute.jpg"), false },
        { "link within its subfolder", L::instrument, zipLink ("Volumes/c/Flute/sampler/zones/current", "../flute.smp"), true },
        { "link in Volumes beside c, staying in Volumes", L::instrument, zipLink ("Volumes/other/x", "../c"), true },
        { "link in Volumes beside c, leaving it", L::instrument, zipLink ("Volumes/other/x", "../../data"), false },
        { "part folder linked to the top", L::part, zipLink ("Volumes/c/sounds1", "../.."), false },
        { "part file linked into another part", L::part, zipLink ("Volumes/c/sounds1/a.chunk", "../sounds2/b.chunk"), false },
        { "part file linked to a sibling", L::part, zipLink ("Volumes/c/sounds1/a.chunk", "b.chunk"), true },
        { "package item linked to the top of the library", L::mainPackage, zipLink ("velMarine2Arm64/docs/up", "../.."), false },
        { "package item that is a link", L::mainPackage, zipLink ("velMarine2Arm64/docs", "Sonator_maxmsp"), false },
        { "package data folder that is a link", L::mainPackage, zipLink ("velMarine2Arm64/data", "../elsewhere"), false },
        { "package data item leading to another", L::mainPackage, zipLink ("velMarine2Arm64/data/html/g", "../graphics/g.png"), false },
        { "link inside an app bundle", L::mainPackage,
          zipLink ("velMarine2Arm64/Sonator_standalone/Sonator.app/Contents/Resources/shared", "../Frameworks"), true },
        { "the same climb in a plain archive", L::plain, zipLink ("Volumes/c/sounds1/a.chunk", "../sounds2/b.chunk"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto archive = temp.file.getChildFile ("links.zip");
        ASSERT_EQ (writeZip (archive, { zipFile ("payload.txt", "payload"), c.link }), "");

        const auto destination = temp.file.getChildFile ("dest");
        const auto result = unpackArchive (archive, destination, c.layout);
        EXPECT_EQ (result.ok(), c.kept) << result.message;
        if (c.kept)
        {
            // The targets are not in these archives, so the link is compared by its text and
            // cannot be opened. If it is missing, operator[] yields an empty string and the
            // comparison fails in the ordinary way.
            EXPECT_EQ (snapshot (destination)[c.link.name], "<link to " + c.link.bytes + ">");
        }
        else
        {
            EXPECT_EQ (result.failure, UnpackFailure::damaged);
            // Makes sure that the archive failed because of its link and not for some other
            // damage.
            EXPECT_TRUE (result.message.contains ("symbolic link")) << result.message;
            EXPECT_FALSE (destination.getChildFile (c.link.name).isSymbolicLink());
        }
    }
}

TEST (Unpack, DestinationsThatAreLinksAreRefused)
{
    // A link of the user's where the unpacked files would go: nothing is written into its target, and the link stays.
    struct Case
    {
        const char* what;
        const char* link; // below the folder
        // Chooses the call: staged cases unpack into "download", the other one takes the link
        // itself as its destination.
        bool staged;
    };

    const Case cases[] = {
        { "unpacked folder", "velMarine2", false },
        { "the folder a staged archive goes to", "download", true },
        { "staging folder", "download/velMarine unpacking", true },
        { "Volumes", "download/Volumes", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto folder = temp.file.getChildFile ("library");
        const auto target = temp.file.getChildFile ("elsewhere");
        writeTree (target, { { "mine.txt", "the user's own" } });
        folder.getChildFile ("download").createDirectory();
        const auto link = folder.getChildFile (c.link);
        // Applies to the "download" case alone, whose folder was created two lines earlier.
        // symlink() fails on a path that already exists, so the folder has to make way.
        if (link.isDirectory())
            link.deleteRecursively();
        makeLink (link, target.getFullPathName());

        const auto archive = temp.file.getChildFile ("files.zip");
        ASSERT_EQ (writeZip (archive, { zipFile ("Volumes/c/sounds1/new.chunk", "payload chunk") }), "");
        // Covers the link, its target and the archive together, so a file written into
        // "elsewhere", a replaced link or a new staging folder would all show.
        const auto before = snapshot (temp.file);

        const auto result = c.staged ? unpackStaged (archive, folder.getChildFile ("download"), ArchiveLayout::part)
                                     : unpackArchive (archive, link, ArchiveLayout::mainPackage);
        // A failure kind of its own: the archive is good, and the obstacle is a link in the user's
        // folders.
        EXPECT_EQ (result.failure, UnpackFailure::refused);
        EXPECT_TRUE (result.message.contains ("refused")) << result.message;
        EXPECT_EQ (snapshot (temp.file), before);
    }
}
