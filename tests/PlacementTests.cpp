// Placing unpacked files into the library tree: the move rule, the main package's items, an
// instrument's subfolders and a big instrument's parts joining the sounds parked beside them.
#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace vmtest;

namespace
{
// lstat looks at the item itself, so a link yields its own inode and not its target's. 0 stands
// for an item that can't be looked up.
ino_t inodeOf (const juce::File& f)
{
    struct stat info;
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

/** Runs a step that must come to an end; a step that doesn't would hang the whole run, so it ends it. */
void mustReturn (const char* what, std::function<void()> step)
{
    // The step runs on a thread of its own so that this one can watch the clock. Merely failing
    // the test wouldn't do after a time-out: the destructor of a future from std::async waits for
    // its thread and would hang as well.
    auto job = std::async (std::launch::async, std::move (step));
    if (job.wait_for (std::chrono::seconds (10)) == std::future_status::timeout)
    {
        std::fprintf (stderr, "%s did not return within 10 s\n", what);
        std::abort();
    }
}

int countOccurrences (const juce::String& text, const juce::String& word)
{
    int count = 0;
    // The search goes on one character after the last hit, so overlapping hits count: "aa" is
    // found twice in "aaa".
    for (int at = text.indexOf (word); at >= 0; at = text.indexOf (at + 1, word))
        ++count;
    return count;
}

/** An idle component working in folder, its lists holding the flute (an instrument) and the grand choir's
    first sounds part, as the placement tests ask for them. */
std::unique_ptr<MainComponent> componentPlacingIn (const TempFolder& folder, bool withFlute, bool withChoirPart)
{
    // Only the path is handed over, so the folder must outlive the work done with the component.
    // entryIndex isn't set here; a test that needs a particular value sets it itself.
    auto mc = makeIdleComponent();
    mc->workingFolder = folder.path();
    if (withFlute)
    {
        file5formats flute;
        flute.groupPath = "woodwinds/flute";
        flute.itemName = "flute";
        mc->instrumentList.push_back (flute);
    }
    if (withChoirPart)
    {
        file5formats part;
        part.groupPath = "strings/grand choir";
        part.itemName = "grand choir";
        // Type and index together name the part's unpacked folder: "sounds" and "1" give
        // "sounds1", the name the tests below either provide or miss on purpose.
        part.partType = "sounds";
        part.partIndex = "1";
        mc->bigInstrumentList.push_back (part);
    }
    return mc;
}
} // namespace

// Tries kinds of source against kinds of destination. A move needs an existing source and an
// existing parent of the destination, and what lies at the destination may be nothing, a file or
// an empty folder, but never a folder with contents.
TEST (Placement, MoveByRule)
{
    enum class Source
    {
        missing,
        file,
        folder
    };
    enum class Destination
    {
        absent,
        parentMissing,
        file,
        emptyFolder,
        fullFolder
    };

    struct Case
    {
        const char* what;
        Source source;
        Destination destination;
        // The expected return value, which also selects the checks: after a refusal the whole tree
        // must be as before, after a move the item must have changed its place.
        bool moved;
    };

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
        // Not const, because the case without a parent points it at another folder below.
        auto destination = temp.file.getChildFile ("library/item");
        temp.file.getChildFile ("unpacked").createDirectory();
        temp.file.getChildFile ("library").createDirectory();

        if (c.source == Source::file)
            writeBytes (source, "new contents");
        else if (c.source == Source::folder)
            writeTree (source, { { "inside.txt", "new inside" }, { "deeper/more.txt", "new more" } });

        switch (c.destination)
        {
            case Destination::absent:
                break;
            case Destination::parentMissing:
                // "nowhere" is never created, so the destination lacks its parent, while "library"
                // exists in every case.
                destination = temp.file.getChildFile ("nowhere/item");
                break;
            case Destination::file:
                writeBytes (destination, "old contents");
                break;
            case Destination::emptyFolder:
                destination.createDirectory();
                break;
            case Destination::fullFolder:
                // A single file is enough to make the folder count as full, and it must survive
                // the refused move.
                writeBytes (destination.getChildFile ("old.txt"), "old inside");
                break;
        }

        // All three are taken before the move, since afterwards the source can't be read any more.
        // The inode is what tells a rename from a copy with equal contents.
        const auto before = snapshot (temp.file);
        const auto sourceContents = c.source == Source::folder ? snapshot (source) : std::map<std::string, std::string> {};
        const auto sourceInode = inodeOf (source);

        EXPECT_EQ (moveByRule (source, destination), c.moved);

        if (! c.moved)
        {
            // Compares everything below the temporary folder: a refused move may neither clear the
            // destination first nor create the missing parent.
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

// Looks at a file inside the moved folder: if the folder is renamed as a whole its files keep
// their inodes, whereas copying them would give new ones.
TEST (Placement, FolderMoveKeepsTheFilesInodes)
{
    TempFolder temp;
    const auto source = temp.file.getChildFile ("velMarine2/sampler");
    writeBytes (source.getChildFile ("zones/low.smp"), "low zone");
    const auto inode = inodeOf (source.getChildFile ("zones/low.smp"));
    // inodeOf returns 0 for a missing file, so without this check two missing files would compare
    // as equal below.
    ASSERT_NE (inode, (ino_t) 0);

    const auto destination = temp.file.getChildFile ("data/sampler");
    // Creates data but not data/sampler: the move needs the parent and is to bring the folder
    // itself.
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

        // A copy, because each case removes its own items and the shared list must stay complete
        // for the next one.
        auto package = mainPackageFiles;
        for (const auto& item : c.leftOut)
            package.erase (item);
        // The package lies one folder deeper than velMarine2, as the archive brings its own top
        // folder; the items are expected at the top of the working folder without either of them.
        writeTree (temp.file.getChildFile ("velMarine2/velMarine2Arm64"), package);
        writeTree (temp.file, c.before);

        placeMainPackage (mc->workingFolder);

        auto expected = package;
        // insert leaves keys that exist already alone, so this is the package plus the files that
        // were there before. In the update case old.chunk must still be in data beside the newly
        // placed files.
        expected.insert (c.before.begin(), c.before.end());
        auto placed = filesBelow (temp.file);
        // What remains below velMarine2 is taken out here and checked on its own at the end, where
        // no file may be left; empty folders don't count as files.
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
    // Makes the entry added above the current one, which is the one instrumentPlacement is meant
    // to describe.
    mc->entryIndex = 0;

    const std::map<std::string, std::string> subfolders = {
        { "fotos/horn.jpg", "foto" },
        { "graphics/panel.png", "panel" },
        { "html/horn.htm", "html" },
        { "mp3/demo.mp3", "mp3" },
        { "arranger/horn.arr", "arr" },
        { "ps/horn.ps", "ps" },
        { "sampler/zones/low.smp", "low zone" },
        { "sampler/horn.smp", "sampler" },
    };
    // The last folder has the entry's itemName, and the group folder below data/groups comes from
    // its groupPath. The two happen to end alike here.
    const auto unpacked = temp.file.getChildFile ("Volumes/c/horn in f");
    writeTree (unpacked, subfolders);
    // A subfolder that isn't among the instrument's known ones. It must stay where it was
    // unpacked, so it is written apart from the expected files.
    writeTree (unpacked, { { "unused/stray.txt", "stray" } });
    // Sounds parked at the top of the working folder, which must return to the group together with
    // the new subfolders.
    writeTree (temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" } });

    const auto group = temp.file.getChildFile ("data/groups/brass/horns/horn in f");
    // The group must exist beforehand, since a move without a parent folder at the destination is
    // refused.
    ASSERT_TRUE (group.createDirectory());

    placeInstrument (instrumentPlacement (mc.get()), mc->installationLog);

    auto expected = subfolders;
    expected["sounds/horn 48kHz.chunk"] = "old chunk";
    EXPECT_EQ (filesBelow (group), expected);
    EXPECT_FALSE (temp.file.getChildFile ("sounds").exists());
    EXPECT_TRUE (unpacked.getChildFile ("unused/stray.txt").existsAsFile());
}

// Covers two moves that can't succeed however often they are tried: nothing to move, and nowhere
// to move it. The method must give up after a few attempts and leave the unpacked files alone.
TEST (Placement, MovetoInstrumentFolderEndsWhenTheMoveCannotHappen)
{
    struct Case
    {
        const char* what;
        bool sourcePresent;
        bool groupPresent;
    };

    const Case cases[] = {
        { "subfolder missing from the archive", false, true },
        { "group folder missing, so the move is refused", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto mc = componentPlacingIn (temp, true, false);
        // The number of attempts is read back from the log, so it has to be open before the move
        // is tried.
        openInstallationLog (mc.get());

        if (c.sourcePresent)
            writeTree (temp.file, { { "Volumes/c/flute/fotos/flute.jpg", "foto" } });
        if (c.groupPresent)
            temp.file.getChildFile ("data/groups/woodwinds/flute").createDirectory();
        // Only Volumes is compared, because the log in the working folder grows during the call.
        const auto before = snapshot (temp.file.getChildFile ("Volumes"));

        mustReturn ("movetoInstrumentFolder", [&]
                    {
                        movetoInstrumentFolder (instrumentPlacement (mc.get()), mc->installationLog, "fotos");
                    });

        const auto log = readLog (temp.file);
        // The line break in front counts just the entries at the start of a line, not a mention of
        // the same words inside another message.
        const auto attempts = countOccurrences (log, "\nmovetoInstrumentFolder flute/fotos");
        // At least one attempt must be on record, and the upper bound shows that repeating ends.
        // The exact number is left open.
        EXPECT_GE (attempts, 1) << log;
        EXPECT_LE (attempts, 5) << log;
        EXPECT_FALSE (temp.file.getChildFile ("data/groups/woodwinds/flute/fotos").exists());
        EXPECT_EQ (snapshot (temp.file.getChildFile ("Volumes")), before);
    }
}

// The parked sounds and sampler folders must reach the group whether or not the unpacked part has
// the expected name. A matching part is merged into the sounds and wins where both have a file of
// the same name.
TEST (Placement, BigInstrumentPartJoinsTheParkedFolders)
{
    struct Case
    {
        const char* what;
        const char* partFolder; // below download/Volumes/c
        std::map<std::string, std::string> expectedGroup;
    };

    // For "sounds1" same.chunk ends as "new same" and old.chunk stays. For "sounds2" the entry
    // asks for index 1, so nothing of the part may arrive and same.chunk remains "old same".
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
        auto mc = componentPlacingIn (temp, false, true);

        writeTree (temp.file, { { "sounds/old.chunk", "old" }, { "sounds/same.chunk", "old same" }, { "sampler/choir.smp", "sampler" } });
        const auto partFolder = temp.file.getChildFile ("download/Volumes/c").getChildFile (c.partFolder);
        // A hidden file and a nested one are included because a merge that lists only plain
        // visible files would lose them.
        writeTree (partFolder, { { "new.chunk", "new" }, { "same.chunk", "new same" }, { ".hidden", "hidden" }, { "sub/deep.chunk", "deep" } });
        const auto group = temp.file.getChildFile ("data/groups/strings/grand choir");
        // The group already has an empty sounds folder, so the parked one meets an existing
        // destination, not a free name.
        ASSERT_TRUE (group.getChildFile ("sounds").createDirectory());

        // The two steps run in this order, and only their joint result is checked: the part and
        // the parked folders must both have arrived and the parked ones must be gone from the top.
        placeBigInstrumentPart (partPlacement (mc.get()));
        movetoAllFiles (partPlacement (mc.get()));

        EXPECT_EQ (filesBelow (group), c.expectedGroup);
        EXPECT_FALSE (temp.file.getChildFile ("sounds").exists());
        EXPECT_FALSE (temp.file.getChildFile ("sampler").exists());
    }
}

namespace
{
// The target may be missing, which gives a dangling link, but the link's own name must be free, as
// symlink fails on an existing one. Callers therefore delete what is there first. A failed
// assertion returns from this helper only.
void makeLink (const juce::File& link, const juce::File& target)
{
    link.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}
} // namespace

TEST (Placement, MoveByRuleNeverGoesThroughALink)
{
    // <temp>/elsewhere stands for anything a link of the user's could lead to.
    struct Case
    {
        const char* what;
        // Runs after the plain layout of source and library folder has been made, and changes just
        // what its case needs.
        std::function<void (const juce::File& source, const juce::File& destination, const juce::File& elsewhere)> prepare;
        bool moved;
    };

    const Case cases[] = {
        { "destination is a link to an empty folder",
          [] (const juce::File&, const juce::File& destination, const juce::File& elsewhere)
          {
              // A real empty folder at the destination would be replaced; a link to one must not
              // be, although it looks the same to a check that follows links.
              elsewhere.getChildFile ("empty").createDirectory();
              makeLink (destination, elsewhere.getChildFile ("empty"));
          },
          false },
        { "destination is a link to a file",
          [] (const juce::File&, const juce::File& destination, const juce::File& elsewhere)
          {
              makeLink (destination, elsewhere.getChildFile ("mine.txt"));
          },
          false },
        { "destination is a dangling link",
          [] (const juce::File&, const juce::File& destination, const juce::File& elsewhere)
          {
              // A check that follows the link finds nothing at the destination, yet the name is
              // taken, and renaming onto it would destroy the link.
              makeLink (destination, elsewhere.getChildFile ("gone"));
          },
          false },
        { "destination's folder is a link",
          [] (const juce::File&, const juce::File& destination, const juce::File& elsewhere)
          {
              // The real library folder has to go first to free its name. Afterwards the
              // destination's parent exists only by way of the link.
              destination.getParentDirectory().deleteRecursively();
              makeLink (destination.getParentDirectory(), elsewhere);
          },
          false },
        { "source's folder is a link",
          [] (const juce::File& source, const juce::File&, const juce::File& elsewhere)
          {
              // The item is written into the folder the link leads to, so the source path does
              // resolve to a file. The refusal must come from the link on the way and not from a
              // missing source.
              source.getParentDirectory().deleteRecursively();
              writeBytes (elsewhere.getChildFile ("item"), "the user's item");
              makeLink (source.getParentDirectory(), elsewhere);
          },
          false },
        { "source is a link: the link itself moves",
          [] (const juce::File& source, const juce::File&, const juce::File& elsewhere)
          {
              // Replaces the file by a link to a whole folder. Moving it must rename the link and
              // leave that folder with its contents where it is.
              source.deleteFile();
              makeLink (source, elsewhere);
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto elsewhere = temp.file.getChildFile ("elsewhere");
        writeBytes (elsewhere.getChildFile ("mine.txt"), "the user's own");
        const auto source = temp.file.getChildFile ("unpacked/item");
        const auto destination = temp.file.getChildFile ("library/item");
        writeBytes (source, "new contents");
        temp.file.getChildFile ("library").createDirectory();
        c.prepare (source, destination, elsewhere);
        // Both snapshots are taken after the preparation, because some cases write into elsewhere
        // themselves.
        const auto before = snapshot (temp.file);
        const auto elsewhereBefore = snapshot (elsewhere);

        EXPECT_EQ (moveByRule (source, destination), c.moved);

        EXPECT_EQ (snapshot (elsewhere), elsewhereBefore);
        if (! c.moved)
        {
            EXPECT_EQ (snapshot (temp.file), before);
        }
        else
        {
            // The destination must be a link again; a folder or file there would mean that the
            // target's contents had been moved or copied.
            EXPECT_TRUE (destination.isSymbolicLink());
            EXPECT_FALSE (source.isSymbolicLink());
        }
    }
}

TEST (Placement, LinkedUnpackedFoldersMoveNothing)
{
    // An unpacked folder that is a link (whoever made it) would move what it leads to: the horn's
    // folders, or the library's data.
    struct Case
    {
        const char* what;
        const char* link; // below the working folder
        const char* target;
        bool part;
    };

    // The links cover the unpacked folder, its parent, the group and the part's destination. The
    // second case works because data/html holds a folder "flute" with a known subfolder:
    // Volumes/c/flute/mp3 then leads to data/html/flute/mp3, which must not be moved.
    const Case cases[] = {
        { "instrument folder linked to another group", "Volumes/c/flute", "data/groups/brass/horns/horn in f", false },
        { "Volumes/c linked to the library's html", "Volumes/c", "data/html", false },
        { "instrument's group linked into another group", "data/groups/woodwinds/flute", "data/groups/brass/horns/horn in f", false },
        { "part folder linked to the violins' sounds", "download/Volumes/c/sounds1", "data/groups/strings/violins/sounds", true },
        { "part's destination linked to the violins' sounds", "data/groups/strings/grand choir/sounds", "data/groups/strings/violins/sounds",
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        // Both entries are present in every case; the part flag decides which placement runs.
        auto mc = componentPlacingIn (temp, true, true);
        mc->entryIndex = 0;

        writeTree (temp.file, { { "data/groups/brass/horns/horn in f/sampler/horn.smp", "horn sampler" },
                                { "data/groups/brass/horns/horn in f/fotos/horn.jpg", "horn foto" },
                                { "data/groups/strings/violins/sounds/violin.chunk", "violin chunk" },
                                { "data/html/flute/mp3/flute.htm", "library html" },
                                { "Volumes/c/flute/fotos/flute.jpg", "flute foto" },
                                { "Volumes/c/flute/mp3/flute.mp3", "flute mp3" },
                                { "download/Volumes/c/sounds1/choir.chunk", "choir chunk" } });
        // the group folders the jobs create before placing
        temp.file.getChildFile ("data/groups/strings/grand choir/sounds").createDirectory();
        temp.file.getChildFile ("data/groups/woodwinds/flute").createDirectory();
        // The name is freed first, because the files written above already created most of these
        // folders. For Volumes/c this removes everything unpacked below it, so the link is the
        // only way left to a flute folder.
        temp.file.getChildFile (c.link).deleteRecursively();
        makeLink (temp.file.getChildFile (c.link), temp.file.getChildFile (c.target));
        // Taken with the link in place, and compared over the whole working folder: neither the
        // link's target nor the files waiting to be placed may change.
        const auto before = snapshot (temp.file);

        if (c.part)
        {
            // The same two steps in the same order as for an ordinary part; neither may follow the
            // link.
            placeBigInstrumentPart (partPlacement (mc.get()));
            movetoAllFiles (partPlacement (mc.get()));
        }
        else
        {
            placeInstrument (instrumentPlacement (mc.get()), mc->installationLog);
        }

        EXPECT_EQ (snapshot (temp.file), before);
    }
}

// Links at names the run uses are renamed, and neither followed nor deleted, while real folders
// and foreign names stay. The snapshot of elsewhere proves that nothing behind the links was
// touched.
TEST (Placement, UsersLinksAtTheRunsNamesAreSetAside)
{
    TempFolder temp;
    auto mc = makeIdleComponent();
    const auto working = temp.file.getChildFile ("library");
    mc->workingFolder = working.getFullPathName();
    const auto elsewhere = temp.file.getChildFile ("elsewhere");
    writeTree (elsewhere, { { "downloads/mine.txt", "the user's downloads" }, { "program/mine.txt", "the user's program" } });

    // A real folder at a name the run uses is no link and must stay, as it holds the parked sounds
    // of an interrupted run.
    writeTree (working, { { "sounds/parked.chunk", "a parked folder of an interrupted run" }, { "my notes.txt", "notes" } });
    makeLink (working.getChildFile ("download"), elsewhere.getChildFile ("downloads"));
    makeLink (working.getChildFile ("velMarine2"), elsewhere.getChildFile ("program"));
    makeLink (working.getChildFile ("all_instruments.txt"), elsewhere.getChildFile ("program/mine.txt"));
    makeLink (working.getChildFile ("download (a link velMarineInstaller set aside)"), elsewhere); // an earlier run's
    makeLink (working.getChildFile ("my link"), elsewhere);                                        // a name the installer doesn't use
    const auto elsewhereBefore = snapshot (elsewhere);

    ASSERT_TRUE (setAsideUsersLinks (mc.get()));

    EXPECT_EQ (snapshot (elsewhere), elsewhereBefore);
    // Writes a link the way snapshot does: as the path it leads to, without going into its
    // contents.
    auto link = [&elsewhere] (const char* relative)
    {
        return "<link to " + elsewhere.getChildFile (relative).getFullPathName().toStdString() + ">";
    };
    // The plain set-aside name is already taken for "download", so the new link gets " 2" added.
    // The two lead to different places, which shows that the older one wasn't overwritten.
    const std::map<std::string, std::string> expected = {
        { "sounds", "<folder>" },
        { "sounds/parked.chunk", "a parked folder of an interrupted run" },
        { "my notes.txt", "notes" },
        { "download (a link velMarineInstaller set aside)", "<link to " + elsewhere.getFullPathName().toStdString() + ">" },
        { "download (a link velMarineInstaller set aside) 2", link ("downloads") },
        { "velMarine2 (a link velMarineInstaller set aside)", link ("program") },
        { "all_instruments.txt (a link velMarineInstaller set aside)", link ("program/mine.txt") },
        { "my link", "<link to " + elsewhere.getFullPathName().toStdString() + ">" },
    };
    EXPECT_EQ (snapshot (working), expected);
}

// Rebuilding a group takes three steps: the group goes aside, the release's files are placed, the
// kept files come back. The test cuts the first run short at different points, runs all steps
// again, and expects the same result as without a kill.
TEST (Placement, ARebuiltGroupKeepsWhatIsntTheReleasesWhereverARunIsKilled)
{
    const juce::String groupPath = "brass/horns/horn in f";
    // Holds one file for each rule: horn.nki and horn.jpg are replaced by the release, old.htm
    // depends on the kind of run, and the rest belongs to the user, partly inside folders the
    // release also fills.
    const std::map<std::string, std::string> before { { "sampler/horn.nki", "damaged horn" },
                                                      { "sampler/my patch.nki", "mine" },
                                                      { "fotos/horn.jpg", "old jpg" },
                                                      { "html/old.htm", "a page the next release drops" },
                                                      { "my notes.txt", "notes" },
                                                      { "my folder/take.wav", "take" } };
    const std::map<std::string, std::string> release { { "sampler/horn.nki", "horn" }, { "fotos/horn.jpg", "jpg" } };

    // An update between releases whose contents are known: the installed one placed the page and a file where the
    // user has since put a link, the next one places neither.
    const auto contentsOf = [&] (std::initializer_list<const char*> paths)
    {
        // Only the paths matter here, so every entry gets a default value. The keys start at the
        // library's root, not at the group.
        LibraryContents contents;
        for (const auto* path : paths)
            contents.files["data/groups/" + groupPath + "/" + path] = {};
        return contents;
    };
    const auto installed = contentsOf ({ "sampler/horn.nki", "fotos/horn.jpg", "html/old.htm", "fotos/gone.jpg" });
    const auto next = contentsOf ({ "sampler/horn.nki", "fotos/horn.jpg" });

    // The values double as positions in the loop below, so their order is the order in which a run
    // does the steps.
    enum Step
    {
        keep,
        place,
        bringBack
    };
    struct Kill
    {
        const char* what;
        int stepsDone;        // steps of the first run before the kill
        bool halfBroughtBack; // the kill came while the kept files were going back
    };
    // stepsDone 1 means that only the group went aside, and 2 that the new files are placed as
    // well. The last case also has 2 and then moves one kept file back by hand.
    const Kill kills[] = { { "no kill", 3, false }, { "after the group went aside", 1, false }, { "after the new files were placed", 2, false }, { "while the kept files went back", 2, true } };
    for (const bool update : { false, true })
        for (const auto& kill : kills)
        {
            SCOPED_TRACE (juce::String (update ? "update: " : "repair: ") + kill.what);
            // A repair has no two releases to compare, so nothing counts as dropped and old.htm
            // stays. For an update the pointers lead to the two contents above, which live until
            // the test ends.
            const ReleaseChange change = update ? ReleaseChange { &installed, &next } : ReleaseChange {};
            TempFolder temp;
            const auto working = temp.file.getFullPathName();
            const juce::File group (workingLayout::groupFolder (working, groupPath));
            writeTree (group, before);
            const auto elsewhere = temp.file.getChildFile ("elsewhere.jpg");
            writeBytes (elsewhere, "the user's photo");
            ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), group.getChildFile ("fotos/gone.jpg").getFullPathName().toRawUTF8()), 0);
            auto after = release;
            // emplace doesn't replace an existing key, so horn.nki stays "horn" and isn't turned
            // back into "damaged horn", while my patch.nki is added.
            for (const auto& [path, bytes] : before)
                after.emplace (path, bytes); // the release's own files are replaced, every other file stays...
            if (update)
                after.erase ("html/old.htm");                                                        // ...but a file the update's release dropped
            after["fotos/gone.jpg"] = "<link to " + elsewhere.getFullPathName().toStdString() + ">"; // a link is never deleted

            // Always begins with the first step. A continued run therefore sets the group aside a
            // second time, with kept files of the first run already lying there, and must not lose
            // either set.
            const auto run = [&] (int steps)
            {
                for (int step = 0; step < steps; ++step)
                    if (step == keep)
                        EXPECT_TRUE (keepGroupAside (working, groupPath).wasOk());
                    else if (step == place)
                        writeTree (group, release);
                    else
                        EXPECT_TRUE (bringKeptFilesBack (working, groupPath, change).wasOk());
            };
            run (kill.stepsDone);
            if (kill.halfBroughtBack)
            {
                // Plays a kill in the middle of bringing back: my notes.txt is already in the
                // group again while the other files still lie in the kept folder.
                ASSERT_EQ (std::rename (keptGroupFolder (working, groupPath).getChildFile ("my notes.txt").getFullPathName().toRawUTF8(),
                                        group.getChildFile ("my notes.txt").getFullPathName().toRawUTF8()),
                           0);
            }
            if (kill.stepsDone < 3)
                run (3); // the continued run rebuilds the same group
            EXPECT_EQ (filesBelow (group), after);
            // In an update old.htm was the only file in html, so the folder must be gone; in a
            // repair it must still be there.
            EXPECT_EQ (group.getChildFile ("html").exists(), ! update); // a folder only the dropped file filled goes with it
            // The closing sweep must succeed although nothing is left to bring back, and the
            // folder for kept files must not remain.
            EXPECT_TRUE (bringAllKeptFilesBack (working, change).wasOk());
            EXPECT_FALSE (juce::File (working + workingLayout::keptFiles).exists());
        }

    // A kill before the group's kept files came back: the end of the continued run sorts them by the same rule.
    TempFolder killed;
    const auto killedWorking = killed.file.getFullPathName();
    writeTree (juce::File (workingLayout::groupFolder (killedWorking, groupPath)), before);
    ASSERT_TRUE (keepGroupAside (killedWorking, groupPath).wasOk());
    EXPECT_TRUE (bringAllKeptFilesBack (killedWorking, { &installed, &next }).wasOk());
    // No release files were placed here, so even the damaged horn.nki returns, as nothing has
    // taken its name. Only old.htm, which the next release drops, is left out.
    auto allBack = before;
    allBack.erase ("html/old.htm");
    EXPECT_EQ (filesBelow (juce::File (workingLayout::groupFolder (killedWorking, groupPath))), allBack);

    // A kept file meeting a folder of the release stays kept, and says so; nothing is lost.
    TempFolder temp;
    const auto working = temp.file.getFullPathName();
    const juce::File group (workingLayout::groupFolder (working, groupPath));
    // The user has a file named html where the release below brings a folder of that name, so the
    // kept file can't go back to its place.
    writeTree (group, { { "html", "a file of the user's" } });
    ASSERT_TRUE (keepGroupAside (working, groupPath).wasOk());
    writeTree (group, { { "html/index.htm", "page" } });
    // Called without a release change, like a repair. Both this call and the sweep over all groups
    // must report the failure and not delete one side to make room.
    EXPECT_TRUE (bringKeptFilesBack (working, groupPath).failed());
    EXPECT_TRUE (bringAllKeptFilesBack (working).failed());
    EXPECT_EQ (filesBelow (temp.file), (std::map<std::string, std::string> { { "data/groups/brass/horns/horn in f/html/index.htm", "page" },
                                                                             { "velMarine kept files/brass/horns/horn in f/html",
                                                                               "a file of the user's" } }));

    // A link of the user's where the group or its kept folder lies is gone through by neither step.
    TempFolder linked;
    const auto linkedWorking = linked.file.getFullPathName();
    writeTree (linked.file, { { "elsewhere/precious.txt", "precious" } });
    // Only the folders above the group are real; the group's own name is then taken by a link to
    // the user's folder.
    ASSERT_TRUE (juce::File (linkedWorking + "/data/groups/brass/horns").createDirectory());
    ASSERT_EQ (::symlink ((linkedWorking + "/elsewhere").toRawUTF8(), (linkedWorking + "/data/groups/brass/horns/horn in f").toRawUTF8()), 0);
    // Setting aside must be refused: following the link would carry off the user's files.
    EXPECT_TRUE (keepGroupAside (linkedWorking, groupPath).failed());
    EXPECT_EQ (juce::File (linkedWorking + "/elsewhere/precious.txt").loadFileAsString(), "precious");
}
