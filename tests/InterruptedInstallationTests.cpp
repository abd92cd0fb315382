// New installations cut off part-way by a killed process: the install button on the same folder (or the
// update button on the working folder) goes on where the run stopped, fetches nothing that had arrived whole,
// and ends with the exact library; nothing at an item's own name is ever less than the whole item.
#include "TestSupport.h"
#include "ZipFixtures.h"

#include <algorithm>
#if JUCE_LINUX
 #include <poll.h>
 #include <sys/inotify.h>
 #include <unistd.h>
#endif

using namespace vmtest;
using Kind = velmarine::FaultRule::Kind;

namespace
{
const char* const workingFolderName = "incomplete velMarine do not use";
const juce::String serverFolders[] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };

/** One item of the release: where the server has it, and where it lies relative to the library. */
struct ServedItem
{
    std::string serverPath;
    juce::String libraryPath;
    juce::String groupPath;
    juce::String part; // a part's type and index, "sounds1"
    double lastChanged = 0.0;
};

/** The catalogue as the demo server publishes it. */
struct Catalogue
{
    explicit Catalogue (DemoServer& demo, bool premium)
    {
        std::vector<file5formats> instrumentEntries, partEntries, chunkEntries;
        EXPECT_TRUE (
            readCatalogueFolder (demo.software().getChildFile ("Wq7Hd4Lm/lists"), instrumentEntries, partEntries, chunkEntries).wasOk());
        const auto base = juce::String (demo.server.baseUrl());
        for (const auto& e : instrumentEntries)
            instruments.push_back ({ instrumentUrl ({}, serverFolders[e.where], e.webName).toStdString(), "data/groups/" + e.groupPath, e.groupPath, {} });
        for (const auto& e : partEntries)
            parts.push_back (
                { partUrl ({}, serverFolders[e.where], e.webName, e.partType, e.partIndex).toStdString(), {}, e.groupPath, e.partType + e.partIndex });
        for (const auto& e : chunkEntries)
            if (e.partType.contains ("true") && (premium || ! e.itemName.contains ("96kHz")))
                chunks.push_back ({ chunkUrl (e.urlBase, serverFolders[e.where], e.webName).fromFirstOccurrenceOf (base, false, false).toStdString(),
                                    "data/groups/" + e.groupPath + "/sounds/" + e.itemName,
                                    e.groupPath,
                                    {},
                                    e.lastChanged });
    }

    std::vector<ServedItem> instruments, parts, chunks;
};

const std::string listPath = "/files/software/Wq7Hd4Lm/lists/all_chunk_files.txt";
const std::string mainPackagePath = "/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";

/** Where a run is killed: the request that hangs meanwhile, and for an archive (which may be asked for ahead
    of its turn) what the record says once its turn has begun. */
struct KillPoint
{
    const char* name;
    std::string (*stalled) (const Catalogue&);
    bool (*turnBegun) (const Catalogue&, const UpdateRecord&);
    /** What must stand in the working folder before the kill, so that what it cuts off doesn't hang on how fast
        the machine checked what had arrived; null: nothing. */
    bool (*settled) (const Catalogue&, const juce::File& working) = nullptr;
};

const KillPoint killPoints[] = {
    { "lists", [] (const Catalogue&)
      {
          return listPath;
      },
      nullptr },
    { "mainPackage", [] (const Catalogue&)
      {
          return mainPackagePath;
      },
      nullptr },
    { "instruments", [] (const Catalogue& c)
      {
          return c.instruments[2].serverPath;
      },
      [] (const Catalogue& c, const UpdateRecord& r)
      {
          return r.parkedKind == "sounds" && r.parkedGroup == c.instruments[2].groupPath;
      } },
    { "parts", [] (const Catalogue& c)
      {
          return c.parts[1].serverPath;
      },
      [] (const Catalogue& c, const UpdateRecord& r)
      {
          return r.parkedKind == "subfolders" && r.parkedGroup == c.parts[1].groupPath && r.parkedPart == c.parts[1].part;
      } },
    { "sounds", [] (const Catalogue& c)
      {
          return c.chunks[c.chunks.size() * 2 / 3].serverPath;
      },
      nullptr, [] (const Catalogue& c, const juce::File& working)
      {
          // every chunk before the one that hangs has arrived and been checked: it stands at its name
          for (size_t i = 0; i < c.chunks.size() * 2 / 3; ++i)
              if (! working.getChildFile (c.chunks[i].libraryPath).existsAsFile())
                  return false;
          return true;
      } },
};

/** What stood in the working folder when the run was killed, and what of it was whole. */
struct AtTheKill
{
    std::set<std::string> wholeItems; // server paths of the items the continuation must not fetch again
    int chunksAtTheirNames = 0;
};

/** Reads the working folder after the kill: every chunk at its own name must be the whole chunk, and every
    group the run wasn't taking apart that holds all its files is whole. */
AtTheKill lookAtTheKill (DemoServer& demo, const Catalogue& catalogue, const juce::File& working, bool premium)
{
    AtTheKill seen;
    const auto expected = demo.expectedTree ("2.1", premium);
    for (const auto& chunk : catalogue.chunks)
    {
        const auto file = working.getChildFile (chunk.libraryPath);
        if (! file.existsAsFile())
            continue;
        ++seen.chunksAtTheirNames;
        juce::MemoryBlock found, whole;
        file.loadFileAsData (found);
        expected.getChildFile (chunk.libraryPath).loadFileAsData (whole);
        EXPECT_TRUE (found == whole) << chunk.libraryPath << " stands at its name with " << found.getSize() << " of " << whole.getSize() << " bytes";
        seen.wholeItems.insert (chunk.serverPath);
    }

    UpdateRecord record;
    EXPECT_TRUE (readUpdateRecord (working, record)) << "no record of the run in " << working.getFullPathName();
    for (const auto& instrument : catalogue.instruments)
    {
        const auto group = working.getChildFile (instrument.libraryPath);
        if (! group.isDirectory() || (record.parkedKind.isNotEmpty() && record.parkedGroup == instrument.groupPath))
            continue;
        // whole: every file of the group but its sounds (and the parts' files, which come later) is there
        bool whole = true;
        for (const auto& [path, bytes] : filesBelow (expected.getChildFile (instrument.libraryPath)))
            if (juce::String (path).startsWith ("sounds/") == false && ! group.getChildFile (path).existsAsFile())
                whole = false;
        if (whole)
            seen.wholeItems.insert (instrument.serverPath);
    }
    return seen;
}

/** Kills a new installation into parent while stalledPath hangs, once the turn the kill point names has begun. */
void killInstallationDuring (DemoServer& demo, const Catalogue& catalogue, const juce::File& parent, bool premium, const KillPoint& point)
{
    const auto stalledPath = point.stalled (catalogue);
    demo.server.clearRequests();
    demo.server.setRule (stalledPath, faultRule (Kind::stall, -1, 4096));
    ChildRun child ("--child-install", juce::String (demo.server.baseUrl()), parent, premium);
    ASSERT_GT (child.pid, 0) << "the helper process did not start";
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                UpdateRecord record;
                                const auto working = parent.getChildFile (workingFolderName);
                                const bool turn = point.turnBegun == nullptr || (readUpdateRecord (working, record) && point.turnBegun (catalogue, record));
                                const bool settled = point.settled == nullptr || point.settled (catalogue, working);
                                return (demo.server.requestCount (stalledPath) >= 1 && turn && settled) || ! child.isRunning();
                            },
                            120000))
        << "the installation did not get to " << stalledPath << "; " << child.describe();
    ASSERT_TRUE (child.isRunning()) << "the installation ended before it could be killed; " << child.describe();
    ASSERT_TRUE (child.killNow()) << child.describe();
    demo.server.clearRules();
}

const KillPoint& soundStageKill()
{
    return killPoints[std::size (killPoints) - 1];
}

/** The requests of the continuation that fetched an item from its start (no range): an item fetched again whole. */
std::multiset<std::string> wholeFetches (const velmarine::TestServer& server)
{
    std::multiset<std::string> paths;
    for (const auto& r : server.requests())
        if (r.range.empty())
            paths.insert (r.path);
    return paths;
}

std::unique_ptr<MainComponent> runToTheEnd (DemoServer& demo, const std::function<void (MainComponent&)>& start, bool premium)
{
    auto mc = std::make_unique<MainComponent> (testSettings (juce::String (demo.server.baseUrl()), premium));
    EXPECT_TRUE (waitForStartup (*mc));
    setServerFolders (mc.get());
    mc->adminPassword = "already asked";
    start (*mc);
    const bool ended = pumpUntil ([&mc]
                                  {
                                      return mc->stepLabel1.getText().startsWith ("velMarine successfully")
                                             || (! mc->isTimerRunning() && (mc->unzipThread == nullptr || ! mc->unzipThread->isThreadRunning()));
                                  },
                                  180000);
    EXPECT_TRUE (ended);
    EXPECT_EQ (mc->stepLabel1.getText(), "velMarine successfully installed!")
        << "phase " << mc->installPhase << " lines: " << mc->stepLabel1.getText() << " | " << mc->stepLabel2.getText();
    return mc;
}

void PrintTo (const KillPoint& point, std::ostream* out)
{
    *out << point.name;
}

class KilledInstallation : public testing::TestWithParam<KillPoint>
{
};
} // namespace

TEST_P (KilledInstallation, TheInstallButtonOnTheSameFolderFinishesItFetchingNothingThatHadArrived)
{
    const bool premium = true;
    DemoServer demo;
    const Catalogue catalogue (demo, premium);
    ASSERT_GT (catalogue.chunks.size(), 3u * 16u) << "more chunks than are in flight at once";
    ASSERT_GT (catalogue.parts.size(), 1u);
    TempFolder parent;

    killInstallationDuring (demo, catalogue, parent.file, premium, GetParam());
    if (HasFatalFailure())
        return;
    const auto working = parent.file.getChildFile (workingFolderName);
    ASSERT_TRUE (working.isDirectory());
    const auto atTheKill = lookAtTheKill (demo, catalogue, working, premium);
    if (juce::String (GetParam().name) == "sounds")
    {
        EXPECT_GE (atTheKill.chunksAtTheirNames, (int) catalogue.chunks.size() / 3) << "the kill came before the chunks it means to keep had arrived";
    }

    demo.server.clearRequests();
    auto mc = runToTheEnd (
        demo, [&parent] (MainComponent& c)
        {
            startInstallationInFolder (&c, parent.file);
        },
        premium);
    expectSameTree (demo.expectedTree ("2.1", premium), parent.file.getChildFile ("velMarine2 Premium"));
    EXPECT_FALSE (working.exists());

    const auto fetched = wholeFetches (demo.server);
    for (const auto& item : atTheKill.wholeItems)
        EXPECT_EQ (fetched.count (item), 0u) << item << " had arrived whole before the kill";
    // Archives placed before the stage the kill came in are never fetched again (a part is known only by its note).
    const juce::String stage (GetParam().name);
    if (stage == "parts")
    {
        EXPECT_EQ (fetched.count (catalogue.parts[0].serverPath), 0u) << "the part placed before the kill";
    }
    if (stage == "sounds")
    {
        for (const auto* archives : { &catalogue.instruments, &catalogue.parts })
            for (const auto& archive : *archives)
            {
                EXPECT_EQ (fetched.count (archive.serverPath), 0u) << archive.serverPath << " was placed before the sound stage";
            }
    }
    for (const auto& path : fetched)
    {
        const bool item = path.find ("/instruments/") != std::string::npos || path.find ("/sounds/") != std::string::npos;
        EXPECT_TRUE (! item || fetched.count (path) <= 1u) << path << " was fetched whole more than once";
    }
}

INSTANTIATE_TEST_SUITE_P (AnyPhase, KilledInstallation, testing::ValuesIn (killPoints),
                          [] (const testing::TestParamInfo<KillPoint>& point)
                          {
                              return std::string (point.param.name);
                          });

TEST (InterruptedInstallation, TheUpdateButtonFinishesItUnderAnyName)
{
    // Killed in the sound stage, then continued with the update button: on the working folder, as a user who finds
    // 'incomplete velMarine do not use' would; or on that folder renamed by hand to the library's name, whose
    // program items (and version file) are already the new release's, where the button must go on with the
    // installation instead of saying "already up to date" over a library without most of its sounds.
    for (const bool renamed : { false, true })
    {
        SCOPED_TRACE (renamed ? "renamed to the library's name" : "the working folder");
        DemoServer demo;
        const Catalogue catalogue (demo, false);
        TempFolder parent;
        killInstallationDuring (demo, catalogue, parent.file, false, soundStageKill());
        if (HasFatalFailure())
            return;
        const auto working = parent.file.getChildFile (workingFolderName);
        const auto library = parent.file.getChildFile ("velMarine2 Standard");
        const auto atTheKill = lookAtTheKill (demo, catalogue, working, false);
        if (renamed)
        {
            ASSERT_TRUE (working.moveFileTo (library));
        }

        demo.server.clearRequests();
        auto mc = runToTheEnd (
            demo,
            [&] (MainComponent& c)
            {
                c.isUpdate = true;
                startUpdateOfFolder (&c, renamed ? library : working);
            },
            false);
        expectSameTree (demo.expectedTree ("2.1", false), library);
        EXPECT_FALSE (working.exists());
        const auto fetched = wholeFetches (demo.server);
        for (const auto& item : atTheKill.wholeItems)
            EXPECT_EQ (fetched.count (item), 0u) << item << " had arrived whole before the kill";
    }
}

// Killed while the main package unpacks (its unpacked folder stands in the working folder, its place not yet done),
// then continued with the install button: the unpacking takes a millisecond or two, so the kill follows the unpacked
// folder's creation at once, as the kernel tells it (inotify), and a try whose kill came too late is made again.
TEST (InterruptedInstallation, KilledWhileTheMainPackageUnpacksTheInstallButtonFinishesIt)
{
#if JUCE_LINUX
    bool killedUnpacking = false;
    for (int attempt = 0; attempt < 5 && ! killedUnpacking && ! HasFatalFailure(); ++attempt)
    {
        SCOPED_TRACE ("attempt " + juce::String (attempt + 1).toStdString());
        DemoServer demo;
        TempFolder parent;
        const auto working = parent.file.getChildFile (workingFolderName);
        // the main package's transfer hangs until the watch on the working folder stands
        demo.server.setRule (mainPackagePath, faultRule (Kind::stall, -1, 4096));
        ChildRun child ("--child-install", juce::String (demo.server.baseUrl()), parent.file, false);
        ASSERT_GT (child.pid, 0) << "the helper process did not start";
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return demo.server.requestCount (mainPackagePath) >= 1 || ! child.isRunning();
                                },
                                120000))
            << child.describe();
        ASSERT_TRUE (child.isRunning()) << child.describe();
        const int watch = inotify_init1 (IN_CLOEXEC);
        ASSERT_GE (watch, 0);
        ASSERT_GE (inotify_add_watch (watch, working.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO), 0);
        demo.server.clearRules();
        // the transfer that hung is cut at the stall limit and goes on by range; then the package unpacks
        const auto unpacked = juce::File (working.getFullPathName() + workingLayout::unpackedPackage).getFileName();
        bool seen = false;
        const auto until = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        alignas (inotify_event) char events[4096];
        while (! seen && juce::Time::getMillisecondCounterHiRes() < until && child.isRunning())
        {
            pollfd ready { watch, POLLIN, 0 };
            if (::poll (&ready, 1, 100) <= 0)
                continue;
            const auto got = ::read (watch, events, sizeof (events));
            for (auto* at = events; got > 0 && at < events + got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (at);
                seen = seen || (event->len > 0 && unpacked == juce::String::fromUTF8 (event->name));
                at += sizeof (inotify_event) + event->len;
            }
        }
        if (seen)
            child.killNow();
        ::close (watch);
        ASSERT_TRUE (seen) << "the main package never unpacked; " << child.describe();
        killedUnpacking = juce::File (working.getFullPathName() + workingLayout::unpackedPackage).isDirectory();
        if (! killedUnpacking)
            continue; // the unpacking and its placing were done before the kill landed

        auto mc = runToTheEnd (
            demo, [&parent] (MainComponent& c)
            {
                startInstallationInFolder (&c, parent.file);
            },
            false);
        expectSameTree (demo.expectedTree ("2.1", false), parent.file.getChildFile ("velMarine2 Standard"));
        EXPECT_FALSE (working.exists());
    }
    EXPECT_TRUE (killedUnpacking) << "no kill landed while the main package unpacked in five tries";
#else
    GTEST_SKIP() << "the kill follows the unpacked folder's creation through inotify, which is Linux's";
#endif
}

TEST (InterruptedInstallation, TheRecordReadsBackAsWritten)
{
    UpdateRecord record;
    record.libraryName = "velMarine2 Premium";
    record.premium = true;
    record.stage = "content";
    record.parkedGroup = "strings/celli";
    record.parkedKind = "subfolders";
    record.parkedPart = "sounds1";
    record.versionNew = 2.05;
    record.installedFrom = 2.01;
    record.installation = true;
    record.pluginsRemoved = true;
    UpdateRecord read;
    ASSERT_TRUE (parseUpdateRecord (formatUpdateRecord (record), read));
    EXPECT_EQ (formatUpdateRecord (read), formatUpdateRecord (record));
    EXPECT_TRUE (read.installation && read.pluginsRemoved && ! read.repair);
    EXPECT_EQ (read.installedFrom, 2.01);

    // An installation had no library before it, an update always had one.
    auto text = formatUpdateRecord (record).replace ("versionOnDisk=0", "versionOnDisk=2.1");
    EXPECT_FALSE (parseUpdateRecord (text, read)) << text;
    record.installation = false;
    EXPECT_FALSE (parseUpdateRecord (formatUpdateRecord (record), read));
}

TEST (InterruptedInstallation, PlacedItemsSurviveAKillAndTellReleasesApart)
{
    TempFolder folder;
    const auto file = folder.file.getChildFile ("placed.txt");
    file5formats chunk;
    chunk.groupPath = "brass/horns";
    chunk.itemName = "chunk\tA";
    chunk.lastChanged = 2.1;
    auto newer = chunk;
    newer.lastChanged = 2.2;
    auto twin = chunk; // fields that only differ by where a tab stands
    twin.groupPath = "brass/horns\tchunk";
    twin.itemName = "A";

    {
        PlacedItems placed;
        placed.load (file);
        placed.add (PlacedKind::chunk, chunk);
    }
    // a line cut short by a kill
    ASSERT_TRUE (file.appendText (placedItemLine (PlacedKind::chunk, newer).dropLastCharacters (3), false, false));

    PlacedItems again;
    again.load (file);
    EXPECT_TRUE (again.contains (PlacedKind::chunk, chunk));
    EXPECT_FALSE (again.contains (PlacedKind::instrument, chunk));
    EXPECT_FALSE (again.contains (PlacedKind::chunk, newer));
    EXPECT_FALSE (again.contains (PlacedKind::chunk, twin));
}

TEST (InterruptedInstallation, AContinuationGoesOnTowardTheNewestReleaseAndWaitsWhileTheServerIsBehind)
{
    // Killed in the sound stage of 2.1; by the time the install button is clicked again the server offers 2.2.
    // The run goes on toward 2.2: what 2.2 didn't change and had arrived is kept, what it changed is fetched
    // again, and the library is exactly 2.2's, with nothing of 2.1 left in it.
    {
        DemoServer demo;
        const Catalogue old (demo, false);
        TempFolder parent;
        killInstallationDuring (demo, old, parent.file, false, soundStageKill());
        if (HasFatalFailure())
            return;
        const auto working = parent.file.getChildFile (workingFolderName);
        lookAtTheKill (demo, old, working, false);
        std::set<juce::String> inPlace;
        for (const auto& chunk : old.chunks)
            if (working.getChildFile (chunk.libraryPath).existsAsFile())
                inPlace.insert (chunk.libraryPath);

        demo.regenerate (true);
        const Catalogue newer (demo, false);
        demo.server.clearRequests();
        auto mc = runToTheEnd (
            demo, [&parent] (MainComponent& c)
            {
                startInstallationInFolder (&c, parent.file);
            },
            false);
        expectSameTree (demo.expectedTree ("2.2", false), parent.file.getChildFile ("velMarine2 Standard"));
        const auto fetched = wholeFetches (demo.server);
        EXPECT_GE (fetched.count (mainPackagePath), 1u) << "the main package of 2.2 replaces the one of 2.1";
        int keptChunks = 0, changedChunks = 0;
        for (const auto& chunk : newer.chunks)
        {
            if (inPlace.count (chunk.libraryPath) == 0)
                continue;
            const bool changed = chunk.lastChanged > 2.1;
            (changed ? changedChunks : keptChunks)++;
            EXPECT_EQ (fetched.count (chunk.serverPath), changed ? 1u : 0u) << chunk.libraryPath << (changed ? " changed in 2.2" : " is the same in 2.2");
        }
        EXPECT_GT (keptChunks, 0) << "the kill came before any chunk the releases share had arrived";
        EXPECT_GT (changedChunks, 0) << "the kill came before any chunk 2.2 changed had arrived";
    }

    // Killed while installing 2.2, with the server back at 2.1 when the button is clicked again: nothing is
    // touched and nothing fetched but the lists; once the server offers 2.2 again, the run goes on to its end.
    DemoServer demo (true);
    const Catalogue catalogue (demo, false);
    TempFolder parent;
    killInstallationDuring (demo, catalogue, parent.file, false, soundStageKill());
    if (HasFatalFailure())
        return;
    const auto working = parent.file.getChildFile (workingFolderName);
    const auto atTheKill = readTree (working);
    demo.regenerate (false);
    demo.server.clearRequests();
    {
        auto mc = std::make_unique<MainComponent> (testSettings (juce::String (demo.server.baseUrl())));
        startTestInstallation (*mc, parent.file);
        EXPECT_TRUE (mc->runEnded);
        const auto message = mc->stepLabel1.getText().replace ("\n", " ");
        EXPECT_TRUE (message.contains ("older than the 2.2 this installation was installing")) << message;
        EXPECT_TRUE (message.contains ("Click here to install velMarine")) << message;
    }
    EXPECT_TRUE (readTree (working) == atTheKill);
    for (const auto& r : demo.server.requests())
        EXPECT_TRUE (r.path.find ("/instruments/") == std::string::npos && r.path.find ("/sounds/") == std::string::npos) << r.path;

    demo.regenerate (true);
    runToTheEnd (
        demo, [&parent] (MainComponent& c)
        {
            startInstallationInFolder (&c, parent.file);
        },
        false);
    expectSameTree (demo.expectedTree ("2.2", false), parent.file.getChildFile ("velMarine2 Standard"));
}

TEST (InterruptedInstallation, AServerGoneLongerThanTheStallLimitIsWaitedForAndTheRunGoesOnByItself)
{
    // The server goes away in the middle of the sound stage, for several times the stall limit: the window says
    // the run waits for the connection for as long as it is gone, the computer stays awake, nothing that had
    // arrived is fetched again, and once the server answers the run goes on to its end without a click.
    DemoServer demo;
    const Catalogue catalogue (demo, false);
    const auto held = soundStageKill().stalled (catalogue);
    demo.server.setRule (held, faultRule (Kind::stall, -1, 4096));
    TempFolder parent;
    auto settings = testSettings (juce::String (demo.server.baseUrl()));
    MainComponent mc (settings);
    startTestInstallation (mc, parent.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return demo.server.requestCount (held) >= 1 || mc.runEnded;
                            },
                            120000))
        << mc.stepLabel1.getText();
    ASSERT_EQ (mc.installPhase, soundDownloads);
    const auto working = parent.file.getChildFile (workingFolderName);
    std::set<std::string> arrived;
    for (const auto& chunk : catalogue.chunks)
        if (working.getChildFile (chunk.libraryPath).existsAsFile())
            arrived.insert (chunk.serverPath);
    ASSERT_GT (arrived.size(), catalogue.chunks.size() / 3);

    const int port = demo.server.port();
    demo.server.stop();
    demo.server.clearRules();
    const auto gone = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.noInternetRectangle.isVisible() || mc.runEnded;
                            },
                            30000));
    // Gone for three stall limits: the run keeps waiting, and says so all along.
    const auto outageMs = 3 * 1000.0 * settings.stallSeconds;
    bool saidAllAlong = true;
    pumpUntil ([&]
               {
                   saidAllAlong = saidAllAlong && mc.noInternetRectangle.isVisible()
                                  && mc.noInternetLabel.getText() == "no Internet\nwaiting for the connection";
                   return ! saidAllAlong || mc.runEnded || juce::Time::getMillisecondCounterHiRes() - gone > outageMs;
               },
               60000);
    EXPECT_TRUE (saidAllAlong) << mc.noInternetLabel.getText();
    ASSERT_FALSE (mc.runEnded) << mc.stepLabel1.getText();
    EXPECT_TRUE (KeepAwake::isHeld());

    demo.server.clearRequests();
    ASSERT_TRUE (demo.server.start (port));
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine successfully") || mc.runEnded;
                            },
                            120000))
        << mc.stepLabel1.getText();
    EXPECT_EQ (mc.stepLabel1.getText(), "velMarine successfully installed!");
    EXPECT_FALSE (mc.noInternetRectangle.isVisible());
    expectSameTree (demo.expectedTree ("2.1", false), parent.file.getChildFile ("velMarine2 Standard"));
    const auto fetched = wholeFetches (demo.server);
    for (const auto& item : arrived)
        EXPECT_EQ (fetched.count (item), 0u) << item << " had arrived before the server went";
}

TEST (InterruptedInstallation, ArchivesThatHadArrivedAheadOfTheirTurnsAreTakenAsTheyAreUnderTheReleaseManifest)
{
    // Killed while a part hangs at its turn and the parts after it have arrived whole ahead of theirs: under a
    // release manifest the continuation takes those as they are, each checked by its hash, and fetches again only
    // the one that was spoilt meanwhile, which is no damaged copy that counts towards ending the run.
    DemoServer demo;
    ReleaseManifest manifest;
    manifest.version = 2.1;
    for (const auto& file : demo.software().findChildFiles (juce::File::findFiles, true))
        if (file.getFileName() != "Version2.txt")
            manifest.files[file.getRelativePathFrom (demo.serverRoot())] = { file.getSize(), sha256OfFile (file) };
    ASSERT_TRUE (writeText (demo.serverRoot().getChildFile (releaseManifestPath), releaseManifestText (manifest)));

    const Catalogue catalogue (demo, false);
    ASSERT_GE (catalogue.parts.size(), 4u);
    const auto served = [&demo] (const ServedItem& item)
    {
        return demo.serverRoot().getChildFile (juce::String (item.serverPath).substring (1));
    };
    TempFolder parent;
    const auto working = parent.file.getChildFile (workingFolderName);
    const auto ahead = working.getChildFile ("velMarine archives ahead");
    // the parts that stand whole in the folder of archives fetched ahead
    const auto wholeAhead = [&]
    {
        std::map<std::string, juce::File> found;
        for (const auto& file : ahead.findChildFiles (juce::File::findFiles, false))
            for (const auto& part : catalogue.parts)
                if (file.getSize() == served (part).getSize() && file.hasIdenticalContentTo (served (part)))
                    found[part.serverPath] = file;
        return found;
    };

    const auto& atItsTurn = catalogue.parts[1];
    demo.server.setRule (atItsTurn.serverPath, faultRule (Kind::stall, -1, 4096));
    {
        ChildRun child ("--child-install", juce::String (demo.server.baseUrl()), parent.file, false);
        ASSERT_GT (child.pid, 0);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return (demo.server.requestCount (atItsTurn.serverPath) >= 1 && wholeAhead().size() >= 2) || ! child.isRunning();
                                },
                                120000))
            << child.describe();
        ASSERT_TRUE (child.isRunning()) << child.describe();
        ASSERT_TRUE (child.killNow()) << child.describe();
    }
    demo.server.clearRules();
    auto leftWhole = wholeAhead();
    ASSERT_GE (leftWhole.size(), 2u);
    ASSERT_EQ (leftWhole.count (atItsTurn.serverPath), 0u);
    // one of them spoilt after the kill, its size kept: a power cut can leave such a file
    const auto spoilt = leftWhole.begin()->first;
    ASSERT_TRUE (flipByte (leftWhole.begin()->second, 100));
    leftWhole.erase (leftWhole.begin());

    demo.server.clearRequests();
    auto mc = runToTheEnd (
        demo, [&parent] (MainComponent& c)
        {
            startInstallationInFolder (&c, parent.file);
        },
        false);
    expectSameTree (demo.expectedTree ("2.1", false), parent.file.getChildFile ("velMarine2 Standard"));
    EXPECT_FALSE (working.exists());
    for (const auto& [path, file] : leftWhole)
        EXPECT_EQ (demo.server.requestCount (path), 0) << path << " had arrived whole ahead of its turn";
    EXPECT_EQ (demo.server.requestCount (spoilt), 1) << spoilt << " was spoilt after the kill";
    EXPECT_EQ (mc->turn.damagedCopies, 0);
}

TEST (InterruptedInstallation, AServerGoneWhileAPartIsHalfDownCostsNoneOfItsBytes)
{
    // Half of a part has arrived when the server goes, for three stall limits: once it is back the part goes on
    // from the bytes on disk, by range, and the installation ends with the exact library.
    DemoServer demo;
    const Catalogue catalogue (demo, false);
    const auto& part = catalogue.parts[0];
    const auto partBytes = demo.serverRoot().getChildFile (juce::String (part.serverPath).substring (1)).getSize();
    ASSERT_GT (partBytes, 64 * 1024);
    demo.server.setRule (part.serverPath, faultRule (Kind::stall, 1, partBytes / 2));
    TempFolder parent;
    const auto working = parent.file.getChildFile (workingFolderName);
    auto settings = testSettings (juce::String (demo.server.baseUrl()));
    MainComponent mc (settings);
    startTestInstallation (mc, parent.file);
    const auto halfOnDisk = [&]
    {
        for (const auto& file : working.findChildFiles (juce::File::findFiles, true, "*.zip"))
            if (file.getSize() == partBytes / 2)
                return true;
        return false;
    };
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return (demo.server.requestCount (part.serverPath) >= 1 && halfOnDisk()) || mc.runEnded;
                            },
                            60000))
        << mc.stepLabel1.getText();
    const int port = demo.server.port();
    demo.server.stop();
    demo.server.clearRules();
    const auto gone = juce::Time::getMillisecondCounterHiRes();
    pumpUntil ([&]
               {
                   return mc.runEnded || juce::Time::getMillisecondCounterHiRes() - gone > 3 * 1000.0 * settings.stallSeconds;
               },
               60000);
    ASSERT_FALSE (mc.runEnded) << mc.stepLabel1.getText();
    EXPECT_TRUE (mc.noInternetRectangle.isVisible());

    demo.server.clearRequests();
    ASSERT_TRUE (demo.server.start (port));
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine successfully") || mc.runEnded;
                            },
                            120000))
        << mc.stepLabel1.getText();
    EXPECT_EQ (mc.stepLabel1.getText(), "velMarine successfully installed!");
    expectSameTree (demo.expectedTree ("2.1", false), parent.file.getChildFile ("velMarine2 Standard"));
    std::vector<std::string> ranges;
    for (const auto& r : demo.server.requests())
        if (r.path == part.serverPath)
            ranges.push_back (r.range);
    ASSERT_EQ (ranges.size(), 1u) << "the part was asked for more than once after the server came back";
    EXPECT_EQ (ranges[0], "bytes=" + std::to_string (partBytes / 2) + "-");
}
