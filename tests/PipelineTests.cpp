// The pipeline up to the unpacked main package: lists, main package download with every kind of
// transport fault, unpacking and placement, and the update's preparation of the old library.
#include "TestSupport.h"
#include "ZipFixtures.h"

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <dlfcn.h>
#endif

using namespace vmtest;

namespace
{
// The leading slash belongs to the path as requests, rules and request counts use it; a test that
// wants the same file on the demo server's disk cuts it off with substring (1).
const std::string mainPackagePath = "/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";

// Names relative to the root of both the expected tree and the working folder, files and folders
// mixed. Of data only some parts are listed, because data/groups may hold sounds and instruments
// that the main package doesn't bring.
const char* const mainPackageItems[] = { "#read me.pdf", "algorithmic orchestration", "changes.rtf", "velMarine learn.htm",
                                         "velMarine Version.rtf", "data/common_data", "data/graphics", "data/html", "docs",
                                         "Sonator_maxmsp", "Arranger_maxmsp", "Sonator_standalone", "Arranger_standalone",
                                         "install Sonator plugins.dmg" };

// One component with its own target folder against a server that the test owns. The server is held
// by reference and must outlive the run. Members go in reverse order, so mc is destroyed before
// target, the folder it works in.
struct PipelineRun
{
    explicit PipelineRun (DemoServer& d) : demo (d)
    {
        mc = std::make_unique<MainComponent> (testSettings (juce::String (demo.server.baseUrl())));
        // A fatal assertion can't be used in a constructor, so a startup that times out is
        // recorded as a failure and construction goes on.
        EXPECT_TRUE (waitForStartup (*mc));
        setServerFolders (mc.get());
        mc->adminPassword = "already asked";
    }

    ~PipelineRun()
    {
        // A test may destroy the component itself to play the closing of the window, which leaves
        // mc null here.
        if (mc != nullptr)
            mc->stopTimer();
    }

    /** Runs until the instrument stage is reached, then holds the driver there. */
    bool reachesInstruments (int timeoutMs = 60000)
    {
        const bool reached = pumpUntil ([this]
                                        {
                                            // A range and not one value: the driver runs while
                                            // messages are pumped and may have gone past
                                            // instrumentDownloads by the time the phase is looked
                                            // at.
                                            return mc->installPhase >= instrumentDownloads && mc->installPhase <= soundDownloads;
                                        },
                                        timeoutMs);
        // The timer is stopped after a time-out too, so the phase and label reported below, and
        // whatever the caller inspects, no longer change through the driver.
        mc->stopTimer();
        if (! reached)
            ADD_FAILURE() << "phase " << mc->installPhase << ": " << mc->stepLabel1.getText();
        return reached;
    }

    juce::File working() const { return juce::File (mc->workingFolder); }

    // A missing item ends this function through ASSERT_TRUE, which skips the checks below it, but
    // the calling test goes on. The version selects the tree to compare with, such as "2.1" for an
    // installation and "2.2" after the update.
    void expectMainPackagePlaced (const juce::String& version)
    {
        const auto expected = demo.expectedTree (version, false);
        for (auto* item : mainPackageItems)
        {
            const auto want = expected.getChildFile (item);
            const auto got = working().getChildFile (item);
            ASSERT_TRUE (got.exists()) << item;
            // The expected side decides the kind of comparison: folders are compared as whole
            // trees, files by their bytes.
            if (want.isDirectory())
                expectSameTree (want, got);
            else
                EXPECT_TRUE (got.hasIdenticalContentTo (want)) << item;
        }
        EXPECT_TRUE (working().getChildFile ("data").isDirectory());
        // The unpacking folder, the archive and the downloaded lists are working material. The
        // search for lists is not recursive: it looks just at the top of the working folder.
        EXPECT_FALSE (working().getChildFile ("velMarine2").exists());
        EXPECT_FALSE (working().getChildFile ("velMarine2Arm64FromV1.20.zip").exists());
        EXPECT_TRUE (working().findChildFiles (juce::File::findFiles, false, "all_*.txt").isEmpty());
        EXPECT_FALSE (mc->noInternetLabel.isVisible());
    }

    DemoServer& demo;
    TempFolder target;
    std::unique_ptr<MainComponent> mc;
};

// Reads the list from the server's disk and not through a request, so the request counts stay
// untouched.
juce::StringArray servedListLines (DemoServer& demo, const char* name)
{
    juce::MemoryBlock block;
    demo.software().getChildFile ("Wq7Hd4Lm/lists").getChildFile (name).loadFileAsData (block);
    return splitListLines (block);
}

#if JUCE_LINUX
/** The X server's screen saver as another client sees it, with its time-out cut to a second: a saver that is
    held off (XScreenSaverSuspend, the framework's switch) runs out its time without starting. The server's
    settings are put back at the end. */
struct ScreenSaverProbe
{
    // The library fills this structure through a pointer, so the order and types of the fields
    // must match its own definition. Declaring it here does without the extension's header.
    struct Info // XScreenSaverInfo
    {
        Window window;
        int state, kind;
        unsigned long tilOrSince, idle, eventMask;
    };
    using QueryInfo = int (*) (Display*, Drawable, Info*);
    static constexpr int saverOn = 1; // the extension's state of a saver that runs

    ScreenSaverProbe()
    {
        // The library is looked up at run time, so the test program starts without it; then query
        // stays null and works() is false. It is left loaded, because query points into it.
        if (auto* library = dlopen ("libXss.so.1", RTLD_NOW))
            query = (QueryInfo) dlsym (library, "XScreenSaverQueryInfo");
        display = XOpenDisplay (nullptr);
        if (display == nullptr || query == nullptr)
            return;
        // The old settings must be read before the next call replaces them, since the destructor
        // puts back what is stored here.
        XGetScreenSaver (display, &timeout, &interval, &blanking, &exposures);
        XSetScreenSaver (display, timeoutSeconds, 0, DontPreferBlanking, DefaultExposures);
        XSync (display, False);
    }

    ~ScreenSaverProbe()
    {
        if (display == nullptr)
            return;
        // The settings were changed only if both the display and the function were found. Without
        // the function the stored values are still zeros, and setting them would overwrite the
        // server's own.
        if (query != nullptr)
            XSetScreenSaver (display, timeout, interval, blanking, exposures);
        XResetScreenSaver (display);
        XCloseDisplay (display);
    }

    bool works() const { return display != nullptr && query != nullptr; }

    /** Whether the saver is held off: it doesn't start within a few times its time-out (the message loop runs
        meanwhile, so that what the component sends reaches the server). */
    bool isHeldOff()
    {
        // Resetting restarts the idle time and ends a saver that already runs, so an earlier state
        // can't be taken for a start within this measurement. XSync waits until the server has
        // processed it.
        XResetScreenSaver (display);
        XSync (display, False);
        Info info {};
        // With a time-out of 1 s the wait is 3 * 1000 * 1 = 3000 ms. A saver that isn't held off
        // starts after about one second and ends the wait early, whereas a held one costs the full
        // three seconds.
        const bool saverStarted = pumpUntil ([&]
                                             {
                                                 query (display, DefaultRootWindow (display), &info);
                                                 return info.state == saverOn;
                                             },
                                             3 * 1000 * timeoutSeconds);
        // Ends the saver if it did start, so that it isn't left running for the next measurement.
        XResetScreenSaver (display);
        XSync (display, False);
        return ! saverStarted;
    }

    static constexpr int timeoutSeconds = 1;
    Display* display = nullptr;
    QueryInfo query = nullptr;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
};
#endif
} // namespace

// Looks at the computer's state while a run works and again after each of three ends: success, a
// stop after an error, and the destruction of the component. Each pass has its own server and
// component.
TEST (KeepAwake, TheComputerIsKeptAwakeWhileARunWorksAndMaySleepOnceItEndsStopsOrTheWindowCloses)
{
#if JUCE_LINUX
    ScreenSaverProbe saver;
    // The skip leaves the whole test, including the isHeld() checks that don't need the extension.
    if (! saver.works())
        GTEST_SKIP() << "no X screen saver extension (libXss) to ask";
    // The baseline: if something else on this display held the saver off, the later check during
    // the run would prove nothing.
    EXPECT_FALSE (saver.isHeldOff()) << "held off before any run";
#endif
    enum class End
    {
        finishes,
        stopsContinuably,
        windowCloses
    };
    for (const auto end : { End::finishes, End::stopsContinuably, End::windowCloses })
    {
        SCOPED_TRACE ((int) end);
        DemoServer demo;
        // the run waits for its main package while the computer is looked at
        demo.server.setRule (mainPackagePath, faultRule (velmarine::FaultRule::Kind::stall, -1, 100));
        PipelineRun run (demo);
        startInstallationInFolder (run.mc.get(), run.target.file);
        // Once the package has been requested the run is certainly in work, and the stall keeps it
        // from finishing while the saver is measured for several seconds.
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return demo.server.requestCount (mainPackagePath) >= 1;
                                },
                                20000));
        EXPECT_TRUE (KeepAwake::isHeld());
#if JUCE_LINUX
        EXPECT_TRUE (saver.isHeldOff());
#endif
        // Destroys the component in the middle of its download. Nothing is pumped before isHeld()
        // is read below, so the hold must be given up by the destruction itself.
        if (end == End::windowCloses)
            run.mc = nullptr;
        else
        {
            // The first request is still stalled at this point; the changed rules apply to what
            // the run asks for next. Without a rule the package arrives, with 404 the run gives
            // up.
            if (end == End::finishes)
                demo.server.clearRules();
            else
                demo.server.setRule (mainPackagePath, faultRule (velmarine::FaultRule::Kind::status, -1, 0, 404));
            EXPECT_TRUE (pumpUntil ([&]
                                    {
                                        // Either kind of end stops the wait, so a run that ends
                                        // the wrong way is reported by the comparison below at
                                        // once and not after 60 s.
                                        return run.mc->runEnded || run.mc->stepLabel1.getText().startsWith ("velMarine successfully");
                                    },
                                    60000))
                << run.mc->stepLabel1.getText();
            EXPECT_EQ (run.mc->stepLabel1.getText().startsWith ("velMarine successfully"), end == End::finishes) << run.mc->stepLabel1.getText();
        }
        EXPECT_FALSE (KeepAwake::isHeld());
#if JUCE_LINUX
        EXPECT_FALSE (saver.isHeldOff());
#endif
    }
}

TEST (Pipeline, InstallationReachesTheInstrumentStageWithTheMainPackagePlaced)
{
    DemoServer demo;
    PipelineRun run (demo);
    startInstallationInFolder (run.mc.get(), run.target.file);
    ASSERT_TRUE (run.reachesInstruments());

    run.expectMainPackagePlaced ("2.1");
    EXPECT_EQ (run.mc->installPhase, instrumentDownloads);
    // the instruments wait for nothing: the first may already have started when the driver is held
    EXPECT_LE (run.mc->entryIndex, 0);
    // An installation into a fresh folder is logged with 1 as the version on disk; the update test
    // expects the real one, 2.1, in the same place.
    EXPECT_TRUE (readLog (run.working()).startsWith ("velMarineVersioOnDisk 1\nvelMarineVersionNew 2.1\n"));

    // the lists hold their files' lines in order
    const auto names = servedListLines (demo, "all_instruments.txt");
    // Fatal, because the loop below indexes both lists with the same number and would run past the
    // shorter one.
    ASSERT_EQ ((int) run.mc->instrumentList.size(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (run.mc->instrumentList[(size_t) i].itemName, names[i]);
    EXPECT_EQ ((int) run.mc->bigInstrumentList.size(), servedListLines (demo, "all_instrument_multipathes.txt").size());
    EXPECT_EQ ((int) run.mc->chunkList.size(), servedListLines (demo, "all_chunk_pathes.txt").size());
    // On a server without faults one request is enough; a second would mean that the package was
    // fetched again without need.
    EXPECT_EQ (demo.server.requestCount (mainPackagePath), 1);
}

TEST (Pipeline, UpdateRemovesTheOldProgramItemsBeforeTheNewPackageArrives)
{
    // With true the server offers the newer release, so the 2.1 tree copied below serves as the
    // installed library and 2.2 is what must be placed.
    DemoServer demo (true);
    PipelineRun run (demo);
    const auto library = run.target.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
    // something the new package doesn't bring: it must not survive the removal of "/docs"
    ASSERT_TRUE (writeText (library.getChildFile ("docs/old notes.txt"), "old"));
    // Taken before the update starts, since the groups must come through this part of the run
    // unchanged.
    const auto groupsBefore = readTree (library.getChildFile ("data/groups"));

    run.mc->isUpdate = true;
    startUpdateOfFolder (run.mc.get(), library);
    EXPECT_EQ (run.mc->versionOnDisk, 2.1);
    ASSERT_TRUE (run.reachesInstruments());

    EXPECT_FALSE (library.exists()); // the library is being worked on under the working name
    run.expectMainPackagePlaced ("2.2");
    EXPECT_FALSE (run.working().getChildFile ("docs/old notes.txt").exists());
    // the instruments wait for nothing: the first may already be in work (its group parked) when the driver is held
    auto groupsAfter = readTree (run.working().getChildFile ("data/groups"));
    auto groupsExpected = groupsBefore;
    // The group in work is taken out of both maps, because its files may be parked elsewhere. The
    // added "/" limits this to the group's own files: "brass/horn/" doesn't match "brass/horn
    // 2/a.chunk". erase returns the next iterator, which keeps the loop valid.
    if (run.mc->entryIndex >= 0)
        for (auto* tree : { &groupsAfter, &groupsExpected })
            for (auto it = tree->begin(); it != tree->end();)
                it = it->first.startsWith (run.mc->instrumentList[(size_t) run.mc->entryIndex].groupPath + "/") ? tree->erase (it) : std::next (it);
    EXPECT_TRUE (groupsAfter == groupsExpected);
    EXPECT_TRUE (readLog (run.working()).startsWith ("velMarineVersioOnDisk 2.1\nvelMarineVersionNew 2.2\n"));
}

// Each case spoils the package's transfer in another way and expects the same placed result, so
// the checks don't depend on how the run recovers.
TEST (Pipeline, MainPackageSurvivesEveryTransportFault)
{
    struct Case
    {
        const char* name;
        velmarine::FaultRule rule;
    };
    using K = velmarine::FaultRule::Kind;
    const Case cases[] = {
        { "closed without an answer", faultRule (K::refuse, 2) },
        { "reset in the middle of the body", faultRule (K::cutAfter, 2) },
        { "404 then 200", faultRule (K::status, 2, 0, 404) },
        { "500", faultRule (K::status, 3) },
        { "stalled transfer", faultRule (K::stall, 1) },
        { "no Content-Length", faultRule (K::noContentLength) },
    };

    DemoServer demo;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The count starts at zero for each case; requests of the case before would otherwise
        // satisfy the comparison with failFirst.
        demo.server.clearRequests();
        demo.server.setRule (mainPackagePath, c.rule);

        PipelineRun run (demo);
        startInstallationInFolder (run.mc.get(), run.target.file);
        ASSERT_TRUE (run.reachesInstruments());
        run.expectMainPackagePlaced ("2.1");
        // A rule with a number of failures must have been used up: with failFirst 2 at least a
        // third request is needed. The case without Content-Length sets no such number and may
        // succeed at the first request.
        if (c.rule.failFirst > 0)
        {
            EXPECT_GT (demo.server.requestCount (mainPackagePath), c.rule.failFirst);
        }
        demo.server.clearRules();
    }
}

TEST (Pipeline, ServerDownShowsTheOverlayUntilItReturns)
{
    DemoServer demo;
    // The component's settings hold the address with this port, so the server must come back on
    // the same one for the waiting run to find it.
    const int port = demo.server.port();
    demo.server.setRule (mainPackagePath, faultRule (velmarine::FaultRule::Kind::stall, 1, 100));

    PipelineRun run (demo);
    startInstallationInFolder (run.mc.get(), run.target.file);
    // Waits until the transfer has begun, so that stopping the server cuts a running download and
    // not the fetching of the lists.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return demo.server.requestCount (mainPackagePath) == 1;
                            },
                            30000));

    demo.server.stop();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return run.mc->noInternetLabel.isVisible() && run.mc->noInternetRectangle.isVisible();
                            },
                            20000));
    // Gives the run time to do something wrong, such as going on to unpacking, before the phase
    // and the folder are checked.
    pumpWhileNothingMoreHappens (1000);
    EXPECT_EQ (run.mc->installPhase, mainPackageDownload);
    EXPECT_FALSE (run.working().getChildFile ("velMarine2").exists()); // nothing partial was unpacked

    ASSERT_TRUE (demo.server.start (port));
    ASSERT_TRUE (run.reachesInstruments());
    run.expectMainPackagePlaced ("2.1");
}

TEST (Pipeline, DamagedOrUnsafePackageIsNeverPlacedAndIsFetchedAgain)
{
    DemoServer demo;
    // The first two requests of the package are sent to a spoiled copy; the third gets the real one.
    const auto good = demo.serverRoot().getChildFile (juce::String (mainPackagePath).substring (1));
    const auto package = demo.serverRoot().getChildFile ("files/software/spoiled.zip");
    // The redirect leaves the real package untouched at its own path. After two redirected
    // requests the third is answered there, which is how the same run gets a good copy.
    velmarine::FaultRule toSpoiled;
    toSpoiled.kind = velmarine::FaultRule::Kind::redirect;
    toSpoiled.status = 302;
    toSpoiled.location = demo.server.baseUrl() + "/files/software/spoiled.zip";
    toSpoiled.failFirst = 2;

    // Lies below the server's folder and not below the run's target, so a file that appears here
    // can only have come through the link of the last case.
    const auto outside = demo.root.file.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    struct Case
    {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        { "bytes flipped", [&]
          {
              // One changed byte in the middle leaves the size as it was, so the length alone
              // can't reveal the damage.
              ASSERT_TRUE (flipByte (package, package.getSize() / 2));
          } },
        { "entry climbing out", [&]
          {
              // writeZip returns an error text, and an empty one means success. A failed assertion
              // leaves just this lambda, not the test.
              ASSERT_EQ (writeZip (package, { zipFile ("velMarine2Arm64/changes.rtf", "x"),
                                              zipFile ("../../escape.txt", "escaped") }),
                         "");
          } },
        { "link leading out", [&]
          {
              // The order of the entries matters: the link comes first, so an unpacker that
              // created it would write x.txt through it into the outside folder.
              ASSERT_EQ (writeZip (package, { zipLink ("velMarine2Arm64/docs", outside.getFullPathName().toStdString()),
                                              zipFile ("velMarine2Arm64/docs/x.txt", "escaped") }),
                         "");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts from a fresh copy of the real package, not from what the case before
        // made of it.
        ASSERT_TRUE (good.copyFileTo (package));
        c.spoil();
        demo.server.clearRequests();

        demo.server.setRule (mainPackagePath, toSpoiled);
        PipelineRun run (demo);
        startInstallationInFolder (run.mc.get(), run.target.file);
        // the bad package is fetched again, nothing of it goes outside, and the good one is placed
        ASSERT_TRUE (run.reachesInstruments());
        // Two redirected requests and the one that got the real package.
        EXPECT_EQ (demo.server.requestCount (mainPackagePath), 3);
        EXPECT_TRUE (outside.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
        EXPECT_FALSE (run.target.file.getParentDirectory().getChildFile ("escape.txt").exists());
        EXPECT_TRUE (readLog (run.working()).contains ("unzip failed"));
        run.expectMainPackagePlaced ("2.1");
    }
}

TEST (Pipeline, ListFilesWaitForTheServerWithTheOverlayShown)
{
    DemoServer demo;
    const int port = demo.server.port();
    PipelineRun run (demo);
    // Stopped only now, because the constructor of PipelineRun waits for a startup that talks to
    // the server.
    demo.server.stop();

    startInstallationInFolder (run.mc.get(), run.target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return run.mc->noInternetLabel.isVisible();
                            },
                            20000));
    EXPECT_EQ (run.mc->installPhase, listsAndMainPackageStart);
    // The run waits by itself, and says so for as long as the line is gone.
    EXPECT_EQ (run.mc->noInternetLabel.getText(), "no Internet\nwaiting for the connection");

    ASSERT_TRUE (demo.server.start (port));
    ASSERT_TRUE (run.reachesInstruments());
    run.expectMainPackagePlaced ("2.1");
    EXPECT_FALSE (run.mc->noInternetRectangle.isVisible());
}

TEST (Pipeline, DestroyingTheComponentDuringARunStopsEverythingPromptly)
{
    DemoServer demo;
    demo.server.setRule (mainPackagePath, faultRule (velmarine::FaultRule::Kind::stall, -1, 100));

    // waiting for the server in the list job, and in the middle of a stalled download
    for (bool serverDown : { true, false })
    {
        SCOPED_TRACE (serverDown ? "list job waiting" : "download stalled");
        const int port = demo.server.port();
        auto run = std::make_unique<PipelineRun> (demo);
        // Both limits are raised so that neither can end the transfer by itself; a quick end must
        // then come from the destruction.
        run->mc->settings.stallSeconds = 60;
        run->mc->settings.lowSpeedSeconds = 60;
        if (serverDown)
            demo.server.stop();

        startInstallationInFolder (run->mc.get(), run->target.file);
        if (serverDown)
        {
            ASSERT_TRUE (pumpUntil ([&]
                                    {
                                        return run->mc->noInternetLabel.isVisible();
                                    },
                                    20000));
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&]
                                    {
                                        return run->mc->installPhase == mainPackageDownload && demo.server.requestCount (mainPackagePath) > 0;
                                    },
                                    20000));
        }

        // A job must exist at this moment, or the time measured below would say nothing about
        // stopping one.
        ASSERT_NE (run->mc->unzipThread, nullptr);
        // The window closes: the component goes, its job and transfer with it, long before the 60 s a stalled
        // transfer or the list job's wait for the server would last.
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        // Only the component is destroyed here, so the time doesn't include removing the target
        // folder. The destructor of PipelineRun later finds mc null and leaves the timer alone.
        run->mc.reset();
        const auto closedAfterMs = juce::Time::getMillisecondCounterHiRes() - closing;
        EXPECT_LT (closedAfterMs, 10000.0) << "the component took " << closedAfterMs << " ms to go";
        std::printf ("closing the component took %.1f ms\n", closedAfterMs);
        run.reset();
        if (serverDown)
        {
            // The pass with the server down comes first, and the next one needs it running at the
            // address its settings name.
            ASSERT_TRUE (demo.server.start (port));
        }
    }
}
