// velMarineBench: runs one of the installer's own paths once (a download, an unpack, a placement or a whole
// new installation in a real window) and prints what it measured as key=value lines for run-benchmarks.sh.
#include "MainComponent.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

double secondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double> (to - from).count();
}

long peakRssKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

void printUsage (std::FILE* stream)
{
    std::fprintf (stream,
                  "usage: velMarineBench download URL FILE\n"
                  "       velMarineBench unpack ZIP DEST\n"
                  "       velMarineBench place SIZE_MB\n"
                  "       velMarineBench install BASEURL TARGETDIR [TIMEOUT_SECONDS]\n"
                  "       velMarineBench --help\n"
                  "Each prints key=value lines; place and install need a display (xvfb-run -a).\n");
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::int64 folderBytes (const juce::File& folder, int& files)
{
    juce::int64 bytes = 0;
    files = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        bytes += f.getSize();
        ++files;
    }
    return bytes;
}

//==============================================================================
int runDownload (const juce::String& url, const juce::File& target)
{
    // libcurl's global set-up (TLS libraries) happens once per installer run, not once per file.
    curl_global_init (CURL_GLOBAL_DEFAULT);

    const auto start = Clock::now();
    auto task = std::make_unique<velMarineDownloadTask> (url, target, 30, 30);

    // The task gives up by itself after 30 s without a byte; the deadline only guards against a hang.
    const auto deadline = start + std::chrono::minutes (30);
    while (! task->isFinished() && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const double seconds = secondsBetween (start, Clock::now());

    if (! task->isFinished())
    {
        std::fprintf (stderr, "download did not finish in time\n");
        return 1;
    }
    if (task->hadError())
    {
        std::fprintf (stderr, "download failed: %s\n", task->getErrorText().toRawUTF8());
        return 1;
    }

    const auto bytes = task->getLengthDownloaded();
    task = nullptr;
    curl_global_cleanup();
    std::printf ("seconds=%.6f bytes=%lld mibPerSecond=%.1f maxrssKiB=%ld\n", seconds, (long long) bytes,
                 (double) bytes / 1048576.0 / std::max (seconds, 1e-9), peakRssKiB());
    return 0;
}

int runUnpack (const juce::File& archive, const juce::File& destination)
{
    const auto start = Clock::now();
    const auto result = unpackArchive (archive, destination);
    const double seconds = secondsBetween (start, Clock::now());

    if (! result.ok)
    {
        std::fprintf (stderr, "unpack failed: %s\n", result.error.toRawUTF8());
        return 1;
    }

    const auto bytes = archive.getSize();
    std::printf ("seconds=%.6f bytes=%lld mibPerSecond=%.1f maxrssKiB=%ld\n", seconds, (long long) bytes,
                 (double) bytes / 1048576.0 / std::max (seconds, 1e-9), peakRssKiB());
    return 0;
}

//==============================================================================
// Placement: an unpacked instrument as instrumentJob leaves it, then placeInstrument alone is timed.

bool writeFixtureFile (const juce::File& file, juce::int64 bytes)
{
    if (! file.getParentDirectory().createDirectory())
        return false;

    // Real bytes, not a sparse file: a placement that copied would have to move every one of them.
    juce::FileOutputStream out (file, 1 << 20);
    if (! out.openedOk())
        return false;

    std::vector<juce::uint32> block ((1 << 20) / sizeof (juce::uint32));
    juce::Random random (bytes);
    for (auto& word : block)
        word = (juce::uint32) random.nextInt();

    for (juce::int64 left = bytes; left > 0;)
    {
        const auto n = (size_t) std::min<juce::int64> (left, (juce::int64) (block.size() * sizeof (juce::uint32)));
        if (! out.write (block.data(), n))
            return false;
        left -= (juce::int64) n;
    }
    out.flush();
    return out.getStatus().wasOk();
}

int runPlace (int sizeMb)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineBenchPlace", {}, false);
    const juce::File working (root.getFullPathName() + g_preliminaryFolder);
    if (! working.createDirectory())
    {
        std::fprintf (stderr, "couldn't create %s\n", working.getFullPathName().toRawUTF8());
        return 1;
    }

    // A refused configuration makes the component send no request: it only lends its state to placeInstrument.
    auto settings = makeInstallerSettings ("http://127.0.0.1:9", "Standard");
    settings.error = "benchmark fixture";
    auto mc = std::make_unique<MainComponent> (settings);
    mc->workingFolder = working.getFullPathName();

    file5formats entry;
    entry.groupPath = "strings/celli grand";
    entry.itemName = "Celli Grand Setup";
    entry.webName = "celliGrandSetup";
    mc->instrumentList = { entry };
    mc->entryIndex = 0;

    const auto total = (juce::int64) sizeMb << 20;
    const auto unpacked = working.getChildFile ("Volumes/c/" + entry.itemName);
    struct FixtureFile
    {
        const char* path;
        double share;
    };
    const FixtureFile files[] = { { "sampler/Celli Grand Setup.nki", 0.02 }, { "sampler/samples/Celli Grand Setup 01.ncw", 0.55 },
                           { "sampler/samples/Celli Grand Setup 02.ncw", 0.40 }, { "graphics/Celli Grand Setup keyboard.png", 0.03 } };
    juce::int64 written = 0;
    bool fixtureOk = true;
    for (size_t i = 0; i < std::size (files); ++i)
    {
        const auto bytes = i + 1 < std::size (files) ? (juce::int64) ((double) total * files[i].share) : total - written;
        fixtureOk = fixtureOk && writeFixtureFile (unpacked.getChildFile (files[i].path), bytes);
        written += bytes;
    }
    const juce::File group (working.getFullPathName() + "/data/groups/" + entry.groupPath);
    fixtureOk = fixtureOk && group.createDirectory();
    if (! fixtureOk)
    {
        std::fprintf (stderr, "couldn't write the fixture below %s\n", root.getFullPathName().toRawUTF8());
        root.deleteRecursively();
        return 1;
    }

    // As in a real run the log is open, and the fixture's dirty pages are on disk so that their
    // write-back doesn't fall into the measurement.
    openInstallationLog (mc.get());
    ::sync();

    const auto start = Clock::now();
    placeInstrument (mc.get());
    const double seconds = secondsBetween (start, Clock::now());

    {
        std::lock_guard<std::mutex> lock (mc->logLock);
        mc->logStream = nullptr;
    }

    int placedFiles = 0;
    const auto placedBytes = folderBytes (group, placedFiles);
    mc = nullptr;
    root.deleteRecursively();

    if (placedBytes != total)
    {
        std::fprintf (stderr, "placement moved %lld of %lld bytes\n", (long long) placedBytes, (long long) total);
        return 1;
    }

    std::printf ("seconds=%.6f bytes=%lld files=%d maxrssKiB=%ld\n", seconds, (long long) placedBytes, placedFiles, peakRssKiB());
    return 0;
}

//==============================================================================
// A whole installation. The component is the installer's own, with its timer callback wrapped so that
// every driver tick, and every wait between two ticks, is timed; nothing in the driver changes.

struct PhaseTally
{
    int ticks = 0;
    double busySeconds = 0.0;
    double waitSeconds = 0.0; // before the ticks of this phase
};

class TimedInstaller : public MainComponent
{
public:
    using MainComponent::MainComponent;

    void timerCallback() override
    {
        const auto begin = Clock::now();
        const double waited = secondsBetween (lastTickEnd, begin);
        const int phase = installPhase;

        MainComponent::timerCallback();

        const auto end = Clock::now();
        const double busy = secondsBetween (begin, end);
        ++ticks;
        tickBusySeconds += busy;
        tickWaitSeconds += waited;
        if (isTimerRunning())
            requestedWaitSeconds += getTimerInterval() / 1000.0;
        if (busy > longestTickSeconds)
        {
            longestTickSeconds = busy;
            longestTickPhase = phase;
        }
        auto& tally = phases[phase];
        ++tally.ticks;
        tally.busySeconds += busy;
        tally.waitSeconds += waited;
        lastTickEnd = end;

        if (! installed && stepLabel1.getText() == "velMarine successfully installed!")
        {
            installed = true;
            finishedAt = end;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    void start (const juce::File& chosenFolder)
    {
        startedAt = lastTickEnd = Clock::now();
        startInstallationInFolder (this, chosenFolder);
    }

    Clock::time_point startedAt, lastTickEnd, finishedAt;
    bool installed = false;
    int ticks = 0, longestTickPhase = -1;
    double tickBusySeconds = 0.0, tickWaitSeconds = 0.0, requestedWaitSeconds = 0.0, longestTickSeconds = 0.0;
    std::map<int, PhaseTally> phases;
};

/** Posts a message every 2 ms with its post time: the largest delay until one runs is the longest
    stretch in which the message thread answered nothing (window, input, repaint). */
class MessageThreadProbe : private juce::Thread
{
public:
    struct Findings
    {
        double longestMs = 0.0;
        int phaseAtLongest = -1;
        double secondsAtLongest = 0.0; // since the probe began
        long samples = 0, over16ms = 0, over50ms = 0;
        const MainComponent* installer = nullptr; // read on the message thread only
    };

    explicit MessageThreadProbe (const MainComponent& watched) : juce::Thread ("message probe")
    {
        findings->installer = &watched;
    }

    ~MessageThreadProbe() override { stop(); }

    void begin()
    {
        begunAt = Clock::now();
        startThread();
    }

    void stop()
    {
        stopThread (2000);
        findings->installer = nullptr; // messages still queued must not look at a component that goes away
    }

    // Written by messages on the message thread; read there too, once the loop has stopped.
    std::shared_ptr<Findings> findings = std::make_shared<Findings>();

private:
    Clock::time_point begunAt;

    void run() override
    {
        while (! threadShouldExit())
        {
            const auto posted = Clock::now();
            juce::MessageManager::callAsync ([f = findings, posted, since = begunAt]
                                             {
                                                 const double ms = secondsBetween (posted, Clock::now()) * 1000.0;
                                                 ++f->samples;
                                                 f->over16ms += ms > 16.0 ? 1 : 0;
                                                 f->over50ms += ms > 50.0 ? 1 : 0;
                                                 if (ms > f->longestMs)
                                                 {
                                                     f->longestMs = ms;
                                                     f->secondsAtLongest = secondsBetween (since, posted);
                                                     f->phaseAtLongest = f->installer != nullptr ? f->installer->installPhase : -1;
                                                 }
                                             });
            wait (2);
        }
    }
};

/** Ends the run when the driver has stopped without finishing, or when the deadline has passed. */
class Watchdog : public juce::Timer
{
public:
    Watchdog (TimedInstaller& i, Clock::time_point d) : installer (i), deadline (d) { startTimer (1000); }

    void timerCallback() override
    {
        // Between two ticks the driver's timer always runs; stopped, it waits for nobody.
        const bool driverStopped = ! installer.isTimerRunning();
        if (installer.installed || (! driverStopped && Clock::now() < deadline))
            return;
        reason = driverStopped ? "the install driver stopped" : "the deadline passed";
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    TimedInstaller& installer;
    Clock::time_point deadline;
    juce::String reason;
};

class BenchWindow : public juce::DocumentWindow
{
public:
    explicit BenchWindow (MainComponent* content)
        : DocumentWindow ("velMarineInstaller", juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (content, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/*  The least time the driver's timer intervals allow for a new installation, when every transfer and
    every background job ends before the tick that looks for it (InstallDriver.cpp, InstrumentStages.cpp,
    SoundStage.cpp):
        0.6 s   start 100 ms, the list job one 100 ms tick, the main package one 100 ms tick, its unpacking
                one 200 ms tick, on to the instruments 100 ms
      + 0.4 s   per instrument archive (a tick to start the unpacking, a tick to see it done, 200 ms each)
      + 0.2 s   on to the big instruments
      + 0.4 s   per big-instrument part (the same two ticks)
      + 0.2 s   on to the sounds
      + 0.4 s   per chunk fetched (a tick to start it, a tick to see it done), 0.2 s per chunk passed over,
                less the 0.2 s that would follow the last entry (the run ends in that tick)
    = 0.8 s + 0.4 s * (instruments + parts + chunks fetched) + 0.2 s * chunks passed over        */
struct DriverFloor
{
    int instruments = 0, parts = 0, chunksFetched = 0, chunksPassed = 0;
    double seconds() const { return 0.8 + 0.4 * (instruments + parts + chunksFetched) + 0.2 * chunksPassed; }
};

DriverFloor driverFloorFor (const MainComponent& mc)
{
    DriverFloor floor;
    for (const auto& e : mc.instrumentList)
        floor.instruments += e.lastChanged > mc.versionOnDisk ? 1 : 0;
    for (const auto& e : mc.bigInstrumentList)
        floor.parts += e.lastChanged > mc.versionOnDisk ? 1 : 0;
    for (const auto& e : mc.chunkList)
    {
        const bool passed = e.lastChanged <= mc.versionOnDisk || (e.itemName.contains ("96kHz") && ! mc.installPremium)
                            || ! e.partType.contains ("true");
        (passed ? floor.chunksPassed : floor.chunksFetched) += 1;
    }
    return floor;
}

int runInstall (const juce::String& baseUrl, const juce::File& targetFolder, int timeoutSeconds)
{
    auto settings = makeInstallerSettings (baseUrl, "Standard");
    if (settings.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", settings.error.toRawUTF8());
        return 1;
    }
    settings.freeSpaceOverride = (juce::int64) 1 << 50; // the demo library needs far less than the real one

    if (! targetFolder.createDirectory())
    {
        std::fprintf (stderr, "couldn't create %s\n", targetFolder.getFullPathName().toRawUTF8());
        return 1;
    }

    auto* installer = new TimedInstaller (settings); // reads the server's version file, as at every start
    auto window = std::make_unique<BenchWindow> (installer);
    if (installer->alertWindow != nullptr || ! installer->installButton.isVisible())
    {
        std::fprintf (stderr, "the installer did not offer the installation: %s\n", installer->stepLabel1.getText().toRawUTF8());
        return 1;
    }

    // What a click on the install button sets before the folder is chosen; the password is taken as
    // already asked, so no prompt stops the run.
    setServerFolders (installer);
    installer->installButton.setVisible (false);
    installer->updateButton.setVisible (false);
    installer->isUpdate = false;
    installer->adminPassword = "benchmark";

    // The window has long been painted when a user clicks: its first paint (fonts, logo) is no part of the run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

    MessageThreadProbe probe (*installer);
    Watchdog watchdog (*installer, Clock::now() + std::chrono::seconds (timeoutSeconds));
    probe.begin();
    installer->start (targetFolder);
    juce::MessageManager::getInstance()->runDispatchLoop();
    probe.stop();
    watchdog.stopTimer();

    const auto maxRss = peakRssKiB();
    if (! installer->installed)
    {
        std::fprintf (stderr, "installation failed (%s): phase %d entry %d, \"%s\"\n", watchdog.reason.toRawUTF8(), installer->installPhase,
                      installer->entryIndex, installer->stepLabel1.getText().toRawUTF8());
        return 1;
    }

    const double seconds = secondsBetween (installer->startedAt, installer->finishedAt);
    const auto floor = driverFloorFor (*installer);
    int libraryFiles = 0;
    const auto libraryBytes = folderBytes (targetFolder.getChildFile ("velMarine2 Standard"), libraryFiles);
    const auto& f = *probe.findings;

    std::printf ("seconds=%.3f maxrssKiB=%ld\n", seconds, maxRss);
    std::printf ("longestBusyMs=%.1f longestBusyPhase=%d longestBusyAtSeconds=%.3f probeSamples=%ld busyOver16ms=%ld busyOver50ms=%ld\n", f.longestMs,
                 f.phaseAtLongest, f.secondsAtLongest, f.samples, f.over16ms, f.over50ms);
    std::printf ("ticks=%d tickBusySeconds=%.3f tickWaitSeconds=%.3f requestedWaitSeconds=%.3f longestTickMs=%.1f longestTickPhase=%d\n",
                 installer->ticks, installer->tickBusySeconds, installer->tickWaitSeconds, installer->requestedWaitSeconds,
                 installer->longestTickSeconds * 1000.0, installer->longestTickPhase);
    std::printf ("floorSeconds=%.3f instruments=%d parts=%d chunksFetched=%d chunksPassed=%d\n", floor.seconds(), floor.instruments,
                 floor.parts, floor.chunksFetched, floor.chunksPassed);
    std::printf ("libraryFiles=%d libraryBytes=%lld\n", libraryFiles, (long long) libraryBytes);
    for (const auto& [phase, tally] : installer->phases)
        std::printf ("phase%d.ticks=%d phase%d.busySeconds=%.3f phase%d.waitSeconds=%.3f\n", phase, tally.ticks, phase, tally.busySeconds,
                     phase, tally.waitSeconds);

    window = nullptr; // deletes the installer, which waits for its background job
    return 0;
}

//==============================================================================
/** Runs a command that needs the framework's message thread and a display, with a home folder of its own
    (the installer looks there for its maintainer marker and may write into Downloads). */
template <typename Body>
int withFramework (Body&& body)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineBenchHome", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

#if JUCE_LINUX
    // Without a window manager the server lacks the ICCCM atoms that the framework asks for with
    // only-if-exists, and X ends the process at the first top-level window: intern them on a connection
    // held open, because the server forgets its atoms when its last client leaves.
    if (auto* display = XOpenDisplay (nullptr))
    {
        for (auto* name : { "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
            XInternAtom (display, name, False);
    }
    else
    {
        std::fprintf (stderr, "no X display: run under xvfb-run -a\n");
        home.deleteRecursively();
        return 1;
    }
#endif

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = body();
    }
    home.deleteRecursively();
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto command = args[0];
    if (command == "--help" && args.size() == 1)
    {
        printUsage (stdout);
        return 0;
    }

    if (command == "download" && args.size() == 3)
        return runDownload (args[1], fileFromArgument (args[2]));

    if (command == "unpack" && args.size() == 3)
        return runUnpack (fileFromArgument (args[1]), fileFromArgument (args[2]));

    if (command == "place" && args.size() == 2 && args[1].getIntValue() > 0)
        return withFramework ([&] { return runPlace (args[1].getIntValue()); });

    if (command == "install" && (args.size() == 3 || args.size() == 4))
    {
        const int timeout = args.size() == 4 ? args[3].getIntValue() : 3600;
        return withFramework ([&] { return runInstall (args[1], fileFromArgument (args[2]), std::max (timeout, 1)); });
    }

    printUsage (stderr);
    return 2;
}
