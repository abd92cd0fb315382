// Whole runs through the install driver against a loopback server with a generated library:
// new Standard and Premium installations, an update, and faults in every stage.
#include "TestSupport.h"
#include "ZipFixtures.h"

#include <iostream>
#include <set>

using namespace vmtest;

namespace
{
// Looking backwards from position 0 can match only at the start, so this is a prefix test. It
// counts log entries, not distinct paths: a file asked for twice adds two.
int requestsBelow (const velmarine::TestServer& server, const std::string& prefix)
{
    int count = 0;
    for (const auto& r : server.requests())
        if (r.path.rfind (prefix, 0) == 0)
            ++count;
    return count;
}
} // namespace

TEST (EndToEnd, NewStandardInstallationBuildsTheExactLibrary)
{
    DemoServer demo;
    InstallerRun run (demo);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Checked before the start so that the true below can only come from this run, not from one
    // left over in the same process.
    EXPECT_FALSE (KeepAwake::isHeld());
    run.startInstallation();
    // The computer stays awake while the run works, and may sleep again once it is over (the X server's side:
    // KeepAwake.TheComputerIsKeptAwakeWhileARunWorksAndMaySleepOnceItEndsStopsOrTheWindowCloses).
    EXPECT_TRUE (KeepAwake::isHeld());
    ASSERT_TRUE (run.finishes());
    EXPECT_FALSE (KeepAwake::isHeld());
    // The figures are only printed; no expectation depends on the time a run takes.
    std::cout << "installation: " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started) << " ms, "
              << run.mc->tickCount << " driver ticks, " << run.mc->chunkList.size() << " chunk entries" << std::endl;

    EXPECT_EQ (run.mc->stepLabel1.getText(), "velMarine successfully installed!");
    EXPECT_TRUE (run.mc->stepLabel3.getText().startsWith ("What rests?"));

    const auto library = run.target.file.getChildFile ("velMarine2 Standard");
    expectSameTree (demo.expectedTree ("2.1", false), library);
    EXPECT_FALSE (library.getChildFile ("InstallationLogFile.txt").exists());
    EXPECT_FALSE (run.target.file.getChildFile ("incomplete velMarine do not use").exists());

    // The finished tree can't show a chunk that was fetched and then thrown away, so the request
    // log has to prove that Standard never asks for the 96kHz ones.
    for (const auto& r : demo.server.requests())
        EXPECT_EQ (juce::String (r.path).contains ("96kHz"), false) << r.path;
}

TEST (EndToEnd, NewPremiumInstallationBringsThe96kHzChunks)
{
    DemoServer demo;
    // The second argument makes the run Premium; left out, as in the test above, the run installs
    // Standard.
    InstallerRun run (demo, true);
    run.startInstallation();
    ASSERT_TRUE (run.finishes());

    EXPECT_EQ (run.mc->stepLabel1.getText(), "velMarine successfully installed!");
    expectSameTree (demo.expectedTree ("2.1", true), run.target.file.getChildFile ("velMarine2 Premium"));
    EXPECT_GT (requestsBelow (demo.server, "/files/software/Wq7Hd4Lm/sounds/"), 0);
}

namespace
{
/** The server paths an update from version 2.1 must fetch: every entry changed after it. */
std::set<std::string> changedEntryPaths (DemoServer& demo, bool premium)
{
    // Reads the lists from the served folder on disk instead of through the server, so the reads
    // add nothing to the request log the result is compared with.
    auto lines = [&demo] (const char* name)
    {
        juce::MemoryBlock block;
        demo.software().getChildFile ("Wq7Hd4Lm/lists").getChildFile (name).loadFileAsData (block);
        return splitListLines (block);
    };
    // The numbers in the "where" lists index this array, so its order matters: 1 means Rz8pYc5V. A
    // line that isn't a number reads as 0, the first folder.
    const char* folders[] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };
    std::set<std::string> paths;

    // The lists are parallel: line i of each describes the same entry, and the web list sets how
    // many there are.
    const auto instWeb = lines ("all_instruments_web.txt"), instWhere = lines ("all_instruments_where.txt"),
               instChanged = lines ("all_instruments_last_changed.txt");
    for (int i = 0; i < instWeb.size(); ++i)
        if (instChanged[i].getDoubleValue() > 2.1)
            paths.insert ((juce::String ("/files/software/") + folders[instWhere[i].getIntValue()] + "/instruments/" + instWeb[i] + ".zip").toStdString());

    const auto bigWeb = lines ("all_instruments_multi_web.txt"), bigWhere = lines ("all_instruments_multi_where.txt"),
               bigType = lines ("all_instruments_multi_type.txt"), bigIndex = lines ("all_instruments_multi_index.txt"),
               bigChanged = lines ("all_instruments_multi_last_changed.txt");
    // A part's file name is put together from three lists: web name "Celli Grand", type "sounds"
    // and index "1" give "Celli Grand.sounds1.zip".
    for (int i = 0; i < bigWeb.size(); ++i)
        if (bigChanged[i].getDoubleValue() > 2.1)
            paths.insert ((juce::String ("/files/software/") + folders[bigWhere[i].getIntValue()] + "/instruments/" + bigWeb[i] + "."
                           + bigType[i] + bigIndex[i] + ".zip")
                              .toStdString());

    const auto names = lines ("all_chunk_files.txt"), web = lines ("all_chunk_files_web.txt"), where = lines ("all_chunk_files_where.txt"),
               changed = lines ("all_chunk_files_last_changed.txt"), exist = lines ("all_chunk_files_exist.txt");
    // Being newer isn't enough for a chunk: its line in the exist list must say true, and a 96kHz
    // chunk counts only for Premium. The file name on the server is the second token of the web
    // line, not the name the chunk has in the library.
    for (int i = 0; i < names.size(); ++i)
        if (changed[i].getDoubleValue() > 2.1 && exist[i].contains ("true") && (premium || ! names[i].contains ("96kHz")))
            paths.insert ((juce::String ("/files/software/") + folders[where[i].getIntValue()] + "/sounds/"
                           + splitWebLineTokens (web[i])[1] + ".dat")
                              .toStdString());
    return paths;
}

// A set, so a retried download counts once: the comparison is about which entries were fetched,
// not how often. The slashes on both sides matter, because list files such as
// all_instruments_web.txt would otherwise match too.
std::set<std::string> fetchedEntryPaths (const velmarine::TestServer& server)
{
    std::set<std::string> paths;
    for (const auto& r : server.requests())
        if (r.path.find ("/instruments/") != std::string::npos || r.path.find ("/sounds/") != std::string::npos)
            paths.insert (r.path);
    return paths;
}
} // namespace

TEST (EndToEnd, UpdateFetchesOnlyWhatChangedAndEndsWithTheNewerLibrary)
{
    for (bool premium : { false, true })
    {
        SCOPED_TRACE (premium ? "Premium" : "Standard");
        // A new server for each edition, so the request log holds only this pass. The argument
        // makes it offer 2.2.
        DemoServer demo (true);
        // The run isn't told the edition, not even in the Premium pass; it has to come from the
        // library handed to startUpdate, which the edition label then confirms.
        InstallerRun run (demo);
        const auto library = run.target.file.getChildFile (premium ? "velMarine2 Premium" : "velMarine2 Standard");
        // The old library is copied into place instead of installed by a run, so every logged
        // request belongs to the update.
        ASSERT_TRUE (demo.expectedTree ("2.1", premium).copyDirectoryTo (library));

        run.startUpdate (library);
        ASSERT_TRUE (run.finishes());

        EXPECT_EQ (run.mc->stepLabel1.getText(), "velMarine successfully updated!");
        EXPECT_EQ (run.mc->editionLabel.getText(), premium ? "Premium" : "Standard");
        expectSameTree (demo.expectedTree ("2.2", premium), library);
        EXPECT_FALSE (library.getChildFile ("InstallationLogFile.txt").exists());
        EXPECT_FALSE (run.target.file.getChildFile ("incomplete velMarine do not use").exists());

        const auto wanted = changedEntryPaths (demo, premium);
        // Two empty sets would be equal, and the comparison below would then pass without proving
        // anything.
        EXPECT_FALSE (wanted.empty());
        // Equality covers both directions: a changed entry that was missed fails, and so does an
        // unchanged one fetched needlessly.
        EXPECT_TRUE (fetchedEntryPaths (demo.server) == wanted);
    }
}

namespace
{
// Both archives must belong to the generated release, since a rule on a path the run never asks
// for would do nothing.
const std::string instrumentPath = "/files/software/Wq7Hd4Lm/instruments/hornInF.zip";
const std::string partPath = "/files/software/Wq7Hd4Lm/instruments/Celli Grand.sounds1.zip";

velmarine::FaultRule fault (velmarine::FaultRule::Kind kind)
{
    // One failure for a stall, which lasts until the stall limit cuts it, and two in a row for the
    // other kinds.
    return faultRule (kind, kind == velmarine::FaultRule::Kind::stall ? 1 : 2);
}
} // namespace

TEST (EndToEnd, EveryStageRecoversFromTransportFaults)
{
    using K = velmarine::FaultRule::Kind;
    struct Case
    {
        const char* name;
        velmarine::FaultRule instrument, part, chunk;
    };
    // Each stage meets each of the four kinds once over the four rows, and no row uses a kind
    // twice. The words in a name follow the order of the fields: instrument, part, chunk.
    const Case cases[] = {
        { "refused, 500, cut short", fault (K::refuse), fault (K::status), fault (K::cutAfter) },
        { "stall, cut short, refused", fault (K::stall), fault (K::cutAfter), fault (K::refuse) },
        { "cut short, stall, 500", fault (K::cutAfter), fault (K::stall), fault (K::status) },
        { "500, refused, stall", fault (K::status), fault (K::refuse), fault (K::stall) },
    };

    DemoServer demo;
    const auto chunkPath = firstChunkPath (demo);
    ASSERT_FALSE (chunkPath.empty());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One server serves all the cases, so the log is emptied first; otherwise the counts below
        // would include the requests of the case before.
        demo.server.clearRequests();
        demo.server.setRule (instrumentPath, c.instrument);
        demo.server.setRule (partPath, c.part);
        demo.server.setRule (chunkPath, c.chunk);

        InstallerRun run (demo);
        run.startInstallation();
        ASSERT_TRUE (run.finishes());
        expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
        // Shows that the fault really struck: with failFirst at 2, at least a third request is
        // needed to get the file.
        EXPECT_GT (demo.server.requestCount (instrumentPath), c.instrument.failFirst);
        EXPECT_GT (demo.server.requestCount (partPath), c.part.failFirst);
        EXPECT_GT (demo.server.requestCount (chunkPath), c.chunk.failFirst);
        EXPECT_FALSE (run.mc->noInternetLabel.isVisible());
        demo.server.clearRules();
    }
}

TEST (EndToEnd, DamagedInstrumentAndPartArchivesAreFetchedAgain)
{
    DemoServer demo;
    const auto served = [&demo] (const std::string& path)
    {
        // The leading slash is dropped because getChildFile takes a path that starts with one as
        // absolute and would leave the server root.
        return demo.serverRoot().getChildFile (juce::String (path).substring (1));
    };
    // The first two requests of each are sent to a damaged copy, the third gets the real one: two bad
    // copies in a row are fetched again (a third would end the run).
    for (const auto& path : { instrumentPath, partPath })
    {
        const auto damaged = served (path).getSiblingFile ("damaged " + served (path).getFileName());
        ASSERT_TRUE (served (path).copyFileTo (damaged));
        // Flipping one byte in the middle keeps the size, so the length of the download can't give
        // the damage away.
        ASSERT_TRUE (flipByte (damaged, damaged.getSize() / 2));
        velmarine::FaultRule toDamaged;
        toDamaged.kind = velmarine::FaultRule::Kind::redirect;
        toDamaged.status = 302;
        toDamaged.location = demo.server.baseUrl() + "/" + damaged.getRelativePathFrom (demo.serverRoot()).toStdString();
        toDamaged.failFirst = 2;
        demo.server.setRule (path, toDamaged);
    }

    InstallerRun run (demo);
    run.startInstallation();
    ASSERT_TRUE (run.finishes());
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
    // Two redirected requests and the one that got the real file. The requests that followed the
    // redirects went to the damaged copy's own path and aren't counted here.
    EXPECT_EQ (demo.server.requestCount (instrumentPath), 3);
    EXPECT_EQ (demo.server.requestCount (partPath), 3);
}

TEST (EndToEnd, EmptyInstrumentListsPassStraightToTheSounds)
{
    DemoServer demo;
    const auto lists = demo.software().getChildFile ("Wq7Hd4Lm/lists");
    // All the instrument and part lists are emptied together because they are read line by line in
    // parallel; the chunk lists stay as they are.
    for (auto* name : { "all_instrument_pathes.txt", "all_instruments.txt", "all_instruments_web.txt", "all_instruments_where.txt",
                        "all_instruments_last_changed.txt", "all_instrument_multipathes.txt", "all_instruments_multi.txt",
                        "all_instruments_multi_web.txt", "all_instruments_multi_index.txt", "all_instruments_multi_type.txt",
                        "all_instruments_multi_where.txt", "all_instruments_multi_last_changed.txt" })
        ASSERT_TRUE (writeText (lists.getChildFile (name), {}));

    InstallerRun run (demo);
    run.startInstallation();
    ASSERT_TRUE (run.finishes());
    EXPECT_EQ (run.mc->stepLabel1.getText(), "velMarine successfully installed!");
    EXPECT_EQ (requestsBelow (demo.server, "/files/software/Wq7Hd4Lm/instruments/"), 0);
    // No archive was there to create this group, so the folder shows that the sound stage makes
    // the folders it needs.
    EXPECT_TRUE (run.target.file.getChildFile ("velMarine2 Standard/data/groups/brass/horns/horn in f/sounds").isDirectory());
}

TEST (EndToEnd, GroupFolderWithoutSubfoldersCancelsBeforeTheSounds)
{
    DemoServer demo;
    // the horn becomes a one-level group whose archive brings nothing that is placed
    const auto paths = demo.software().getChildFile ("Wq7Hd4Lm/lists/all_instrument_pathes.txt");
    auto lines = juce::StringArray::fromLines (paths.loadFileAsString());
    const int horn = lines.indexOf ("brass/horns/horn in f");
    ASSERT_GE (horn, 0);
    // Replaced in place, so the entry keeps its line number and still matches its lines in the
    // other lists. "solo" has one level where the old path had three.
    lines.set (horn, "solo");
    lines.removeEmptyStrings();
    ASSERT_TRUE (writeText (paths, lines.joinIntoString ("\n") + "\n"));
    // The new archive takes the old one's name, so the download itself succeeds. writeZip returns
    // an empty text on success.
    ASSERT_EQ (writeZip (demo.serverRoot().getChildFile (juce::String (instrumentPath).substring (1)),
                         { zipFile ("Volumes/c/Horn in F/unused/x.txt", "x") }),
               "");

    InstallerRun run (demo);
    run.startInstallation();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return run.mc->stepLabel1.getText() == "Installation cancelled";
                            },
                            120000));
    // The message alone doesn't prove that the run stopped; pumping on gives a timer or download
    // still at work the chance to show itself before the checks.
    pumpWhileNothingMoreHappens (500);
    EXPECT_FALSE (run.mc->isTimerRunning());
    // The phase stays where the run was cancelled, in the stage for the parts, before
    // soundDownloads.
    EXPECT_EQ (run.mc->installPhase, bigInstrumentDownloads);
    EXPECT_EQ (requestsBelow (demo.server, "/files/software/Wq7Hd4Lm/sounds/"), 0);
}

TEST (EndToEnd, UpdateNeitherFollowsNorRemovesTheUsersLinks)
{
    // Links the user made in the library, named as the folders an update works in.
    DemoServer demo (true);
    InstallerRun run (demo);
    const auto library = run.target.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
    TempFolder elsewhere;
    writeTree (elsewhere.file, { { "downloads/mine.txt", "the user's downloads" }, { "program/mine.txt", "the user's program" } });
    const std::pair<const char*, const char*> links[] = { { "download", "downloads" }, { "velMarine2", "program" } };
    // Called on the target, with the link to create as the argument; false means that something
    // already at that name isn't replaced.
    for (const auto& [name, target] : links)
        ASSERT_TRUE (elsewhere.file.getChildFile (target).createSymbolicLink (library.getChildFile (name), false)) << name;
    // Taken before the update starts, so a file written, changed or deleted through one of the
    // links shows up as a difference afterwards.
    const auto elsewhereBefore = snapshot (elsewhere.file);

    run.startUpdate (library);
    ASSERT_TRUE (run.finishes());

    EXPECT_EQ (snapshot (elsewhere.file), elsewhereBefore);
    for (const auto& [name, target] : links)
    {
        SCOPED_TRACE (name);
        const auto aside = library.getChildFile (juce::String (name) + " (a link velMarineInstaller set aside)");
        // It must still be a link and, as the next check shows, lead to the same folder: the link
        // itself was renamed, not its contents copied.
        EXPECT_TRUE (aside.isSymbolicLink());
        EXPECT_EQ (aside.getNativeLinkedTarget(), elsewhere.file.getChildFile (target).getFullPathName());
        EXPECT_FALSE (library.getChildFile (name).exists());
        // The links set aside are the user's and no part of the release, so they have to go before
        // the library is compared with the exact 2.2 tree.
        aside.deleteFile();
    }
    expectSameTree (demo.expectedTree ("2.2", false), library);
}
