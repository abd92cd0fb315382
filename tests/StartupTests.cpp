// Start-up: the window, the version file and its values, the no-internet dialog with its retry, the
// download of a newer installer, and a refused configuration; partly through the real application.
#include "TestSupport.h"

using namespace vmtest;

namespace
{
// The request path of the file that serveVersionFile writes. Fault rules and request counts are
// looked up by this path, so both have to name the same file.
const std::string versionPath = "/files/software/Version2.txt";

// The successor tests delete this folder with all it holds and then count its files. They need a
// home directory whose Downloads has nothing worth keeping, and they can't share it with another
// test running at the same time.
juce::File downloads()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
}

// ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a failed
// write ends the helper but not the test that called it.
void serveVersionFile (DemoServer& demo, const juce::String& text)
{
    ASSERT_TRUE (writeText (demo.software().getChildFile ("Version2.txt"), text));
}

// isShowing() needs every parent to be visible and the topmost one to be on the desktop. This is
// therefore false for a component without a window; tests that open none look at
// getParentComponent() instead.
bool mainChoicesShown (MainComponent& mc)
{
    return mc.installButton.isShowing() && mc.editionLabel.isShowing();
}

/** A port on loopback with nothing listening. */
int closedPort (velmarine::TestServer& server)
{
    // Port 0 lets the system pick a free one. The number is read before stop(), while the server
    // still holds it, and the caller can start the same server on it again later.
    server.start (0);
    const int port = server.port();
    server.stop();
    return port;
}

// Gives back what the command printed, or an empty string when it can't be started. Callers poll
// with it, so a failure reads as "nothing found yet" and is tried again.
juce::String runAndRead (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    // xwininfo without a usable window id waits for a click: never wait without end
    if (! process.waitForProcessToFinish (5000))
        process.kill();
    return process.readAllProcessOutput();
}

// The start has to come from getMillisecondCounterHiRes() as well, since the result is a plain
// difference of two readings of that counter.
double millisecondsSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

/** The window ids xdotool found; its output may carry X error messages for windows that vanished. */
juce::StringArray windowIds (const juce::String& output)
{
    // A line counts when it is digits alone after trimming: "12345" is kept, a line with any
    // letter in it is dropped. With no such line the array is empty.
    juce::StringArray ids;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.trim().isNotEmpty() && line.trim().containsOnly ("0123456789"))
            ids.add (line.trim());
    return ids;
}
} // namespace

TEST (Startup, VersionFileDecidesTheMainChoices)
{
    struct Case
    {
        const char* permission;
        bool updateShown;
    };
    // Letter case doesn't matter, everything else does: a single blank at the end is enough to
    // keep the update button away.
    const Case cases[] = { { "update allowed", true }, { "UPDATE ALLOWED", true }, { "update not allowed", false }, { "update allowed ", false } };

    DemoServer demo;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.permission);
        // Lines end in CR LF here and in a bare LF in the other tests, so both endings are
        // covered.
        serveVersionFile (demo, juce::String ("InstallerV1.21\r\nV2.35\r\n1\r\n\r\n\r\n") + c.permission + "\r\n");
        MainComponent mc (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (waitForStartup (mc));
        // The choices can only be showing inside a window that is on the desktop. It is declared
        // after the component and so destroyed first, which detaches the component while it is
        // still alive.
        juce::Component window;
        window.addToDesktop (0);
        window.setSize (680, 260);
        window.addAndMakeVisible (mc);
        window.setVisible (true);

        EXPECT_EQ (mc.getWidth(), 680);
        EXPECT_EQ (mc.getHeight(), 260);
        EXPECT_TRUE (mainChoicesShown (mc));
        EXPECT_EQ (mc.editionLabel.getText(), "Standard");
        EXPECT_EQ (mc.installButton.getButtonText(), "Click here to install velMarine");
        EXPECT_EQ (mc.updateButton.isShowing(), c.updateShown);
        EXPECT_TRUE (mc.logoComponent.isShowing());
        EXPECT_TRUE (mc.logoImage.isValid());
        EXPECT_FALSE (mc.noInternetLabel.isVisible());
        EXPECT_EQ (mc.versionNew, 2.35);
        EXPECT_EQ (mc.serverFolderSwitch, "1");
        EXPECT_EQ (mc.alertWindow, nullptr);
    }
}

TEST (Startup, NoServerOpensTheDialogAndOkRetriesUntilItAnswers)
{
    DemoServer demo;
    const int port = closedPort (demo.server);
    MainComponent mc (testSettings ("http://127.0.0.1:" + juce::String (port)));
    ASSERT_TRUE (waitForStartup (mc));

    ASSERT_NE (mc.alertWindow, nullptr);
    EXPECT_EQ (mc.alertWindow->getName(), "no Internet connection.");
    EXPECT_TRUE (mc.alertWindow->isCurrentlyModal());
    // Either state will do: hidden, or not added to the component at all.
    EXPECT_FALSE (mc.installButton.isVisible() && mc.installButton.getParentComponent() != nullptr);
    EXPECT_EQ (mc.updatePermission, "update not allowed");

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // Kept for comparing addresses and not to be dereferenced: the dialog it points to may be
        // gone once the retry has run.
        const auto* before = mc.alertWindow.get();
        mc.alertWindow->triggerButtonClick ("OK");
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc.alertWindow.get() != before && mc.alertWindow != nullptr && mc.alertWindow->isCurrentlyModal();
                                },
                                5000));
        pumpWhileNothingMoreHappens (100); // nothing replaces the new dialog
        ASSERT_NE (mc.alertWindow, nullptr);
        EXPECT_EQ (mc.alertWindow->getName(), "no Internet connection.");
        EXPECT_EQ (mc.installButton.getParentComponent(), nullptr);
    }

    // It has to be the same port, because the component took its server address when it was
    // constructed and each retry asks there again.
    ASSERT_TRUE (demo.server.start (port));
    mc.alertWindow->triggerButtonClick ("OK");
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.installButton.getParentComponent() == &mc;
                            },
                            5000));
    EXPECT_TRUE (mc.installButton.isVisible());
    EXPECT_TRUE (mc.updateButton.isVisible());
    // The dialog object is still there after the successful retry; what ended is its modal state.
    EXPECT_FALSE (mc.alertWindow->isCurrentlyModal());
    // This test writes no version file, so 2.1 comes from the one the demo server has from the
    // start.
    EXPECT_EQ (mc.versionNew, 2.1);
}

TEST (Startup, ErrorPageInsteadOfTheVersionFileCountsAsNoConnection)
{
    DemoServer demo;
    // The server can be reached and does answer, but with HTTP status 503. The outcome has to be
    // the one of no server at all: the same dialog, the update permission at its refusing value
    // and no install button.
    demo.server.setRule (versionPath, faultRule (velmarine::FaultRule::Kind::status, -1, 0, 503));

    MainComponent mc (testSettings (demo.server.baseUrl()));
    ASSERT_TRUE (waitForStartup (mc));
    ASSERT_NE (mc.alertWindow, nullptr);
    EXPECT_EQ (mc.alertWindow->getName(), "no Internet connection.");
    EXPECT_EQ (mc.updatePermission, "update not allowed");
    EXPECT_EQ (mc.installButton.getParentComponent(), nullptr);
}

TEST (Startup, OutdatedInstallerFetchesItsSuccessorAndOffersNothing)
{
    DemoServer demo;
    // The first line both triggers the download and names the archive: "InstallerV1.3" leads to
    // velMarineInstallerUpdaterSiliconMacV1.3.zip in the software folder.
    serveVersionFile (demo, "InstallerV1.3\nV2.1\n0\n\n\nupdate allowed\n");
    // 3 MiB of bytes counting 0 to 255 over and over, so the comparison below notices a piece that
    // is missing, doubled or shifted by less than 256 bytes.
    juce::MemoryBlock archive (3 << 20);
    auto* bytes = static_cast<juce::uint8*> (archive.getData());
    for (size_t i = 0; i < archive.getSize(); ++i)
        bytes[i] = (juce::uint8) i;
    const auto served = demo.software().getChildFile ("velMarineInstallerUpdaterSiliconMacV1.3.zip");
    ASSERT_TRUE (served.replaceWithData (archive.getData(), archive.getSize()));
    downloads().deleteRecursively();

    for (int run = 0; run < 2; ++run) // a second start replaces the archive, never appends to it
    {
        MainComponent mc (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (waitForSuccessor (mc));
        const auto landed = downloads().getChildFile ("velMarineInstallerUpdaterSiliconMacV1.3.zip");
        EXPECT_TRUE (landed.hasIdenticalContentTo (served));
        // Exactly one file also means that no partial or renamed copy stays beside the archive.
        EXPECT_EQ (downloads().getNumberOfChildFiles (juce::File::findFiles), 1);
        EXPECT_EQ (mc.stepLabel1.getText(), "Installation cancelled");
        EXPECT_EQ (mc.installButton.getParentComponent(), nullptr);
        EXPECT_EQ (mc.updateButton.getParentComponent(), nullptr);
        auto* box = findAlert ("This installer is outdated.");
        ASSERT_NE (box, nullptr);
        // Closed before the next round, so that round's findAlert can't meet this round's box.
        dismissDialogs();
    }
}

TEST (Startup, MissingOrInterruptedSuccessorLeavesNoFile)
{
    DemoServer demo;
    // Version 1.4 is announced but no archive of that name is written yet, so the first block
    // meets a missing file.
    serveVersionFile (demo, "InstallerV1.4\nV2.1\n0\n\n\nupdate allowed\n");
    downloads().deleteRecursively();

    {
        MainComponent mc (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (waitForSuccessor (mc));
        EXPECT_NE (findAlert ("couldn't find velMarineInstallerUpdaterSiliconMacV1.4."), nullptr);
        EXPECT_EQ (mc.stepLabel1.getText(), "Installation cancelled");
        EXPECT_TRUE (downloads().findChildFiles (juce::File::findFiles, false).isEmpty());
        dismissDialogs();
    }

    const juce::String name = "velMarineInstallerUpdaterSiliconMacV1.4.zip";
    ASSERT_TRUE (writeText (demo.software().getChildFile (name), juce::String::repeatedString ("installer ", 200000)));
    // The archive is 2,000,000 bytes long (10 characters 200,000 times) and the connection is cut
    // after 100,000, so the transfer has begun writing when it fails.
    demo.server.setRule ("/files/software/" + name.toStdString(), faultRule (velmarine::FaultRule::Kind::cutAfter, -1, 100000));
    {
        MainComponent mc (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (waitForSuccessor (mc));
        EXPECT_EQ (mc.stepLabel1.getText(), "Installation cancelled");
        const auto left = downloads().findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
    }
}

// A version file that trickles in (4 bytes a second of 60,000 announced) must neither keep the window from
// coming up nor hold the start-up beyond its deadline; a window closed meanwhile ends the fetch at once.
TEST (Startup, VersionFileTricklingInHoldsNeitherTheWindowNorTheStartUp)
{
    DemoServer demo;
    // At 4 bytes a second the 60,000 dashes alone would take 15,000 seconds, over four hours.
    // Whatever ends the wait within this test is the deadline or the closing of the window.
    serveVersionFile (demo, "InstallerV1.21\nV2.1\n0\n\n\nupdate allowed\n" + juce::String::repeatedString ("-", 60000));
    auto rule = faultRule (velmarine::FaultRule::Kind::slowBody);
    rule.bytesPerSecond = 4;
    demo.server.setRule (versionPath, rule);
    auto settings = testSettings (demo.server.baseUrl());
    settings.versionFileDeadlineSeconds = 2;

    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        MainComponent mc (settings);
        // The constructor has to return without waiting for the file: with the fetch on its path
        // it would take the two seconds of the deadline.
        EXPECT_LT (millisecondsSince (started), 1000.0);
        EXPECT_EQ (mc.alertWindow, nullptr);
        EXPECT_FALSE (mc.installButton.isVisible() && mc.installButton.getParentComponent() != nullptr);

        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return findAlert ("no Internet connection.") != nullptr;
                                },
                                10000));
        // The lower bound shows that the dialog came from the deadline of 2 seconds and not from a
        // fetch that failed at once; half a second is left as slack.
        EXPECT_GE (millisecondsSince (started), 1500.0);
        EXPECT_EQ (mc.installButton.getParentComponent(), nullptr);
    } // the dialog goes with its component; its answer goes nowhere

    deliverPendingMessages();
    // the closed window's fetch has hung up: the server's next piece of its body finds no one, and its answer ends
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return demo.server.requestsInFlight() == 0;
                            },
                            10000));

    auto mc = std::make_unique<MainComponent> (settings);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // The first window's fetch was request one, so the second request
                                // belongs to this window. Its predecessor's answer had ended
                                // before, which makes the one held back this window's own.
                                return demo.server.requestCount (versionPath) >= 2 && demo.server.answersHeldBack() == 1;
                            },
                            5000)); // the headers are in, the body is trickling
    // Proves that the fetch is still running when the window closes; otherwise the time measured
    // next would say nothing.
    ASSERT_NE (mc->versionFileFetch, nullptr);
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    mc = nullptr;
    EXPECT_LT (millisecondsSince (closing), 1500.0);
    pumpWhileNothingMoreHappens (2500); // past the deadline: nothing the fetch could still post may reach anything
    EXPECT_EQ (findAlert ("no Internet connection."), nullptr);
}

// The newer installer's archive arrives behind a window that shows its progress and can be closed; an
// archive beyond the bound, announced or endless, never lands and never fills the disk.
TEST (Startup, SuccessorArchiveShowsItsProgressAndStaysWithinItsBound)
{
    DemoServer demo;
    serveVersionFile (demo, "InstallerV1.3\nV2.1\n0\n\n\nupdate allowed\n");
    const std::string archivePath = "/files/software/velMarineInstallerUpdaterSiliconMacV1.3.zip";
    const juce::String name = "velMarineInstallerUpdaterSiliconMacV1.3";
    // substring (1) drops the leading slash, since getChildFile takes a path with one as absolute
    // and would leave the server's root. The archive is 3,000,000 bytes, which is 2.86 MB at 1024
    // * 1024 and shows as "2MB" because the count is truncated.
    ASSERT_TRUE (writeText (demo.serverRoot().getChildFile (juce::String (archivePath).substring (1)), juce::String::repeatedString ("installer ", 300000)));
    downloads().deleteRecursively();

    // a slow archive: the progress shows, and closing the window ends the transfer and leaves nothing
    {
        auto rule = faultRule (velmarine::FaultRule::Kind::slowBody);
        rule.bytesPerSecond = 4;
        demo.server.setRule (archivePath, rule);
        auto mc = std::make_unique<MainComponent> (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc->stepLabel2.getText() == "downloading " + name + " 0/2MB";
                                },
                                10000))
            << mc->stepLabel2.getText();
        // The first label already says this while the archive is still arriving; the progress goes
        // to the second.
        EXPECT_EQ (mc->stepLabel1.getText(), "Installation cancelled");
        EXPECT_EQ (mc->installButton.getParentComponent(), nullptr);
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        mc = nullptr;
        EXPECT_LT (millisecondsSince (closing), 1500.0);
        const auto left = downloads().findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
        dismissDialogs();
    }

    struct Case
    {
        const char* name;
        velmarine::FaultRule rule;
    };
    auto endlessBody = faultRule (velmarine::FaultRule::Kind::endless);
    // 1 GiB against the bound of 1 MiB set below: a transfer that ignored the bound would go on
    // far past it.
    endlessBody.endlessBytes = 1LL << 30;
    // The first case has a default rule in place of the slow one and serves the archive of
    // 3,000,000 bytes, whose size alone exceeds the bound of 1,048,576.
    const Case cases[] = { { "an archive announced beyond the bound", {} }, { "an endless archive", endlessBody } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        demo.server.setRule (archivePath, c.rule);
        auto settings = testSettings (demo.server.baseUrl());
        settings.successorMaxBytes = 1 << 20;
        MainComponent mc (settings);
        ASSERT_TRUE (waitForSuccessor (mc));
        // A refused archive is reported as "couldn't download", a missing one as "couldn't find"
        // in the test above.
        EXPECT_NE (findAlert ("couldn't download " + name + "."), nullptr);
        const auto left = downloads().findChildFiles (juce::File::findFiles, false, "*");
        EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
        dismissDialogs();
    }

    // the bound holds on the disk too: the transfer stops before its file passes it
    TempFolder local;
    const auto target = local.file.getChildFile ("successor.zip");
    // The endless rule of the last case is still set for this path, so the task meets a body that
    // runs past its last argument, the bound in bytes. Used directly, without the component, it
    // lets the test look at the file the transfer itself leaves.
    velMarineDownloadTask task (juce::String (demo.server.baseUrl() + archivePath), target, 5, 5, {}, {}, 1 << 20);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return task.isFinished();
                            },
                            20000));
    EXPECT_TRUE (task.hadError());
    EXPECT_LE (target.getSize(), 1 << 20);
}

TEST (Startup, RefusedSettingSendsNoRequestAndNamesTheSetting)
{
    DemoServer demo;
    // Three reasons to refuse: a slash at the end, plain http to a host other than loopback, and a
    // scheme that is ftp even though the host is loopback. The first address without its slash is
    // what the application test below starts with.
    for (auto url : { demo.server.baseUrl() + "/", std::string ("http://example.com"), std::string ("ftp://127.0.0.1") })
    {
        SCOPED_TRACE (url);
        const auto settings = makeInstallerSettings (juce::String (url), "Standard");
        ASSERT_TRUE (settings.error.isNotEmpty());
        MainComponent mc (settings);
        EXPECT_TRUE (mc.stepLabel1.getText().contains ("VELMARINE_SERVER_URL"));
        EXPECT_EQ (mc.installButton.getParentComponent(), nullptr);
    }
    // Checked after the loop, for all three rounds together; the first address is the one that
    // leads to this server.
    EXPECT_TRUE (demo.server.requests().empty());
}

// The real application in a real window.
TEST (AppWindow, OpensCenteredAt680By260AndQuitsFromTheNoInternetDialog)
{
    // xdotool and xwininfo need an X display, as does the application itself.
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());
    DemoServer demo;

    // Set before the start, because the child process takes over the environment as it is at that
    // moment.
    setenv ("VELMARINE_SERVER_URL", demo.server.baseUrl().c_str(), 1);
    juce::ChildProcess app;
    ASSERT_TRUE (app.start (VELMARINE_APP_PATH, 0));
    // the window is created small, then sized, then centred: wait for its final place
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // On a screen 1920 wide this looks for (1920 - 680) / 2 = 620. The two blanks after the colon
    // are part of xwininfo's own output and have to match.
    const auto centredX = juce::String ("Absolute upper-left X:  ") + juce::String ((screen.getWidth() - 680) / 2);
    juce::String info;
    const bool sized = pumpUntil ([&]
                                  {
                                      // The name is a regular expression; the anchors keep out
                                      // windows that merely contain it.
                                      const auto ids = runAndRead ({ "xdotool", "search", "--onlyvisible", "--name", "^velMarineInstaller$" });
                                      for (const auto& id : windowIds (ids))
                                          if ((info = runAndRead ({ "xwininfo", "-id", id })).contains ("Width: 680") && info.contains (centredX))
                                              return true;
                                      return false;
                                  },
                                  20000);
    ASSERT_TRUE (sized) << info;
    EXPECT_TRUE (info.contains ("Width: 680")) << info;
    EXPECT_TRUE (info.contains ("Height: 260")) << info;
    EXPECT_GE (demo.server.requestCount (versionPath), 1);
    // Ended before the second part, so the windows found from here on belong to the offline
    // instance.
    app.kill();

    // no server: the dialog appears; Escape answers "Cancel" and the application ends
    const int port = closedPort (demo.server);
    setenv ("VELMARINE_SERVER_URL", ("http://127.0.0.1:" + std::to_string (port)).c_str(), 1);
    juce::ChildProcess offline;
    ASSERT_TRUE (offline.start (VELMARINE_APP_PATH, 0));
    juce::String dialog;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // Index 0 of an empty StringArray gives an empty string, so "no
                                // window yet" keeps the loop polling without a check of its own.
                                return (dialog = windowIds (runAndRead ({ "xdotool", "search", "--onlyvisible", "--name", "no Internet connection." }))[0]).isNotEmpty();
                            },
                            20000));
    // a dialog just mapped may not take keys yet: Escape again until the application has ended
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                runAndRead ({ "xdotool", "windowraise", dialog });
                                // One xdotool call runs both steps: --sync waits until the dialog
                                // has the focus, and then the key goes to the focused window.
                                runAndRead ({ "xdotool", "windowfocus", "--sync", dialog, "key", "Escape" });
                                // False after two seconds without an end, which brings the next
                                // Escape.
                                return offline.waitForProcessToFinish (2000);
                            },
                            20000));
    // An exit code of 0 tells an orderly quit from a crash, which would end the process too.
    EXPECT_EQ (offline.getExitCode(), 0u);
    // Later tests in this process, and the children they start, would otherwise inherit the
    // address of the closed port.
    unsetenv ("VELMARINE_SERVER_URL");
}
