// The background thread's archive jobs, run end to end on small fixtures: the main package, an
// instrument and a big instrument's part, each good, damaged or missing.
#include "TestSupport.h"
#include "ZipFixtures.h"

#include <unistd.h>
#include <utility>

using namespace vmtest;

namespace
{
// Joins prefix and path as plain strings, so the prefix has to bring its own slash:
// "velMarine2Arm64/" and "docs/manual.pdf" give "velMarine2Arm64/docs/manual.pdf".
std::map<std::string, std::string> withPrefix (const std::string& prefix, const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::string> result;
    for (const auto& [path, bytes] : files)
        result[prefix + path] = bytes;
    return result;
}

// Takes the entries over in the map's order, which is sorted by path whatever the initializer
// says. In the choir part new.chunk therefore comes before same.chunk, so damage to same.chunk is
// met after a good entry.
std::vector<ZipItem> zipItemsOf (const std::map<std::string, std::string>& files)
{
    std::vector<ZipItem> items;
    for (const auto& [path, bytes] : files)
        items.push_back (zipFile (path, bytes));
    return items;
}

/** A component whose background thread runs one job at a time in a fresh working folder. */
struct JobBench
{
    // The member initializers have already made the folder and the component when this body runs.
    // The thread gets a plain pointer back to the component that holds it, which has to be set
    // before run starts a job.
    JobBench()
    {
        mc->workingFolder = temp.path();
        mc->unzipThread = std::make_unique<unzipInBackground>();
        mc->unzipThread->installer = mc.get();
    }

    // Waits before mc and temp are destroyed, so that no job still works on the component or the
    // folder while they go. EXPECT is used because googletest's ASSERT macros return from the
    // function, which doesn't compile in a destructor.
    ~JobBench() { EXPECT_TRUE (mc->unzipThread->waitForThreadToExit (10000)); }

    /** Starts the job of the phase as the driver does and waits for its end; true when stepFinished came. */
    bool run (int phase)
    {
        mc->installPhase = (InstallPhase) phase; // the job's messages name the item as the phase does
        // Whatever is neither the main package nor an instrument falls through to placePart, so a
        // phase that stands for no archive job would run the part job too. The tests pass
        // mainPackageUnpacking, instrumentDownloads or bigInstrumentDownloads.
        startBackgroundJob (mc.get(), phase == mainPackageUnpacking  ? JobKind::placeMainPackage
                                      : phase == instrumentDownloads ? JobKind::placeInstrument
                                                                     : JobKind::placePart);
        const bool finished = pumpUntil ([this]
                                         {
                                             return mc->stepFinished.load();
                                         },
                                         10000);
        // stepFinished can be seen while the thread is still on its way out. Waiting for the
        // thread as well lets the caller read jobOutcome and the folder with no job running beside
        // it.
        EXPECT_TRUE (mc->unzipThread->waitForThreadToExit (5000));
        return finished;
    }

    // Asks for the text repeatedly instead of once, since the label may get it only after the job
    // has ended. A part of the label's text is enough for a match.
    bool shows (const juce::String& text)
    {
        return pumpUntil ([&]
                          {
                              return mc->stepLabel1.getText().contains (text);
                          },
                          2000);
    }

    juce::File file (const juce::String& relative) const { return temp.file.getChildFile (relative); }

    // Declared before mc, so it is made first and destroyed last: the component never outlives its
    // working folder.
    TempFolder temp;
    std::unique_ptr<MainComponent> mc = makeIdleComponent();
};

// The group path is the place below data/groups where the files must arrive; the item name is the
// folder below Volumes/c that the archive brings them in.
file5formats hornEntry()
{
    file5formats entry;
    entry.groupPath = "brass/horns/horn in f";
    entry.itemName = "horn in f";
    return entry;
}

// Type and index together name the part's folder in the archive, "sounds" and "1" giving sounds1.
// In the group the files go to "sounds", without the index.
file5formats choirPart()
{
    file5formats part;
    part.groupPath = "strings/grand choir";
    part.itemName = "grand choir";
    part.partType = "sounds";
    part.partIndex = "1";
    return part;
}

// The stray file lies in a subfolder that isn't one of an instrument's own; the tests expect it
// not to reach the group. The payloads differ, so a test can pick the entry to damage by its
// bytes.
const std::map<std::string, std::string> hornArchiveFiles = {
    { "Volumes/c/horn in f/sampler/horn.smp", "payload horn sampler" },
    { "Volumes/c/horn in f/fotos/horn.jpg", "payload horn foto" },
    { "Volumes/c/horn in f/unused/stray.txt", "payload stray" },
};

// new.chunk has no counterpart among the parked sounds, while same.chunk meets a parked file of
// the same name and has to replace it.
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

    ASSERT_TRUE (bench.run (mainPackageUnpacking));

    EXPECT_EQ (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    // The whole working folder is compared, so neither the wrapping folder velMarine2Arm64 nor the
    // package may still hold a file there.
    EXPECT_EQ (filesBelow (bench.temp.file), mainPackageFiles);
    EXPECT_FALSE (package.exists());
    EXPECT_FALSE (bench.file ("velMarine2").exists());
}

TEST (UnpackJob, DamagedMainPackagePlacesNothing)
{
    JobBench bench;
    const auto package = bench.file ("velMarine2Arm64FromV1.20.zip");
    ASSERT_EQ (writeZip (package, zipItemsOf (withPrefix ("velMarine2Arm64/", mainPackageFiles))), "");
    // The damage is done after the archive is written, so the recorded checksum still belongs to
    // the old bytes and the entry no longer matches it.
    ASSERT_TRUE (damageEntryData (package, mainPackageFiles.at ("docs/manual.pdf")));

    ASSERT_TRUE (bench.run (mainPackageUnpacking));

    EXPECT_NE (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    // Compared with folders included: not even an empty folder may stay behind. The package itself
    // is gone too, so a damaged package is deleted just like a good one.
    EXPECT_EQ (snapshot (bench.temp.file), (std::map<std::string, std::string> {}));
    EXPECT_TRUE (bench.shows ("The program package of velMarine (velMarine2Arm64FromV1.20.zip) could not be unpacked")) << bench.mc->stepLabel1.getText();
}

TEST (UnpackJob, InstrumentIsPlacedInItsGroup)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->turn.target = bench.file ("horn in f.zip");
    ASSERT_EQ (writeZip (bench.mc->turn.target, zipItemsOf (hornArchiveFiles)), "");
    // Sounds parked at the top of the working folder before the job. They aren't in the archive,
    // but the job has to bring them into the group together with the archive's files.
    writeTree (bench.temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" } });

    ASSERT_TRUE (bench.run (instrumentDownloads));

    EXPECT_EQ (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    // Two files from the archive and the parked chunk. The stray file is left out on purpose, and
    // since whole maps are compared its arrival would fail the test.
    const std::map<std::string, std::string> expectedGroup = {
        { "sampler/horn.smp", "payload horn sampler" },
        { "fotos/horn.jpg", "payload horn foto" },
        { "sounds/horn 48kHz.chunk", "old chunk" },
    };
    EXPECT_EQ (filesBelow (bench.file ("data/groups/brass/horns/horn in f")), expectedGroup);
    EXPECT_FALSE (bench.file ("Volumes").exists());
    EXPECT_FALSE (bench.file ("sounds").exists());
    EXPECT_TRUE (bench.mc->turn.target.existsAsFile()); // the driver deletes the archive
}

// The system's own first line for a folder that can't be made, then how the user frees the way.
TEST (UnpackJob, GroupFolderThatCantBeCreatedStopsWithTheSystemsFirstLine)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->turn.target = bench.file ("horn in f.zip");
    ASSERT_EQ (writeZip (bench.mc->turn.target, zipItemsOf (hornArchiveFiles)), "");
    // "data/groups/brass" is a file here, so no folder can be made below it and creating
    // "brass/horns/horn in f" has to fail, although the archive is good.
    writeTree (bench.temp.file, { { "data/groups/brass", "a file where the family's folder goes" } });

    ASSERT_TRUE (bench.run (instrumentDownloads));

    // The other failure tests accept whatever isn't done; this one asks for stop itself, because
    // the message checked below comes with that outcome.
    EXPECT_EQ (bench.mc->jobOutcome.kind, JobOutcome::Kind::stop);
    const auto lines = juce::StringArray::fromLines (bench.mc->jobOutcome.message);
    // The check ends the test when the second line is absent, as the lines are read by index
    // below.
    ASSERT_GE (lines.size(), 2) << bench.mc->jobOutcome.message;
    EXPECT_EQ (lines[0], "Error: couldn't create directory " + bench.file ("data/groups/brass/horns/horn in f").getFullPathName());
    EXPECT_TRUE (lines[1].contains ("Locked")) << lines[1];
}

TEST (UnpackJob, DamagedInstrumentArchiveLeavesTheParkedSounds)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->turn.target = bench.file ("horn in f.zip");
    ASSERT_EQ (writeZip (bench.mc->turn.target, zipItemsOf (hornArchiveFiles)), "");
    ASSERT_TRUE (damageEntryData (bench.mc->turn.target, "payload horn foto"));
    writeTree (bench.temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" } });

    ASSERT_TRUE (bench.run (instrumentDownloads));

    EXPECT_NE (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    // The group folder itself must not exist, not just be empty: the archive has to prove good
    // before anything is made in the library.
    EXPECT_FALSE (bench.file ("data/groups/brass/horns/horn in f").exists());
    EXPECT_EQ (bench.file ("sounds/horn 48kHz.chunk").loadFileAsString(), "old chunk");
    EXPECT_FALSE (bench.file ("Volumes").exists());
    EXPECT_TRUE (bench.shows ("horn in f could not be unpacked")) << bench.mc->stepLabel1.getText();
}

TEST (UnpackJob, DamagedInstrumentArchiveWithEntriesOutsideVolumesChangesNothing)
{
    JobBench bench;
    bench.mc->instrumentList.push_back (hornEntry());
    bench.mc->turn.target = bench.file ("horn in f.zip");
    // The items are listed by hand to fix their order. The damaged foto is last, so the entries
    // before it, among them two outside Volumes, are read in good state before the failure shows.
    ASSERT_EQ (writeZip (bench.mc->turn.target,
                         { zipFile ("Volumes/c/horn in f/sampler/horn.smp", "payload horn sampler"),
                           zipFile ("data/groups/brass/evil.txt", "payload evil"), zipFile ("InstallationLogFile.txt", "payload log"),
                           zipFile ("Volumes/c/horn in f/fotos/horn.jpg", "payload horn foto") }),
               "");
    ASSERT_TRUE (damageEntryData (bench.mc->turn.target, "payload horn foto"));
    // Two of these files have the same paths as entries in the archive but other contents, so an
    // entry unpacked straight over them would show in the comparison.
    writeTree (bench.temp.file, { { "sounds/horn 48kHz.chunk", "old chunk" },
                                  { "data/groups/brass/evil.txt", "existing group file" },
                                  { "InstallationLogFile.txt", "existing log" } });
    // Taken after the archive is written and damaged, so the archive counts as well: the failed
    // job has to leave it in place with the same bytes.
    const auto before = snapshot (bench.temp.file);

    ASSERT_TRUE (bench.run (instrumentDownloads));

    EXPECT_NE (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    EXPECT_EQ (snapshot (bench.temp.file), before); // the parked sounds among it, still parked
}

TEST (UnpackJob, BigInstrumentPartJoinsTheParkedSounds)
{
    JobBench bench;
    bench.mc->bigInstrumentList.push_back (choirPart());
    ASSERT_EQ (writeZip (bench.file ("download/files.zip"), zipItemsOf (choirPartFiles)), "");
    // Both parked folders have to move, though the part brings files for sounds alone. same.chunk
    // is there with old contents to show which side wins.
    writeTree (bench.temp.file, { { "sounds/old.chunk", "old" }, { "sounds/same.chunk", "old same" }, { "sampler/choir.smp", "sampler" } });

    ASSERT_TRUE (bench.run (bigInstrumentDownloads));

    EXPECT_EQ (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    // The union of parked files and part. For same.chunk the part's bytes win over "old same";
    // old.chunk stays because the part has nothing of that name.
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

    ASSERT_TRUE (bench.run (bigInstrumentDownloads));

    EXPECT_NE (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    EXPECT_FALSE (bench.file ("data/groups/strings/grand choir/sounds").exists());
    EXPECT_FALSE (bench.file ("download/Volumes").exists());
    // The parked files are read one by one at their old places, since the whole folder also holds
    // the archive, which this test says nothing about.
    for (const auto& [path, bytes] : parked)
        EXPECT_EQ (bench.file (path).loadFileAsString().toStdString(), bytes) << path;
    EXPECT_TRUE (bench.shows ("The part sounds1 of grand choir could not be unpacked")) << bench.mc->stepLabel1.getText(); // the part, not its file
}

TEST (UnpackJob, MissingArchiveEndsTheJob)
{
    // The pair type is written out for the first element alone; the list's type is taken from it
    // and the second one converts. The instrument job isn't covered here.
    for (const auto& [phase, archive] : { std::pair<int, const char*> { mainPackageUnpacking, "velMarine2Arm64FromV1.20.zip" }, { bigInstrumentDownloads, "download/files.zip" } })
    {
        SCOPED_TRACE (phase);
        JobBench bench;
        bench.mc->bigInstrumentList.push_back (choirPart());
        writeTree (bench.temp.file, { { "sounds/old.chunk", "old" } });

        ASSERT_TRUE (bench.run (phase));

        EXPECT_NE (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
        EXPECT_TRUE (bench.shows ("couldn't find " + bench.file (archive).getFullPathName())) << bench.mc->stepLabel1.getText();
        // The parked chunk must stay at the top: without an archive the job may not begin moving
        // the parked folders.
        EXPECT_EQ (filesBelow (bench.temp.file), (std::map<std::string, std::string> { { "sounds/old.chunk", "old" } }));
    }
}

namespace
{
// The target is stored as given and needn't exist; a relative one counts from the link's own
// folder. A failed ASSERT leaves this helper but not the calling test, which goes on marked as
// failed.
void makeLink (const juce::File& link, const juce::String& target)
{
    link.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

/** A library with a horn of seven folders, the program's data folders, and the violins' sounds. */
const std::map<std::string, std::string> libraryBeside = {
    { "data/groups/brass/horns/horn in f/fotos/horn.jpg", "horn foto" },
    { "data/groups/brass/horns/horn in f/graphics/horn.png", "horn graphics" },
    { "data/groups/brass/horns/horn in f/html/horn.htm", "horn html" },
    { "data/groups/brass/horns/horn in f/mp3/horn.mp3", "horn mp3" },
    { "data/groups/brass/horns/horn in f/arranger/horn.arr", "horn arranger" },
    { "data/groups/brass/horns/horn in f/ps/horn.ps", "horn ps" },
    { "data/groups/brass/horns/horn in f/sampler/horn.smp", "horn sampler" },
    { "data/graphics/logo.png", "library graphics" },
    { "data/html/index.htm", "library html" },
    { "data/groups/strings/violins/sounds/violin.chunk", "violin chunk" },
};
} // namespace

TEST (UnpackJob, ArchiveLinksCannotMoveOtherPartsOfTheLibrary)
{
    struct Case
    {
        const char* what;
        int phase;
        std::vector<ZipItem> items;
    };

    // The targets stay within the archive's own top: from Volumes/c, "../../data" is the data
    // folder beside Volumes. A rule that merely keeps links inside the unpacked tree would accept
    // them, yet once the tree lies in the library the same text leads to the library's data.
    const Case cases[] = {
        { "flute folder linked to the horn's group", instrumentDownloads, { zipLink ("Volumes/c/Flute", "../../data/groups/brass/horns/horn in f"), zipFile ("Volumes/c/x.txt", "payload x") } },
        { "flute folder linked to the data folder", instrumentDownloads, { zipLink ("Volumes/c/Flute", "../../data") } },
        { "flute subfolder link climbing to the data folder", instrumentDownloads, { zipFile ("Volumes/c/Flute/fotos/flute.jpg", "payload flute foto"), zipLink ("Volumes/c/Flute/sampler", "../../../data/groups/brass/horns/horn in f/sampler") } },
        { "link inside a flute subfolder leading to the horn", instrumentDownloads, { zipLink ("Volumes/c/Flute/sampler/horn", "../../../../data/groups/brass/horns/horn in f/sampler/horn.smp") } },
        { "part folder linked to the top", bigInstrumentDownloads, { zipLink ("Volumes/c/sounds1", "../..") } },
        { "main package item linked to the top of the library", mainPackageUnpacking, { zipFile ("velMarine2Arm64/docs/manual.pdf", "payload manual"), zipLink ("velMarine2Arm64/docs/up", "../..") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        JobBench bench;
        // Both lists are filled in each case, whichever job runs; the phase decides which entry is
        // used. Neither the flute nor the violins own the horn's folders, so no change there is
        // theirs to make.
        file5formats flute;
        flute.groupPath = "woodwinds/flute";
        flute.itemName = "Flute";
        bench.mc->instrumentList.push_back (flute);
        file5formats violins;
        violins.groupPath = "strings/violins";
        violins.itemName = "violins";
        violins.partType = "sounds";
        violins.partIndex = "1";
        bench.mc->bigInstrumentList.push_back (violins);

        const auto archive = c.phase == mainPackageUnpacking  ? bench.file ("velMarine2Arm64FromV1.20.zip")
                             : c.phase == instrumentDownloads ? bench.file ("Flute.zip")
                                                              : bench.file ("download/files.zip");
        bench.mc->turn.target = archive;
        ASSERT_EQ (writeZip (archive, c.items), "");
        writeTree (bench.temp.file, libraryBeside);
        if (c.phase == mainPackageUnpacking)
            archive.deleteFile(); // the package is deleted after unpacking in any case: left out of the comparison
        const auto before = snapshot (bench.temp.file);
        // The package is written a second time, after the snapshot. The job deletes it again, so
        // both snapshots lack it; in the other phases the archive is in both.
        if (c.phase == mainPackageUnpacking)
        {
            ASSERT_EQ (writeZip (archive, c.items), "");
        }

        ASSERT_TRUE (bench.run (c.phase));

        EXPECT_NE (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
        EXPECT_EQ (snapshot (bench.temp.file), before);
    }
}

TEST (UnpackJob, UsersLinkNamedLikeTheUnpackedPackageIsSetAside)
{
    JobBench bench;
    TempFolder elsewhere;
    const auto target = elsewhere.file.getChildFile ("mine");
    writeTree (target, { { "mine.txt", "the user's own" } });
    // The link has the name of the folder the package is unpacked into. Unpacking through it would
    // write into the user's own folder elsewhere.
    makeLink (bench.file ("velMarine2"), target.getFullPathName());
    const auto package = bench.file ("velMarine2Arm64FromV1.20.zip");
    ASSERT_EQ (writeZip (package, zipItemsOf (withPrefix ("velMarine2Arm64/", mainPackageFiles))), "");
    const auto elsewhereBefore = snapshot (elsewhere.file);

    ASSERT_TRUE (bench.run (mainPackageUnpacking));

    EXPECT_EQ (bench.mc->jobOutcome.kind, JobOutcome::Kind::done);
    EXPECT_EQ (snapshot (elsewhere.file), elsewhereBefore);
    auto expected = mainPackageFiles;
    // Under its new name the link still has its full target. filesBelow drops folders but keeps
    // links, so it shows in the comparison although it points at a folder.
    expected["velMarine2 (a link velMarineInstaller set aside)"] = "<link to " + target.getFullPathName().toStdString() + ">";
    EXPECT_EQ (filesBelow (bench.temp.file), expected);
}
