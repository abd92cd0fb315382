// The run's speed limit: one budget for all transfers together on the loopback server (HTTP/1.1 connections, or
// HTTP/2 streams of one connection), changed and lifted while they run; the window's choice applied to the run and
// remembered for the next one; the preference file read back as it was written.
#include "TestSupport.h"
#include "TlsServer.h"

#include <chrono>

using namespace vmtest;

namespace
{
double secondsNow()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Bytes a second the transfers take while the count they wrote grows by this many bytes, from the first
    moment it passes the start given; negative when it doesn't grow that far in time. */
double measuredRate (const std::function<juce::int64()>& bytes, juce::int64 over, int timeoutMs)
{
    const auto b0 = bytes();
    const double t0 = secondsNow();
    if (! pumpUntil ([&]
                     {
                         return bytes() >= b0 + over;
                     },
                     timeoutMs))
        return -1.0;
    return (double) (bytes() - b0) / (secondsNow() - t0);
}

/** The six files the cap tests fetch: 32 MiB each of bytes that don't compress. */
void writeLargeFiles (const juce::File& rootFolder, int fileCount)
{
    constexpr juce::int64 fileBytes = 32LL << 20;
    juce::MemoryBlock block (1 << 20);
    juce::Random random (29);
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) random.nextInt (256);
    for (int f = 0; f < fileCount; ++f)
    {
        juce::FileOutputStream out (rootFolder.getChildFile ("big" + juce::String (f) + ".bin"));
        ASSERT_TRUE (out.openedOk());
        for (juce::int64 written = 0; written < fileBytes; written += (juce::int64) block.getSize())
            ASSERT_TRUE (out.write (block.getData(), block.getSize()));
    }
}

/** Six large files at once, as the sound stage keeps chunks in flight, from the server at baseUrl serving root:
    under two caps in turn the sum follows the cap, not each transfer; lifted mid-run, the same transfers go on at
    the line's own speed, and every file arrives as served. */
void expectTheCapHoldsForAllTogether (const juce::String& baseUrl, const juce::File& rootFolder, const juce::File& localFolder)
{
    constexpr int fileCount = 6;
    const auto engine = TransferEngine::shared();
    const auto firstCap = bytesPerSecondOfMbit (20), secondCap = bytesPerSecondOfMbit (50);
    engine->setSpeedLimit (firstCap);

    std::vector<std::unique_ptr<velMarineDownloadTask>> tasks;
    for (int f = 0; f < fileCount; ++f)
    {
        tasks.push_back (std::make_unique<velMarineDownloadTask> (baseUrl + "/big" + juce::String (f) + ".bin",
                                                                  localFolder.getChildFile ("big" + juce::String (f) + ".bin"), 30, 5));
        // The first answer tells the engine which protocol the server speaks, as the lists do in a run: over
        // HTTP/1.1 the others open connections of their own, over HTTP/2 they share the first.
        if (f == 0)
        {
            ASSERT_TRUE (pumpUntil ([&]
                                    {
                                        return tasks[0]->hasServerAnswer();
                                    },
                                    30000));
        }
    }
    const auto received = [&tasks]
    {
        juce::int64 sum = 0;
        for (const auto& task : tasks)
            sum += task->getLengthDownloaded();
        return sum;
    };
    const auto transfersUnderWay = [&tasks]
    {
        return (int) std::count_if (tasks.begin(), tasks.end(), [] (const auto& task)
                                    {
                                        return task->getLengthDownloaded() > 0 && ! task->isFinished();
                                    });
    };

    // Past the start (connections, the first burst the bucket allows), then over several seconds each.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return received() >= firstCap;
                            },
                            30000));
    for (const auto cap : { firstCap, secondCap })
    {
        SCOPED_TRACE (cap);
        engine->setSpeedLimit (cap);
        // what the line did under the last cap is behind us once the new one has run a moment
        ASSERT_GT (measuredRate (received, cap / 2, 30000), 0.0);
        const double rate = measuredRate (received, cap * 6, 60000);
        EXPECT_NEAR (rate / (double) cap, 1.0, 0.04) << rate << " bytes a second under a cap of " << cap;
        EXPECT_GE (transfersUnderWay(), 4) << "the budget was not shared by the transfers in flight";
    }

    // Lifted mid-run: the same transfers go on at the line's own speed.
    engine->setSpeedLimit (0);
    const auto bytesAtLift = received();
    const double liftedAt = secondsNow();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return std::all_of (tasks.begin(), tasks.end(), [] (const auto& task)
                                                    {
                                                        return task->isFinished();
                                                    });
                            },
                            120000));
    const double rateAfter = (double) (received() - bytesAtLift) / (secondsNow() - liftedAt);
    EXPECT_GT (rateAfter, 4.0 * (double) secondCap);
    // every piece held back came through once, none twice: the files are the served ones
    for (int f = 0; f < fileCount; ++f)
    {
        const auto name = "big" + juce::String (f) + ".bin";
        EXPECT_FALSE (tasks[(size_t) f]->hadError()) << tasks[(size_t) f]->getErrorText();
        juce::MemoryBlock served, fetched;
        ASSERT_TRUE (rootFolder.getChildFile (name).loadFileAsData (served) && localFolder.getChildFile (name).loadFileAsData (fetched));
        EXPECT_TRUE (served == fetched) << name;
    }
}

} // namespace

TEST (SpeedLimit, TheCapHoldsForAllTransfersTogetherAndLiftingItRestoresFullSpeed)
{
    TempFolder root, local;
    writeLargeFiles (root.file, 6);
    velmarine::TestServer server (root.path().toStdString());
    ASSERT_TRUE (server.start (0));
    expectTheCapHoldsForAllTogether (juce::String (server.baseUrl()), root.file, local.file);
    EXPECT_EQ (server.mostRequestsInFlight(), 6);
}

// Over HTTP/2 the transfers are streams of one connection: a stream the budget holds back is paused alone.
TEST (SpeedLimit, TheCapHoldsOverHttp2StreamsOfOneConnection)
{
    TempFolder root, local;
    writeLargeFiles (root.file, 6);
    TlsServer server (root.file, ServerCertificate::good);
    ASSERT_TRUE (server.isRunning()) << server.describe();
    TrustedAuthority trust (server.authority());
    expectTheCapHoldsForAllTogether (server.baseUrl(), root.file, local.file);
}

TEST (SpeedLimit, TheWindowsChoiceCapsTheRunAndIsRememberedForTheNext)
{
    DemoServer demo;
    // the run stays in its stages while the test looks at it: its first chunk never arrives
    demo.server.setRule (firstChunkPath (demo), faultRule (velmarine::FaultRule::Kind::stall));
    TempFolder preferences, chosen, chosenAgain;
    auto settings = testSettings (demo.server.baseUrl());
    settings.preferencesFile = preferences.file.getChildFile ("prefs/velMarineInstaller.settings");

    auto mc = std::make_unique<MainComponent> (settings);
    ASSERT_TRUE (waitForStartup (*mc));
    EXPECT_EQ (mc->speedLimitBox.getText(), "Full speed"); // nothing remembered yet
    EXPECT_FALSE (mc->speedLimitBox.isVisible());          // no run, nothing to limit

    startTestInstallation (*mc, chosen.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->speedLimitBox.isVisible() && mc->transferEngine != nullptr
                                       && mc->lineRateLabel.getText().startsWith ("now ");
                            },
                            60000))
        << mc->stepLabel1.getText();
    EXPECT_EQ (mc->transferEngine->speedLimit(), 0);
    EXPECT_EQ (mc->speedLimitBox.getText(), "Full speed") << "the menu shows the run's choice while it works";

    // as a click on the menu's item does
    mc->speedLimitBox.setSelectedId (speedLimitChoices().indexOf (10) + 1, juce::sendNotificationSync);
    EXPECT_EQ (mc->transferEngine->speedLimit(), 10 * 1000 * 1000 / 8);
    EXPECT_EQ (mc->runProgress.speedCap(), 10 * 1000 * 1000 / 8); // the time left goes by it
    EXPECT_EQ (readSpeedLimitPreference (settings.preferencesFile), 10);

    mc = nullptr;
    ASSERT_FALSE (TransferEngine::anyAlive());

    // The next run starts under the cap chosen last time.
    mc = std::make_unique<MainComponent> (settings);
    ASSERT_TRUE (waitForStartup (*mc));
    EXPECT_EQ (mc->speedLimitBox.getText(), "10 Mbit/s");
    startTestInstallation (*mc, chosenAgain.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->transferEngine != nullptr && mc->transferEngine->speedLimit() == 10 * 1000 * 1000 / 8;
                            },
                            60000));
    mc->speedLimitBox.setSelectedId (speedLimitChoices().indexOf (0) + 1, juce::sendNotificationSync);
    EXPECT_EQ (mc->transferEngine->speedLimit(), 0);
    EXPECT_EQ (mc->runProgress.speedCap(), 0.0);
    EXPECT_EQ (readSpeedLimitPreference (settings.preferencesFile), 0);
}

TEST (PureLogicSpeedLimit, ThePreferenceIsReadBackAsWritten)
{
    TempFolder folder;
    const auto file = folder.file.getChildFile ("a folder not there yet/velMarineInstaller.settings");
    EXPECT_EQ (readSpeedLimitPreference (file), 0); // no file: full speed

    for (const int choice : speedLimitChoices())
    {
        EXPECT_TRUE (writeSpeedLimitPreference (file, choice));
        EXPECT_EQ (readSpeedLimitPreference (file), choice);
    }
    EXPECT_FALSE (writeSpeedLimitPreference (file, 7)); // not one of the choices: the file keeps the last one
    EXPECT_EQ (readSpeedLimitPreference (file), speedLimitChoices().getLast());

    // a file from another version or edited by hand: nothing but a choice is taken
    const char* const foreign[] = { "", "not xml", "<PROPERTIES><VALUE name=\"speedLimitMbitPerSecond\" val=\"-5\"/></PROPERTIES>",
                                    "<PROPERTIES><VALUE name=\"speedLimitMbitPerSecond\" val=\"7\"/></PROPERTIES>" };
    for (const auto* text : foreign)
    {
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (readSpeedLimitPreference (file), 0) << text;
    }

    // a folder where the file should be: nothing remembered, nothing thrown
    const auto blocked = folder.file.getChildFile ("blocked");
    ASSERT_TRUE (blocked.getChildFile ("a file of the user's").create().wasOk());
    EXPECT_FALSE (writeSpeedLimitPreference (blocked, 20));
    EXPECT_EQ (readSpeedLimitPreference (blocked), 0);

    EXPECT_EQ (speedLimitChoiceText (0), "Full speed");
    EXPECT_EQ (speedLimitChoiceText (20), "20 Mbit/s");
    EXPECT_EQ (bytesPerSecondOfMbit (20), 2500000);
    EXPECT_EQ (lineRateText (2500000.0), "20.0 Mbit/s");
    EXPECT_EQ (lineRateText (100.0e6 / 8), "100 Mbit/s");
    EXPECT_EQ (lineRateText (100.028e6 / 8), "100 Mbit/s");
    EXPECT_EQ (lineRateText (99.96e6 / 8), "100 Mbit/s");
    EXPECT_EQ (lineRateText (99.94e6 / 8), "99.9 Mbit/s");
}

TEST (PureLogicSpeedLimit, TheLineRateFollowsTheLastSeconds)
{
    LineRate rate;
    EXPECT_LT (rate.bytesPerSecond(), 0.0);
    juce::int64 bytes = 0;
    double now = 0.0;
    for (; now < 10.0; now += 0.2, bytes += 200000) // 1 MB/s
        rate.add (bytes, now);
    EXPECT_NEAR (rate.bytesPerSecond(), 1.0e6, 1.0e4);
    for (const double end = now + 4.0; now < end; now += 0.2, bytes += 20000) // 100 kB/s for longer than the window
        rate.add (bytes, now);
    EXPECT_NEAR (rate.bytesPerSecond(), 1.0e5, 1.0e4);
    rate.reset();
    EXPECT_LT (rate.bytesPerSecond(), 0.0);
}

TEST (PureLogicSpeedLimit, TheBucketKeepsAGreedyLineToTheCapAndForgetsWhatWentThroughWithoutOne)
{
    // A line that would take a piece every tenth of a millisecond (160 MB/s), on a simulated clock.
    SpeedLimit limit;
    auto now = SpeedLimit::Clock::time_point {} + std::chrono::hours (1);
    constexpr size_t piece = 16384;
    const auto greedyFor = [&] (std::chrono::milliseconds span)
    {
        juce::int64 taken = 0;
        for (const auto end = now + span; now < end; now += std::chrono::microseconds (100))
            if (limit.mayReceive (now))
            {
                limit.took (piece);
                taken += (juce::int64) piece;
            }
        return taken;
    };

    const juce::int64 caps[] = { bytesPerSecondOfMbit (5), bytesPerSecondOfMbit (20), bytesPerSecondOfMbit (100) };
    for (const auto cap : caps)
    {
        SCOPED_TRACE (cap);
        limit.setBytesPerSecond (cap);
        const auto taken = greedyFor (std::chrono::seconds (10));
        // within one piece and the bucket's burst of the cap's ten seconds
        EXPECT_NEAR ((double) taken, 10.0 * (double) cap, (double) piece + 0.2 * (double) cap + 64.0 * 1024.0);
        // a held transfer is told to wait until the next piece may come, at most a second
        if (! limit.mayReceive (now))
        {
            const auto wait = limit.waitBeforeNextPiece (now);
            EXPECT_GE (wait.count(), 1);
            EXPECT_LE (wait.count(), 1000);
            EXPECT_TRUE (limit.mayReceive (now + wait));
        }
    }

    // Lifted: everything goes through at once; capped again, what went through meanwhile is no debt.
    limit.setBytesPerSecond (0);
    EXPECT_EQ (greedyFor (std::chrono::milliseconds (100)), (juce::int64) piece * 1000);
    limit.setBytesPerSecond (bytesPerSecondOfMbit (20));
    EXPECT_NEAR ((double) greedyFor (std::chrono::seconds (1)), (double) bytesPerSecondOfMbit (20), (double) piece);
    EXPECT_GE (limit.bytesTaken(), (juce::int64) piece * 1000);
}
