// Runs that retrying can't finish: an archive that keeps arriving damaged and a full disk end the run
// with a message that stays, the library stays recoverable, and every such message fits its label.
#include "TestSupport.h"
#include "ZipFixtures.h"

#include <sys/statvfs.h>
#if JUCE_LINUX
 #include <sys/mount.h>
#endif

using namespace vmtest;

namespace
{
// Used in two ways: as the request path that demo.server counts, and without its leading slash as
// the file's place below the server root.
const std::string damagedPath = "/files/software/Wq7Hd4Lm/instruments/hornInF.zip";

// Asks for the stopped timer as well as the flag, so a test reads the label when no timer tick is
// left that could still change it.
bool runHasEnded (MainComponent& mc)
{
    return mc.runEnded && ! mc.isTimerRunning();
}

/** A tmpfs of a chosen size below a temporary folder: a volume that fills up for real. */
struct SmallVolume
{
    // Mounting needs Linux and root. Where it fails or isn't compiled in, mounted stays false, and
    // the test must ask for that before it relies on a size limit.
    SmallVolume()
    {
        mountPoint = temp.file.getChildFile ("volume");
        mountPoint.createDirectory();
#if JUCE_LINUX
        mounted = ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64m") == 0;
#endif
    }

    // The body runs before the members go, so the tmpfs is detached before temp is destroyed.
    // MNT_DETACH also works while a file on the volume is still open.
    ~SmallVolume()
    {
#if JUCE_LINUX
        if (mounted)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
#endif
    }

    // A remount changes the limit and keeps the files. The kernel refuses a limit below what is
    // already in use, which shows here as false; off Linux the result is false too.
    bool resize (juce::int64 bytes)
    {
#if JUCE_LINUX
        const auto options = "size=" + std::to_string (bytes);
        return ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
#else
        juce::ignoreUnused (bytes);
        return false;
#endif
    }

    juce::int64 usedBytes() const { return sizeBytes() - freeBytes(); }

    juce::int64 sizeBytes() const { return (juce::int64) info().f_blocks * (juce::int64) info().f_frsize; }

    juce::int64 freeBytes() const { return (juce::int64) info().f_bfree * (juce::int64) info().f_frsize; }

    struct statvfs info() const
    {
        struct statvfs found
        {
        };
        ::statvfs (mountPoint.getFullPathName().toRawUTF8(), &found);
        return found;
    }

    TempFolder temp;
    juce::File mountPoint;
    bool mounted = false;
};

/** The first box on the screen whose title begins so, if one is shown. */
juce::AlertWindow* alertTitled (const juce::String& start)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->isVisible() && alert->getName().startsWith (start))
                return alert;
    return nullptr;
}

/** The bytes a figure of room stands for ("41.3 MB"), as the user reads it; -1 when there is none after prefix. */
juce::int64 figureAfter (const juce::String& text, const juce::String& prefix)
{
    if (! text.contains (prefix))
        return -1;
    const auto figure = text.fromFirstOccurrenceOf (prefix, false, false).trimStart();
    const auto number = figure.upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    const auto unit = figure.fromFirstOccurrenceOf (" ", false, false).substring (0, 2);
    const double scale = unit == "GB" ? 1024.0 * 1024.0 * 1024.0 : unit == "MB" ? 1024.0 * 1024.0
                                                               : unit == "KB"   ? 1024.0
                                                                                : 0.0;
    return scale > 0.0 ? (juce::int64) (number * scale) : -1;
}

/** Publishes a library with the real publisher: a release that names the size of every file it places. */
bool publish (const juce::File& library, ServedFolder& site, const juce::File& work)
{
    const auto describe = work.getChildFile ("describe.txt");
    if (! writeText (describe, "big\tstrings/celli grand\npart-bytes\t1\n"))
        return false;
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { VELMARINE_PUBLISH_PATH, library.getFullPathName(), site.root.path(), "--version", "2.1",
                                             "--base-url", site.server.baseUrl(), "--describe", describe.getFullPathName() }))
        return false;
    const auto output = process.readAllProcessOutput();
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    return process.getExitCode() == 0;
}
} // namespace

TEST (RunEnd, ArchiveDamagedThreeTimesInARowEndsTheRunWithALastingMessage)
{
    DemoServer demo;
    const auto served = demo.serverRoot().getChildFile (juce::String::fromUTF8 (damagedPath.c_str()).substring (1));
    ASSERT_TRUE (flipByte (served, served.getSize() / 2));

    TempFolder target;
    auto settings = testSettings (juce::String (demo.server.baseUrl()));
    settings.damagedCopyFirstPauseMs = 300;
    settings.damagedCopyNextPauseMs = 900;
    MainComponent mc (settings);
    startTestInstallation (mc, target.file);

    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return runHasEnded (mc);
                            },
                            120000))
        << mc.stepLabel1.getText();
    const auto message = mc.stepLabel1.getText();
    EXPECT_TRUE (message.replace ("\n", " ").contains ("The instrument Horn in F arrived damaged")) << message; // the instrument, named as one
    EXPECT_TRUE (message.contains ("three times")) << message;
    EXPECT_TRUE (message.contains ("To continue")) << message;
    EXPECT_EQ (demo.server.requestCount (damagedPath), 3);

    // a damage that lasts a moment doesn't spoil every copy: each next copy waits, longer than the last
    std::vector<long long> times;
    for (const auto& r : demo.server.requests())
        if (r.path == damagedPath)
            times.push_back (r.atMs);
    ASSERT_EQ (times.size(), 3u);
    EXPECT_GE (times[1] - times[0], 300);
    EXPECT_GE (times[2] - times[1], 900);

    // the message stays: no later tick or background report replaces it, and nothing more is fetched
    const auto requestsAtEnd = demo.server.requests().size();
    pumpWhileNothingMoreHappens (1500);
    EXPECT_EQ (mc.stepLabel1.getText(), message);
    EXPECT_EQ (demo.server.requests().size(), requestsAtEnd);
    EXPECT_FALSE (juce::File (mc.workingFolder).getChildFile ("Volumes").exists());
    EXPECT_FALSE (KeepAwake::isHeld()) << "a run that stopped lets the computer sleep again";
}

TEST (RunEnd, FullDiskEndsTheUpdateAndItContinuesOnceThereIsRoom)
{
    // Room for the library and the lists, then too little for the main package's download, or room for
    // the download and too little for its unpacking.
    for (const bool roomForTheDownload : { false, true })
    {
        SCOPED_TRACE (roomForTheDownload ? "unpacking fills the disk" : "the download fills the disk");
        SmallVolume volume;
        if (! volume.mounted)
            GTEST_SKIP() << "a volume that fills up for real is a tmpfs, which needs Linux and root";

        DemoServer demo (true);
        const auto package = demo.software().getChildFile ("Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip").getSize();
        const juce::int64 room = roomForTheDownload ? package + 100 * 1024 : 200 * 1024;
        const auto library = volume.mountPoint.getChildFile ("velMarine2 Standard");
        ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
        ASSERT_TRUE (volume.resize (volume.usedBytes() + room));

        {
            auto mc = startTestUpdate (demo, library);
            ASSERT_TRUE (pumpUntil ([&]
                                    {
                                        return runHasEnded (*mc);
                                    },
                                    120000))
                << mc->stepLabel1.getText();
            const auto message = mc->stepLabel1.getText().replace ("\n", " ");
            EXPECT_TRUE (message.contains ("The disk is full.")) << message;
            EXPECT_TRUE (message.contains ("incomplete velMarine do not use")) << message;
            EXPECT_TRUE (message.contains ("Click here to update an existing velMarine")) << message;
            pumpWhileNothingMoreHappens (500);
            EXPECT_EQ (mc->stepLabel1.getText().replace ("\n", " "), message);
        }

        // The user makes room and picks the folder the message names: the update goes on to the end.
        ASSERT_TRUE (volume.resize (64 * 1024 * 1024));
        const auto working = volume.mountPoint.getChildFile ("incomplete velMarine do not use");
        ASSERT_TRUE (working.isDirectory());
        auto mc = startTestUpdate (demo, working);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                                },
                                180000))
            << mc->stepLabel1.getText();
        EXPECT_EQ (mc->stepLabel1.getText(), "velMarine successfully updated!");
        expectSameTree (demo.expectedTree ("2.2", false), library);
        EXPECT_FALSE (working.exists());
    }
}

TEST (RunEnd, FullDiskEndsANewInstallationSayingTheRoomTheRestNeedsAndFreeingItIsEnough)
{
    SmallVolume volume;
    if (! volume.mounted)
        GTEST_SKIP() << "a volume that fills up for real is a tmpfs, which needs Linux and root";

    DemoServer demo;
    TempFolder work;
    ServedFolder site;
    const auto release = work.file.getChildFile ("release");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (release));
    ASSERT_TRUE (publish (release, site, work.file));
    juce::int64 libraryBytes = 0, archiveBytes = 0;
    for (const auto& [path, bytes] : filesBelow (release))
        libraryBytes += (juce::int64) bytes.size();
    for (const auto& archive : site.root.file.findChildFiles (juce::File::findFiles, true, "*.zip"))
        archiveBytes += archive.getSize();

    // Room for half the library: the installation starts, says at once how much it needs, and fills the disk.
    ASSERT_TRUE (volume.resize (volume.usedBytes() + libraryBytes / 2));
    auto settings = testSettings (site.url());
    settings.freeSpaceOverride = -1; // the volume's own figure
    juce::int64 needed = -1;
    {
        MainComponent mc (settings);
        startTestInstallation (mc, volume.mountPoint);
        const auto title = "Not enough disk space in \n" + volume.mountPoint.getFullPathName() + ".\nThe rest of the installation needs ";
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return alertTitled (title) != nullptr || runHasEnded (mc);
                                },
                                60000));
        auto* box = alertTitled (title);
        ASSERT_NE (box, nullptr) << "no box with the release's own figure";
        needed = figureAfter (box->getName(), "needs");
        // every byte the library holds, and no more than the archives that can lie beside it at once
        EXPECT_GE (needed, libraryBytes) << box->getName();
        EXPECT_LE (needed, libraryBytes + archiveBytes + 2 * 1024 * 1024) << box->getName();
        dismissDialogs();

        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return runHasEnded (mc);
                                },
                                120000))
            << mc.stepLabel1.getText();
        const auto message = mc.stepLabel1.getText().replace ("\n", " ");
        EXPECT_TRUE (message.contains ("The disk is full.")) << message;
        EXPECT_TRUE (message.contains ("Click here to install velMarine")) << message;
        const auto more = figureAfter (message, "The rest of the installation needs");
        ASSERT_GT (more, 0) << message;
        EXPECT_LT (more, needed) << "what was placed before the disk filled counts: " << message;

        // The user frees exactly the room the message asks for, and picks the same folder again.
        ASSERT_TRUE (volume.resize (volume.sizeBytes() + more));
    }
    ASSERT_TRUE (volume.mountPoint.getChildFile ("incomplete velMarine do not use").isDirectory());
    MainComponent mc (settings);
    startTestInstallation (mc, volume.mountPoint);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine successfully") || runHasEnded (mc);
                            },
                            180000));
    EXPECT_EQ (mc.stepLabel1.getText(), "velMarine successfully installed!");
    const auto* box = alertTitled ("Not enough disk space in \n" + volume.mountPoint.getFullPathName() + ".\nThe rest");
    EXPECT_EQ (box, nullptr) << "the freed room is enough by the installer's own count: " << (box != nullptr ? box->getName() : juce::String());
    EXPECT_TRUE (snapshot (release) == librarySnapshot (volume.mountPoint.getChildFile ("velMarine2 Standard")));
}

TEST (RunEnd, MessagesThatEndARunFitTheirLabel)
{
    auto mc = makeIdleComponent();
    const juce::String parent = "/Volumes/Samples Drive With A Rather Long Name/Orchestral Libraries 2026/Strings and Winds";
    mc->workingFolder = parent + g_preliminaryFolder;
    mc->libraryFolder = parent + "/velMarine2 Standard";

    const std::function<void()> endings[] = {
        [&]
        {
            endRunForDiskFull (mc.get());
        },
        [&]
        {
            mc->turn.damagedCopies = 2;
            mc->jobOutcome.kind = JobOutcome::Kind::damaged;
            endRunAfterFailedJob (mc.get(), "Violins Ensemble Sustain Legato con sordino, part sounds12");
        },
        [&]
        {
            endRunWithMessage (mc.get(), "Couldn't move " + mc->libraryFolder + " for the update. The library is unchanged.\nInstallation cancelled");
        },
        [&]
        {
            endRunWithMessage (mc.get(), "The disk is full.\nThe rest of the installation needs " + roomFigure (279172874240LL)
                                             + " more free space on the volume of " + mc->workingFolder + ".\n" + howToGoOn (mc.get()));
        },
        [&]
        {
            endRunWithMessage (mc.get(), "A/" + juce::String::repeatedString ("VeryLongFolderNameWithoutBlanks", 8) + "/end");
        },
        [&]
        {
            // the longest reason a server's certificate can give, in an update with the library's long name
            endRunForUsersFix (mc.get(), serverIdentityMessage ("its certificate is not valid yet, or this computer's date is wrong"));
        },
    };

    for (const bool update : { false, true })
        for (const auto& end : endings)
        {
            mc->isUpdate = update;
            mc->runEnded = false;
            end();
            const auto& label = mc->stepLabel1;
            SCOPED_TRACE (label.getText());
            ASSERT_TRUE (mc->runEnded);

            EXPECT_FALSE (label.getBounds().intersects (mc->logoComponent.getBounds()));
            EXPECT_TRUE (mc->getLocalBounds().contains (label.getBounds()));

            const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
            const auto lines = juce::StringArray::fromLines (label.getText());
            EXPECT_LE ((float) lines.size() * label.getFont().getHeight(), (float) area.getHeight());
            for (const auto& line : lines)
                EXPECT_LE (label.getFont().getStringWidthFloat (line), (float) area.getWidth()) << line;

            // nothing of the text is lost by the wrapping
            EXPECT_GT (label.getText().length(), 40);
        }
}
