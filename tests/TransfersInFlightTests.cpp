// Several transfers in flight at once on the one transfer engine: the sound stage keeps many chunks on
// their way, a chunk that breaks among them goes on where it broke, closing the window ends them all, and
// instrument archives download ahead while one unpacks; before all of them the eighteen lists travel side by side.
#include "TestSupport.h"

#include <algorithm>
#include <set>

using namespace vmtest;
using Kind = velmarine::FaultRule::Kind;

namespace
{
const juce::String serverFolders[] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };
const std::string mainPackagePath = "/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";

juce::StringArray listLines (DemoServer& demo, const char* name)
{
    juce::MemoryBlock bytes;
    demo.software().getChildFile ("Wq7Hd4Lm/lists").getChildFile (name).loadFileAsData (bytes);
    return splitListLines (bytes);
}

/** The server paths of the chunks a new Standard installation fetches, in list order. */
std::vector<std::string> standardChunkPaths (DemoServer& demo)
{
    const auto names = listLines (demo, "all_chunk_files.txt"), web = listLines (demo, "all_chunk_files_web.txt"),
               where = listLines (demo, "all_chunk_files_where.txt"), exist = listLines (demo, "all_chunk_files_exist.txt");
    std::vector<std::string> paths;
    for (int i = 0; i < names.size(); ++i)
        if (exist[i].contains ("true") && ! names[i].contains ("96kHz"))
            paths.push_back ((juce::String ("/files/software/") + serverFolders[where[i].getIntValue()] + "/sounds/"
                              + splitWebLineTokens (web[i])[1] + ".dat")
                                 .toStdString());
    return paths;
}

/** The name a new Standard installation gives the chunk served at path. */
juce::String chunkNameOf (DemoServer& demo, const std::string& path)
{
    const auto names = listLines (demo, "all_chunk_files.txt"), web = listLines (demo, "all_chunk_files_web.txt");
    for (int i = 0; i < names.size(); ++i)
        if (juce::String (path).endsWith ("/sounds/" + splitWebLineTokens (web[i])[1] + ".dat"))
            return names[i];
    return {};
}

juce::int64 servedSize (DemoServer& demo, const std::string& path)
{
    return demo.serverRoot().getChildFile (juce::String (path).substring (1)).getSize();
}

/** Answers held back for a moment, so that chunks started together are seen on their way together. */
velmarine::FaultRule heldBack (int milliseconds)
{
    velmarine::FaultRule rule;
    rule.kind = Kind::delay;
    rule.delayMs = milliseconds;
    rule.failFirst = 1;
    return rule;
}

struct SoundRun
{
    explicit SoundRun (DemoServer& d) : demo (d)
    {
        mc = std::make_unique<MainComponent> (testSettings (juce::String (demo.server.baseUrl())));
        EXPECT_TRUE (waitForStartup (*mc));
    }

    bool finishes()
    {
        return pumpUntil ([this]
                          {
                              return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                          },
                          180000);
    }

    DemoServer& demo;
    TempFolder target;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

TEST (TransfersInFlight, ManyChunksTravelSideBySideAndTheTreeIsExact)
{
    DemoServer demo;
    const auto chunks = standardChunkPaths (demo);
    ASSERT_GE (chunks.size(), 12u);
    for (const auto& path : chunks)
        demo.server.setRule (path, heldBack (300));

    SoundRun run (demo);
    demo.server.clearRequests();
    startTestInstallation (*run.mc, run.target.file);
    ASSERT_TRUE (run.finishes()) << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));

    // One chunk after another would never have two requests open at once.
    EXPECT_GE (demo.server.mostRequestsInFlight(), 4);
    for (const auto& path : chunks)
        EXPECT_EQ (demo.server.requestCount (path), 1) << path;

    // Every list arrived in the first round: the version file that travels with each round was asked for once.
    EXPECT_EQ (demo.server.requestCount ("/files/software/Version2.txt"), 1);

    // The run's requests share its engine's connections, from the lists to the last chunk: never more than its
    // bound, the answer for the release manifest this server lacks included.
    std::set<int> connections;
    for (const auto& request : demo.server.requests())
        connections.insert (request.clientPort);
    EXPECT_LE ((long) connections.size(), TransferEngine::maxHostConnections);
}

TEST (TransfersInFlight, AChunkBrokenAmongOthersInFlightGoesOnWhereItBroke)
{
    DemoServer demo;
    const auto chunks = standardChunkPaths (demo);
    ASSERT_GE (chunks.size(), 12u);
    const auto& broken = chunks[3];
    const auto size = servedSize (demo, broken);
    ASSERT_GT (size, 1000);
    for (const auto& path : chunks)
        demo.server.setRule (path, heldBack (300));
    demo.server.setRule (broken, faultRule (Kind::cutAfter, 1, size / 2));

    SoundRun run (demo);
    startTestInstallation (*run.mc, run.target.file);
    ASSERT_TRUE (run.finishes()) << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
    EXPECT_GE (demo.server.mostRequestsInFlight(), 4);

    // the whole request, cut, then the rest of the same file
    std::vector<velmarine::RequestRecord> asked;
    for (const auto& r : demo.server.requests())
        if (r.path == broken)
            asked.push_back (r);
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked[0].range, "");
    EXPECT_EQ (asked[1].range, "bytes=" + std::to_string (size / 2) + "-");
    EXPECT_FALSE (asked[1].ifRange.empty());
}

TEST (TransfersInFlight, ClosingTheWindowWithManyTransfersInFlightEndsThemAllAtOnce)
{
    DemoServer demo;
    const auto chunks = standardChunkPaths (demo);
    ASSERT_GE (chunks.size(), 12u);
    // every chunk sends a little and then nothing for a minute
    for (const auto& path : chunks)
        demo.server.setRule (path, faultRule (Kind::stall, -1, 100));

    auto run = std::make_unique<SoundRun> (demo);
    run->mc->settings.stallSeconds = 60;
    run->mc->settings.lowSpeedSeconds = 60;
    startTestInstallation (*run->mc, run->target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return run->mc->installPhase == soundDownloads && demo.server.mostRequestsInFlight() >= 4;
                            },
                            60000))
        << "phase " << run->mc->installPhase << ", most requests in flight " << demo.server.mostRequestsInFlight();
    EXPECT_TRUE (TransferEngine::anyAlive());

    // Long before a stalled transfer would give up, the component is gone and so is the engine's thread.
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    run->mc.reset();
    const auto closedAfterMs = juce::Time::getMillisecondCounterHiRes() - closing;
    EXPECT_LT (closedAfterMs, 10000.0) << "the component took " << closedAfterMs << " ms to go";
    EXPECT_FALSE (TransferEngine::anyAlive());
}

TEST (TransfersInFlight, InstrumentArchivesDownloadAheadWhileOneUnpacksAndArePlacedInOrder)
{
    DemoServer demo;
    // the instruments' own archives, not the parts (named <instrument>.<type><index>.zip)
    std::vector<std::string> archives;
    for (const auto& file : demo.software().findChildFiles (juce::File::findFiles, true, "*.zip"))
        if (file.getParentDirectory().getFileName() == "instruments" && file.getFileNameWithoutExtension().indexOfChar ('.') < 0)
            archives.push_back ("/" + file.getRelativePathFrom (demo.serverRoot()).toStdString());
    ASSERT_GE (archives.size(), 3u);
    for (const auto& path : archives)
        demo.server.setRule (path, heldBack (300));

    SoundRun run (demo);
    startTestInstallation (*run.mc, run.target.file);
    // The lists travel side by side; from the main package on, until the instruments, every request comes alone.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return demo.server.requestCount (mainPackagePath) > 0;
                            },
                            120000));
    demo.server.clearRequests();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return run.mc->installPhase == bigInstrumentDownloads || run.mc->installPhase == soundDownloads;
                            },
                            120000))
        << "phase " << run.mc->installPhase;
    EXPECT_GE (demo.server.mostRequestsInFlight(), 2);
    ASSERT_TRUE (run.finishes()) << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
    for (const auto& path : archives)
        EXPECT_EQ (demo.server.requestCount (path), 1) << path;
}

TEST (TransfersInFlight, TheWindowsFillUpToTheirBoundsAndNoFurther)
{
    // Every instrument archive and chunk answer is held back, so that both windows fill: the driver keeps
    // maxArchivesAhead archives beside the one at its turn and maxChunksInFlight chunks on their way, no more.
    DemoServer demo;
    const auto web = listLines (demo, "all_instruments_web.txt"), where = listLines (demo, "all_instruments_where.txt");
    ASSERT_GT (web.size(), maxArchivesAhead + 1);
    for (int i = 0; i < web.size(); ++i)
        demo.server.setRule ((juce::String ("/files/software/") + serverFolders[where[i].getIntValue()] + "/instruments/" + web[i] + ".zip").toStdString(),
                             heldBack (400));
    const auto chunks = standardChunkPaths (demo);
    ASSERT_GT ((int) chunks.size(), maxChunksInFlight);
    for (const auto& path : chunks)
        demo.server.setRule (path, heldBack (400));

    SoundRun run (demo);
    startTestInstallation (*run.mc, run.target.file);
    size_t mostAhead = 0, mostChunks = 0;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                mostAhead = std::max (mostAhead, run.mc->archivesAhead.size());
                                mostChunks = std::max (mostChunks, run.mc->chunksInFlight.size());
                                return run.mc->stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            180000))
        << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    EXPECT_EQ (mostAhead, (size_t) maxArchivesAhead);
    EXPECT_EQ (mostChunks, (size_t) maxChunksInFlight);
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
}

TEST (TransfersInFlight, AnArchiveBrokenAheadOfItsTurnGoesOnWhereItBrokeUnderItsUsualName)
{
    // The third archive breaks half-way while the first is held back: it breaks ahead of its turn, in
    // the folder of the archives ahead, and goes on at its turn from the file moved to its usual name.
    DemoServer demo;
    const auto web = listLines (demo, "all_instruments_web.txt"), where = listLines (demo, "all_instruments_where.txt");
    ASSERT_GE (web.size(), 3);
    std::vector<std::string> archives;
    for (int i = 0; i < web.size(); ++i)
        archives.push_back (
            (juce::String ("/files/software/") + serverFolders[where[i].getIntValue()] + "/instruments/" + web[i] + ".zip").toStdString());
    for (const auto& path : archives)
        demo.server.setRule (path, heldBack (300));
    const auto& broken = archives[2];
    const auto size = servedSize (demo, broken);
    ASSERT_GT (size, 1000);
    demo.server.setRule (broken, faultRule (Kind::cutAfter, 1, size / 2));

    SoundRun run (demo);
    startTestInstallation (*run.mc, run.target.file);
    ASSERT_TRUE (run.finishes()) << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));

    std::vector<velmarine::RequestRecord> asked;
    for (const auto& r : demo.server.requests())
        if (r.path == broken)
            asked.push_back (r);
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked[0].range, "");
    EXPECT_EQ (asked[1].range, "bytes=" + std::to_string (size / 2) + "-");
}

TEST (TransfersInFlight, BigInstrumentPartsDownloadAheadAndArePlacedOneAtATimeInOrder)
{
    // Every part's answer is held back: parts fetched one after another would have the first placed
    // before the third is asked for. The instruments' are held back a little too: the first parts are
    // on their way while the last instruments still are.
    DemoServer demo;
    std::vector<std::string> parts; // named <instrument>.<type><index>.zip
    for (const auto& file : demo.software().findChildFiles (juce::File::findFiles, true, "*.zip"))
        if (file.getParentDirectory().getFileName() == "instruments")
        {
            const auto path = "/" + file.getRelativePathFrom (demo.serverRoot()).toStdString();
            if (file.getFileNameWithoutExtension().indexOfChar ('.') >= 0)
                parts.push_back (path);
            else
                demo.server.setRule (path, heldBack (400));
        }
    ASSERT_GE (parts.size(), 3u);
    for (const auto& path : parts)
        demo.server.setRule (path, heldBack (1500));
    const auto partsAskedFor = [&]
    {
        return std::count_if (parts.begin(), parts.end(), [&demo] (const std::string& path)
                              {
                                  return demo.server.requestCount (path) >= 1;
                              });
    };

    SoundRun run (demo);
    startTestInstallation (*run.mc, run.target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return partsAskedFor() >= 1;
                            },
                            120000))
        << "phase " << run.mc->installPhase;
    EXPECT_EQ (run.mc->installPhase, instrumentDownloads) << "the parts waited for the instruments' end";
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return partsAskedFor() >= 3;
                            },
                            120000))
        << "phase " << run.mc->installPhase;
    EXPECT_TRUE (run.mc->installPhase == instrumentDownloads || (run.mc->installPhase == bigInstrumentDownloads && run.mc->entryIndex <= 0))
        << "the third part was asked for only after the first was placed: phase " << run.mc->installPhase << ", entry " << run.mc->entryIndex;
    EXPECT_GE (demo.server.mostRequestsInFlight(), 3);

    ASSERT_TRUE (run.finishes()) << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
    EXPECT_GE (partsAskedFor(), 3);
    for (const auto& path : parts)
        EXPECT_LE (demo.server.requestCount (path), 1) << path;
}

TEST (TransfersInFlight, ListFilesTravelSideBySideAndOneFailingAmongThemIsAskedAgain)
{
    // Every list held back a moment: lists fetched one after another would never have two requests open.
    // One in the middle of the instrument set answers 500 twice, and is asked again until it comes.
    DemoServer demo;
    const auto listFolder = demo.software().getChildFile ("Wq7Hd4Lm/lists");
    std::vector<std::string> lists;
    for (const auto& file : listFolder.findChildFiles (juce::File::findFiles, false, "*.txt"))
        lists.push_back ("/" + file.getRelativePathFrom (demo.serverRoot()).toStdString());
    ASSERT_EQ (lists.size(), 18u);
    for (const auto& path : lists)
        demo.server.setRule (path, heldBack (300));
    const std::string failing = "/files/software/Wq7Hd4Lm/lists/all_instruments_multi_index.txt";
    ASSERT_NE (std::find (lists.begin(), lists.end(), failing), lists.end());
    demo.server.setRule (failing, faultRule (Kind::status, 2, 0, 500));

    SoundRun run (demo);
    demo.server.clearRequests();
    startTestInstallation (*run.mc, run.target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return demo.server.requestCount (mainPackagePath) > 0;
                            },
                            120000))
        << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    EXPECT_GE (demo.server.mostRequestsInFlight(), 4);

    ASSERT_TRUE (run.finishes()) << run.mc->stepLabel1.getText() << " | phase " << run.mc->installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));
    for (const auto& path : lists)
        EXPECT_EQ (demo.server.requestCount (path), path == failing ? 3 : 1) << path;
}

TEST (TransfersInFlight, AFileAnsweredNotFoundForEverEndsTheRunContinuablyAfterGrowingPauses)
{
    struct Case
    {
        const char* what;
        std::string path;
        juce::String named;
    };
    DemoServer demo;
    const auto chunks = standardChunkPaths (demo);
    ASSERT_GE (chunks.size(), 12u);
    ASSERT_TRUE (chunkNameOf (demo, chunks[2]).isNotEmpty());
    const Case cases[] = {
        { "a chunk answered 404", chunks[2], "The sound chunk " + chunkNameOf (demo, chunks[2]) },
        { "an instrument archive answered 410", "/files/software/Wq7Hd4Lm/instruments/hornInF.zip", "The instrument Horn in F" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int status = juce::String (c.what).contains ("404") ? 404 : 410;
        demo.server.clearRules();
        demo.server.setRule (c.path, faultRule (Kind::status, -1, 0, status));

        SoundRun run (demo);
        auto& settings = run.mc->settings;
        settings.errorAnswerFirstPauseMs = 250;
        settings.errorAnswerMaxPauseMs = 800;
        demo.server.clearRequests();
        startTestInstallation (*run.mc, run.target.file);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return run.mc->runEnded.load();
                                },
                                40000))
            << run.mc->stepLabel4.getText() << " | asked " << demo.server.requestCount (c.path) << " times";

        const auto message = run.mc->stepLabel1.getText().replace ("\n", " ");
        EXPECT_TRUE (message.contains (c.named)) << message;
        EXPECT_TRUE (message.contains ("the server answered " + juce::String (status))) << message;
        EXPECT_TRUE (message.contains ("To continue, restart velMarineInstaller")) << message;

        // a bounded number of requests, each after a pause longer than the last
        std::vector<long long> times;
        for (const auto& r : demo.server.requests())
            if (r.path == c.path)
                times.push_back (r.atMs);
        ASSERT_GE ((int) times.size(), settings.lastingErrorAnswers);
        EXPECT_LE ((int) times.size(), settings.lastingErrorAnswers + 1) << "an archive's request ahead of its turn may come first";
        const auto first = times.size() - (size_t) settings.lastingErrorAnswers;
        for (size_t i = first + 1; i < times.size(); ++i)
            EXPECT_GE (times[i] - times[i - 1], juce::jmin (800, 250 << (i - first - 1)) - 5) << "request " << i;

        // nothing stands at the chunk's name, nor under its transfer's
        const auto name = chunkNameOf (demo, chunks[2]);
        const juce::File working (run.mc->workingFolder);
        for (const auto& f : working.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            EXPECT_TRUE (f.getFileName() != name && f.getFileName() != name + workingLayout::inProgressSuffix) << f.getFullPathName();
    }
}

TEST (TransfersInFlight, ATricklingChunkIsCutAtTheSpeedFloorAndFinishedByRange)
{
    DemoServer demo;
    const auto chunks = standardChunkPaths (demo);
    ASSERT_GE (chunks.size(), 12u);
    const auto& slow = chunks[1];
    ASSERT_GT (servedSize (demo, slow), 1000);
    auto trickle = faultRule (Kind::slowBody, 1);
    trickle.bytesPerSecond = 40; // it moves, far below the floor
    demo.server.setRule (slow, trickle);

    SoundRun run (demo);
    ASSERT_GT (run.mc->settings.lowSpeedBytesPerSecond, 40 * 4);
    demo.server.clearRequests();
    startTestInstallation (*run.mc, run.target.file);
    ASSERT_TRUE (pumpUntil ([&run]
                            {
                                return run.mc->stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            60000))
        << run.mc->stepLabel4.getText() << " | asked " << demo.server.requestCount (slow) << " times";
    expectSameTree (demo.expectedTree ("2.1", false), run.target.file.getChildFile ("velMarine2 Standard"));

    // cut by the floor with some bytes on disk, then only the rest asked for, by range
    std::vector<velmarine::RequestRecord> asked;
    for (const auto& r : demo.server.requests())
        if (r.path == slow)
            asked.push_back (r);
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked[0].range, "");
    EXPECT_TRUE (juce::String (asked[1].range).startsWith ("bytes=")) << asked[1].range;
    EXPECT_NE (asked[1].range, "bytes=0-");
    EXPECT_NE (asked[1].ifRange, "");
}
