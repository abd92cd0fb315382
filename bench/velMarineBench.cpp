// velMarineBench: runs one of the installer's own paths once (a download, a download restarted as the driver
// restarts it, an unpack, a placement, a whole new installation or an update in a real window) and prints
// what it measured as key=value lines for run-benchmarks.sh.
#include "MainComponent.h"
// The benchmark drives the installer through every layer: all of its headers
#include "ArchiveCheck.h"
#include "ArchiveLayout.h"
#include "BackgroundThread.h"
#include "CatalogueJob.h"
#include "CatalogueListNames.h"
#include "CatalogueLists.h"
#include "CatalogueRead.h"
#include "ChunkCheck.h"
#include "Configuration.h"
#include "CopySource.h"
#include "CurlDownloadTask.h"
#include "DiskNames.h"
#include "DownloadTransport.h"
#include "DriverFetches.h"
#include "DriverWake.h"
#include "Edition.h"
#include "FileHashes.h"
#include "FilePlacement.h"
#include "FolderPaths.h"
#include "FormatRules.h"
#include "InstallDriver.h"
#include "InstallationLog.h"
#include "InstrumentStages.h"
#include "ItemNames.h"
#include "JobHandOver.h"
#include "KeepAwake.h"
#include "KeptFiles.h"
#include "LayerInputs.h"
#include "LibraryCheck.h"
#include "LibraryCheckJob.h"
#include "LibraryContents.h"
#include "LibraryRepair.h"
#include "LibraryVersion.h"
#include "ListFetches.h"
#include "ListJob.h"
#include "ListJobState.h"
#include "ListRelease.h"
#include "PlacedItems.h"
#include "PrivilegedOperations.h"
#include "ReleaseChecks.h"
#include "ReleaseManifest.h"
#include "ReleaseSource.h"
#include "ReleaseTextFormat.h"
#include "ReleaseVerdicts.h"
#include "RepairItems.h"
#include "Reports.h"
#include "RoomOnDisk.h"
#include "RunEnd.h"
#include "RunFetches.h"
#include "RunLog.h"
#include "RunProgress.h"
#include "RunReporter.h"
#include "ServerLayout.h"
#include "SoundStage.h"
#include "SpeedLimit.h"
#include "SpeedLimitControl.h"
#include "StageEngine.h"
#include "StageTurn.h"
#include "StartupChecks.h"
#include "StopTransfers.h"
#include "SuccessorCheck.h"
#include "SystemCommand.h"
#include "TransferEngine.h"
#include "TransferInFlight.h"
#include "TurnTransfer.h"
#include "Unpack.h"
#include "UpdateRecord.h"
#include "UpdateRecovery.h"
#include "UserActions.h"
#include "VersionFile.h"
#include "WindowReporter.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"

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

// Wall-clock seconds, the clock of nginx's $msec: the script picks a run's requests out of the access log by it.
double epochSeconds()
{
    return std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count();
}

long peakRssKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

void printUsage (std::FILE* stream)
{
    std::fprintf (stream, "usage: velMarineBench download URL FILE\n"
                          "       velMarineBench restarting-download URL FILE [MAX_ATTEMPTS]\n"
                          "       velMarineBench unpack ZIP DEST\n"
                          "       velMarineBench place SIZE_MB\n"
                          "       velMarineBench quick-check CHUNKS\n"
                          "       velMarineBench install BASEURL TARGETDIR [TIMEOUT_SECONDS]\n"
                          "       velMarineBench update BASEURL LIBRARYDIR [TIMEOUT_SECONDS]\n"
                          "       velMarineBench install-from-copy BASEURL TARGETDIR COPYDIR [TIMEOUT_SECONDS]\n"
                          "       velMarineBench verify-cost BASEURL SERVERROOT WORKDIR [RUNS]\n"
                          "       velMarineBench limited-install BASEURL TARGETDIR MBIT_PER_SECOND WINDOW_SECONDS\n"
                          "       velMarineBench kill-and-continue BASEURL TARGETDIR KILL_AT_BYTES\n"
                          "       velMarineBench write-manifest SERVERROOT\n"
                          "       velMarineBench --help\n"
                          "Each prints key=value lines; all but download, unpack and quick-check need a display (xvfb-run -a).\n");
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

/*  A download through the driver's own restart path: reEstablishDownload on a component that lends it its
    state, called again after every failure or short file, the way watchMainPackageDownload does it, until the whole
    file is there or the attempts run out. Runs on the message thread, as the driver does. */
int runRestartingDownload (const juce::String& url, const juce::File& target, int maxAttempts)
{
    // A refused configuration makes the component send no request of its own.
    auto settings = makeInstallerSettings ("http://127.0.0.1:9", "Standard");
    settings.error = "benchmark fixture";
    auto mc = std::make_unique<MainComponent> (settings);
    mc->turn.url = url;
    mc->turn.target = target;
    target.deleteFile();

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::minutes (10);
    int attempts = 0;
    bool arrived = false;
    juce::String lastError;

    while (! arrived && attempts < maxAttempts && Clock::now() < deadline)
    {
        ++attempts;
        reEstablishDownload (mc.get());

        while (! readDownloadState (*mc->turn.task).finished && Clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const auto state = readDownloadState (*mc->turn.task);
        takeExpectedLengthFromTask (mc.get());
        arrived = state.finished && ! state.error && target.getSize() >= mc->turn.expectedLength;
        if (state.error)
            lastError = mc->turn.task->getErrorText();
    }
    const double seconds = secondsBetween (start, Clock::now());
    mc->turn.task = nullptr;

    std::printf ("seconds=%.3f arrived=%d attempts=%d fileBytes=%lld expectedBytes=%lld\n", seconds, arrived ? 1 : 0, attempts,
                 (long long) target.getSize(), (long long) mc->turn.expectedLength);
    if (! arrived)
        std::fprintf (stderr, "the file did not arrive in %d attempts; last error: %s\n", attempts, lastError.toRawUTF8());
    return 0;
}

int runUnpack (const juce::File& archive, const juce::File& destination)
{
    const auto start = Clock::now();
    const auto result = unpackArchive (archive, destination);
    const double seconds = secondsBetween (start, Clock::now());

    if (! result.ok())
    {
        std::fprintf (stderr, "unpack failed: %s\n", result.message.toRawUTF8());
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
    const auto unpacked = working.getChildFile (archiveLayout::instrumentRoot + entry.itemName);
    struct FixtureFile
    {
        const char* path;
        double share;
    };
    const FixtureFile files[] = { { "sampler/Celli Grand Setup.nki", 0.02 },
                                  { "sampler/samples/Celli Grand Setup 01.ncw", 0.55 },
                                  { "sampler/samples/Celli Grand Setup 02.ncw", 0.40 },
                                  { "graphics/Celli Grand Setup keyboard.png", 0.03 } };
    juce::int64 written = 0;
    bool fixtureOk = true;
    for (size_t i = 0; i < std::size (files); ++i)
    {
        const auto bytes = i + 1 < std::size (files) ? (juce::int64) ((double) total * files[i].share) : total - written;
        fixtureOk = fixtureOk && writeFixtureFile (unpacked.getChildFile (files[i].path), bytes);
        written += bytes;
    }
    const juce::File group (workingLayout::groupFolder (working.getFullPathName(), entry.groupPath));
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
    placeInstrument (instrumentPlacement (mc.get()), mc->installationLog);
    const double seconds = secondsBetween (start, Clock::now());

    mc->installationLog.close();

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
// A whole installation or an update. The component is the installer's own, with its timer callback
// wrapped so that every driver tick, and every wait between two ticks, is timed; nothing in the driver changes.

struct PhaseTally
{
    int ticks = 0;
    double busySeconds = 0.0;
    double waitSeconds = 0.0;  // before the ticks of this phase
    double firstTickAt = -1.0; // seconds since the start of the run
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
        if (tally.ticks == 0)
            tally.firstTickAt = secondsBetween (startedAt, begin);
        ++tally.ticks;
        tally.busySeconds += busy;
        tally.waitSeconds += waited;
        lastTickEnd = end;

        if (! installed && stepLabel1.getText() == doneText)
        {
            installed = true;
            finishedAt = end;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    template <typename Start>
    void start (Start&& startRun)
    {
        startedAt = lastTickEnd = Clock::now();
        startedAtEpoch = epochSeconds();
        startRun();
    }

    juce::String doneText; // the report that ends a successful run
    Clock::time_point startedAt, lastTickEnd, finishedAt;
    double startedAtEpoch = 0.0;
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

    explicit MessageThreadProbe (const MainComponent& watched) : juce::Thread ("message probe") { findings->installer = &watched; }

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
            juce::MessageManager::callAsync (
                [f = findings, posted, since = begunAt]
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
        timedOut = ! driverStopped;
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    TimedInstaller& installer;
    Clock::time_point deadline;
    juce::String reason;
    bool timedOut = false;
};

class BenchWindow : public juce::DocumentWindow
{
public:
    explicit BenchWindow (MainComponent* content)
        : DocumentWindow ("velMarineInstaller",
                          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (content, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/** What the run fetched and what it passed over, by the driver's own rules. */
struct EntryCounts
{
    int instruments = 0, parts = 0, chunksFetched = 0, chunksPassed = 0;
};

EntryCounts entryCountsFor (const MainComponent& mc)
{
    EntryCounts counts;
    for (const auto& e : mc.instrumentList)
        counts.instruments += e.lastChanged > mc.versionOnDisk ? 1 : 0;
    for (const auto& e : mc.bigInstrumentList)
        counts.parts += e.lastChanged > mc.versionOnDisk ? 1 : 0;
    for (const auto& e : mc.chunkList)
    {
        const bool passed =
            e.lastChanged <= mc.versionOnDisk || (isPremiumChunkName (e.itemName) && ! mc.installPremium) || ! e.partType.contains ("true");
        (passed ? counts.chunksPassed : counts.chunksFetched) += 1;
    }
    return counts;
}

/** The main package's own transfer and unpacking, each timed alone the way the download and unpack
    commands time theirs: what an update can't do without, whatever the driver around it does. */
struct PackageTimes
{
    double transferSeconds = -1.0, unpackSeconds = -1.0;
    juce::int64 bytes = 0;
};

PackageTimes timeMainPackage (const juce::String& url)
{
    PackageTimes times;
    const auto scratch =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineBenchPackage", {}, false);
    scratch.createDirectory();
    const auto archive = scratch.getChildFile ("package.zip");

    auto start = Clock::now();
    bool fetched = false;
    {
        velMarineDownloadTask task (url, archive, 30, 30);
        while (! task.isFinished())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        fetched = ! task.hadError();
    }
    if (fetched)
    {
        times.transferSeconds = secondsBetween (start, Clock::now());
        times.bytes = archive.getSize();
        start = Clock::now();
        if (unpackArchive (archive, scratch.getChildFile ("unpacked")).ok())
            times.unpackSeconds = secondsBetween (start, Clock::now());
    }
    scratch.deleteRecursively();
    return times;
}

enum class RunKind
{
    install,
    update
};

int runDriver (RunKind kind, const juce::String& baseUrl, const juce::File& folder, int timeoutSeconds, const juce::File& copy = {})
{
    const bool isUpdate = kind == RunKind::update;
    auto settings = makeInstallerSettings (baseUrl, "Standard");
    if (settings.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", settings.error.toRawUTF8());
        return 1;
    }
    settings.freeSpaceOverride = (juce::int64) 1 << 50; // the demo library needs far less than the real one

    if (isUpdate ? ! folder.isDirectory() : ! folder.createDirectory())
    {
        std::fprintf (stderr, "%s %s\n", isUpdate ? "no library in" : "couldn't create", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    auto* installer = new TimedInstaller (settings); // reads the server's version file, as at every start
    installer->doneText = isUpdate ? "velMarine successfully updated!" : "velMarine successfully installed!";
    auto window = std::make_unique<BenchWindow> (installer);
    // The version file is read behind the open window: the buttons come with its answer.
    for (int waitedMs = 0; installer->versionFileFetch != nullptr && waitedMs < 30000; waitedMs += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    if (installer->alertWindow != nullptr || ! installer->installButton.isVisible())
    {
        std::fprintf (stderr, "the installer did not offer a run: %s\n", installer->stepLabel1.getText().toRawUTF8());
        return 1;
    }

    // What a click on the install or update button sets before the folder is chosen; the password is
    // taken as already asked, so no prompt stops the run.
    setServerFolders (installer);
    installer->installButton.setVisible (false);
    installer->updateButton.setVisible (false);
    installer->isUpdate = isUpdate;
    installer->adminPassword = "benchmark";
    if (copy != juce::File())
        useCopySource (installer, copy);
    const auto downloadedAtStart = bytesWrittenByDownloads();

    // The window has long been painted when a user clicks: its first paint (fonts, logo) is no part of the run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

    MessageThreadProbe probe (*installer);
    Watchdog watchdog (*installer, Clock::now() + std::chrono::seconds (timeoutSeconds));
    probe.begin();
    const auto clickedFolder = [&]
    {
        if (isUpdate)
            startUpdateOfFolder (installer, folder);
        else
            startInstallationInFolder (installer, folder);
    };
    installer->start (clickedFolder);
    juce::MessageManager::getInstance()->runDispatchLoop();
    probe.stop();
    watchdog.stopTimer();

    const auto maxRss = peakRssKiB();
    const auto counts = entryCountsFor (*installer);
    std::printf ("startedAtEpoch=%.3f endedAtEpoch=%.3f\n", installer->startedAtEpoch, epochSeconds());

    if (! installer->installed)
    {
        // A run past its deadline is a figure too ("more than N s"): it ends the benchmark's runs, not the benchmark.
        if (watchdog.timedOut)
        {
            std::printf ("timedOut=1 seconds=%d phase=%d entryIndex=%d chunkEntries=%d\n", timeoutSeconds, installer->installPhase,
                         installer->entryIndex, (int) installer->chunkList.size());
            window = nullptr;
            return 0;
        }
        std::fprintf (stderr, "%s failed (%s): phase %d entry %d, \"%s\"\n", isUpdate ? "update" : "installation",
                      watchdog.reason.toRawUTF8(), installer->installPhase, installer->entryIndex,
                      installer->stepLabel1.getText().toRawUTF8());
        return 1;
    }

    const double seconds = secondsBetween (installer->startedAt, installer->finishedAt);
    int libraryFiles = 0;
    const auto libraryBytes = folderBytes (isUpdate ? folder : folder.getChildFile ("velMarine2 Standard"), libraryFiles);
    const auto& f = *probe.findings;

    std::printf ("timedOut=0 seconds=%.3f maxrssKiB=%ld\n", seconds, maxRss);
    std::printf ("longestBusyMs=%.1f longestBusyPhase=%d longestBusyAtSeconds=%.3f probeSamples=%ld busyOver16ms=%ld busyOver50ms=%ld\n",
                 f.longestMs, f.phaseAtLongest, f.secondsAtLongest, f.samples, f.over16ms, f.over50ms);
    std::printf ("ticks=%d tickBusySeconds=%.3f tickWaitSeconds=%.3f requestedWaitSeconds=%.3f longestTickMs=%.1f longestTickPhase=%d\n",
                 installer->ticks, installer->tickBusySeconds, installer->tickWaitSeconds, installer->requestedWaitSeconds,
                 installer->longestTickSeconds * 1000.0, installer->longestTickPhase);
    std::printf ("instruments=%d parts=%d chunksFetched=%d chunksPassed=%d chunkEntries=%d\n", counts.instruments, counts.parts,
                 counts.chunksFetched, counts.chunksPassed, (int) installer->chunkList.size());
    std::printf ("libraryFiles=%d libraryBytes=%lld\n", libraryFiles, (long long) libraryBytes);
    std::printf ("downloadedBytes=%lld copiedBytes=%lld copiedFiles=%d\n", (long long) (bytesWrittenByDownloads() - downloadedAtStart),
                 (long long) installer->copyTally.bytesFromCopy, installer->copyTally.filesFromCopy);
    for (const auto& [phase, tally] : installer->phases)
        std::printf ("phase%d.ticks=%d phase%d.busySeconds=%.3f phase%d.waitSeconds=%.3f phase%d.firstTickAtSeconds=%.3f\n", phase,
                     tally.ticks, phase, tally.busySeconds, phase, tally.waitSeconds, phase, tally.firstTickAt);

    if (isUpdate)
    {
        const auto listFolder = chooseListFolder (installer->serverFolders, installer->serverFolderSwitch);
        const auto package = timeMainPackage (mainPackageUrl (baseUrl, listFolder));
        if (package.transferSeconds < 0 || package.unpackSeconds < 0)
        {
            std::fprintf (stderr, "the main package could not be fetched and unpacked on its own\n");
            return 1;
        }
        std::printf ("packageBytes=%lld packageTransferSeconds=%.6f packageUnpackSeconds=%.6f\n", (long long) package.bytes,
                     package.transferSeconds, package.unpackSeconds);
    }

    window = nullptr; // deletes the installer, which waits for its background job
    return 0;
}

//==============================================================================
/** Watches the bytes the run's transfer engine took: from the moment they pass two seconds' worth of the cap
    (connections opened, the first lists and the bucket's first burst behind), for windowSeconds. */
class LimitWindow : public juce::Timer
{
public:
    LimitWindow (MainComponent& mc, juce::int64 capBytes, double windowSecs, Clock::time_point deadlineAt)
        : installer (mc), cap (capBytes), window (windowSecs), deadline (deadlineAt)
    {
        startTimer (20);
    }

    void timerCallback() override
    {
        const auto now = Clock::now();
        const auto taken = installer.transferEngine != nullptr ? installer.transferEngine->bytesTaken() : 0;
        if (! begun && taken >= 2 * cap)
        {
            begun = true;
            begunAt = now;
            bytesAtBegin = taken;
        }
        else if (begun && secondsBetween (begunAt, now) >= window)
        {
            seconds = secondsBetween (begunAt, now);
            bytes = taken - bytesAtBegin;
            finish();
        }
        else if (installer.runEnded || ! installer.isTimerRunning() || now > deadline)
        {
            reason = now > deadline ? "the deadline passed" : "the run ended before the window did: " + installer.stepLabel1.getText();
            finish();
        }
    }

    MainComponent& installer;
    const juce::int64 cap;
    const double window;
    const Clock::time_point deadline;
    bool begun = false;
    Clock::time_point begunAt;
    juce::int64 bytesAtBegin = 0, bytes = 0;
    double seconds = 0.0;
    juce::String reason;

private:
    void finish()
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

/** An installation under the speed limit chosen as the window's menu does: the rate the engine took over a
    stretch of the run against the cap. The run is left mid-way, as a user quitting would. */
int runLimitedInstall (const juce::String& baseUrl, const juce::File& folder, int mbitPerSecond, double windowSeconds)
{
    auto settings = makeInstallerSettings (baseUrl, "Standard");
    if (settings.error.isNotEmpty() || ! speedLimitChoices().contains (mbitPerSecond) || mbitPerSecond <= 0)
    {
        std::fprintf (stderr, "%s\n", settings.error.isNotEmpty() ? settings.error.toRawUTF8() : "not a cap the window offers");
        return 1;
    }
    settings.freeSpaceOverride = (juce::int64) 1 << 50;
    if (! folder.createDirectory())
        return 1;

    auto* installer = new MainComponent (settings); // no preferences file: the choice is this run's only
    auto window = std::make_unique<BenchWindow> (installer);
    for (int waitedMs = 0; installer->versionFileFetch != nullptr && waitedMs < 30000; waitedMs += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    if (installer->alertWindow != nullptr || ! installer->installButton.isVisible())
    {
        std::fprintf (stderr, "the installer did not offer a run: %s\n", installer->stepLabel1.getText().toRawUTF8());
        return 1;
    }
    setServerFolders (installer);
    installer->installButton.setVisible (false);
    installer->updateButton.setVisible (false);
    installer->adminPassword = "benchmark";

    chooseSpeedLimit (installer, mbitPerSecond);
    const auto cap = bytesPerSecondOfMbit (mbitPerSecond);
    LimitWindow watch (*installer, cap, windowSeconds, Clock::now() + std::chrono::seconds ((int) (4 * windowSeconds) + 60));
    startInstallationInFolder (installer, folder);
    juce::MessageManager::getInstance()->runDispatchLoop();
    const auto shownRate = installer->lineRateLabel.getText().fromFirstOccurrenceOf ("now ", false, false).removeCharacters (" ");
    window = nullptr; // ends the run: its transfers are withdrawn, its folder stays as a kill leaves it
    if (watch.reason.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", watch.reason.toRawUTF8());
        return 1;
    }
    const double rate = (double) watch.bytes / watch.seconds;
    std::printf ("limitMbit=%d capBytesPerSecond=%lld windowSeconds=%.3f bytes=%lld bytesPerSecond=%.0f ratio=%.4f shownRate=%s\n", mbitPerSecond,
                 (long long) cap, watch.seconds, (long long) watch.bytes, rate, rate / (double) cap, shownRate.toRawUTF8());
    return 0;
}

//==============================================================================
/** The seconds= figure of a whole installation run as a process of its own (this program's install
    command), so that each run starts as a user's would; negative when it failed. */
double installInChild (const juce::String& baseUrl, const juce::File& target, juce::String& output)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    if (! child.start (juce::StringArray { self, "install", baseUrl, target.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return -1.0;
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);
    target.deleteRecursively();
    for (const auto& token : juce::StringArray::fromTokens (output, " \n", {}))
        if (token.startsWith ("seconds=") && child.getExitCode() == 0)
            return token.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
    return -1.0;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2]
                                     : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

/** An unsigned release manifest of every file served below serverRoot but the version file, as a publisher
    writes it (and an installer built without a key reads it); bytes: what it names. */
ReleaseManifest servedManifest (const juce::File& serverRoot, juce::int64& bytes)
{
    const auto software = serverRoot.getChildFile ("files/software");
    const auto versionFile = software.getChildFile ("Version2.txt");
    ReleaseManifest manifest;
    manifest.version = parseVersionFile (versionFile.loadFileAsString()).versionNew;
    bytes = 0;
    for (const auto& file : software.findChildFiles (juce::File::findFiles, true))
        if (file != versionFile && file.getRelativePathFrom (serverRoot) != releaseManifestPath)
        {
            manifest.files[file.getRelativePathFrom (serverRoot)] = { file.getSize(), sha256OfFile (file) };
            bytes += file.getSize();
        }
    return manifest;
}

/** What checking every file against the release manifest costs a whole installation: the same loopback
    installation of the release served from serverRoot at baseUrl, with a manifest and without, taking turns.
    The manifest (unsigned, as an installer built without a key reads it) is made once from the served
    files and lies in the server's folder only during the runs that use it. */
int runVerifyCost (const juce::String& baseUrl, const juce::File& serverRoot, const juce::File& workFolder, int runs)
{
    const auto software = serverRoot.getChildFile ("files/software");
    const auto versionFile = software.getChildFile ("Version2.txt");
    const auto served = serverRoot.getChildFile (releaseManifestPath);
    if (! versionFile.existsAsFile() || served.exists() || ! workFolder.createDirectory())
    {
        std::fprintf (stderr, "no release without a manifest in %s, or no work folder\n", serverRoot.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::int64 manifestBytes = 0;
    const auto manifest = servedManifest (serverRoot, manifestBytes);
    const auto text = releaseManifestText (manifest);
    std::printf ("manifestFiles=%d manifestBytes=%lld\n", (int) manifest.files.size(), (long long) manifestBytes);

    std::vector<double> with, without;
    for (int r = 0; r < runs; ++r)
    {
        // the two take turns at going first, so neither always meets a warmer page cache
        for (const bool withManifest : r % 2 == 0 ? std::vector<bool> { false, true } : std::vector<bool> { true, false })
        {
            if (withManifest ? ! served.replaceWithText (text, false, false, "\n") : ! served.deleteFile())
            {
                std::fprintf (stderr, "couldn't %s the manifest\n", withManifest ? "write" : "remove");
                return 1;
            }
            juce::String output;
            const auto seconds = installInChild (baseUrl, workFolder.getChildFile (withManifest ? "with" : "without"), output);
            if (seconds < 0)
            {
                served.deleteFile();
                std::fprintf (stderr, "installation %s the manifest failed:\n%s\n", withManifest ? "with" : "without", output.toRawUTF8());
                return 1;
            }
            (withManifest ? with : without).push_back (seconds);
            std::printf ("run=%d manifest=%s seconds=%.3f\n", r + 1, withManifest ? "yes" : "no", seconds);
            std::fflush (stdout);
        }
    }
    served.deleteFile();

    const auto withMedian = median (with), withoutMedian = median (without);
    std::printf ("withManifestSeconds=%.3f withoutManifestSeconds=%.3f ratio=%.3f verificationPercent=%.1f\n", withMedian, withoutMedian,
                 withMedian / withoutMedian, (withMedian / withoutMedian - 1.0) * 100.0);
    return 0;
}

//==============================================================================
/** A new installation into parent killed (SIGKILL, as a power cut or a force quit) once its working folder holds
    killAtBytes, then continued by a second process on the same folder, as the install button on it does. Prints
    the wall-clock stamps of the start, the kill and the continuation, for the access log, and what lay on the
    disk at the kill. */
int runKillAndContinue (const juce::String& baseUrl, const juce::File& parent, juce::int64 killAtBytes)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto working = parent.getChildFile ("incomplete velMarine do not use");
    if (parent.exists() || killAtBytes <= 0)
    {
        std::fprintf (stderr, "%s exists already, or nothing to kill at\n", parent.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto startedAt = epochSeconds();
    juce::ChildProcess first;
    if (! first.start (juce::StringArray { self, "install", baseUrl, parent.getFullPathName() }, 0))
        return 1;
    int files = 0;
    while (first.isRunning() && folderBytes (working, files) < killAtBytes)
        juce::Thread::sleep (10);
    if (! first.isRunning())
    {
        std::fprintf (stderr, "the installation ended before its folder held %lld bytes\n", (long long) killAtBytes);
        return 1;
    }
    const auto killedAt = epochSeconds();
    first.kill();
    first.waitForProcessToFinish (10000);
    const auto onDisk = folderBytes (working, files);

    const auto continuedAt = epochSeconds();
    juce::ChildProcess second;
    if (! second.start (juce::StringArray { self, "install", baseUrl, parent.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return 1;
    const auto output = second.readAllProcessOutput();
    second.waitForProcessToFinish (-1);
    const bool installed = second.getExitCode() == 0 && output.contains ("timedOut=0");
    const auto libraryBytes = folderBytes (parent.getChildFile ("velMarine2 Standard"), files);
    std::printf ("startedAtEpoch=%.3f killedAtEpoch=%.3f continuedAtEpoch=%.3f endedAtEpoch=%.3f\n", startedAt, killedAt, continuedAt,
                 epochSeconds());
    std::printf ("bytesOnDiskAtKill=%lld filesOnDiskAtKill=%d installed=%d libraryBytes=%lld\n", (long long) onDisk, files, installed ? 1 : 0,
                 (long long) libraryBytes);
    if (! installed)
        std::fprintf (stderr, "the continued installation failed:\n%s\n", output.toRawUTF8());
    return installed ? 0 : 1;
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
// The quick check of a library of this many chunks (100 to a group, each group with an instrument's two
// files), built in a temporary folder with the contents a release would list for it; only the check is timed.
int runQuickCheck (int chunks)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineBench check", {}, false);
    LibraryContents contents;
    contents.version = 2.1;
    const auto add = [&] (const juce::String& path, const juce::String& item, ReleaseItemKind kind)
    {
        const auto bytes = (path + " holds this").toStdString();
        const auto file = root.getChildFile (path);
        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (bytes.data(), bytes.size()))
            return false;
        contents.files[path] = { (juce::int64) bytes.size(), sha256OfBytes (bytes.data(), bytes.size()), kind, item };
        return true;
    };
    bool built = true;
    for (int i = 0; i < chunks && built; ++i)
    {
        const auto group = "data/groups/strings/group " + juce::String (i / 100);
        if (i % 100 == 0)
            for (auto* file : { "/sampler/patch.nki", "/html/about.htm" })
                built = built && add (group + file, "files/software/" + juce::String (archiveLayout::installationFolder) + "/instruments/" + juce::String (i / 100) + ".zip", ReleaseItemKind::instrument);
        built = built && add (group + "/sounds/chunk " + juce::String (i), "files/software/" + juce::String (archiveLayout::installationFolder) + "/sounds/" + juce::String (i) + ".dat", ReleaseItemKind::chunk);
    }
    int result = 1;
    if (! built)
        std::fprintf (stderr, "can't build the library in %s\n", root.getFullPathName().toRawUTF8());
    else
    {
        const auto started = Clock::now();
        const auto check = checkLibraryFiles (root, contents, CheckDepth::quick);
        const auto seconds = secondsBetween (started, Clock::now());
        if (! check.isComplete() || check.filesChecked != (int) contents.files.size())
            std::fprintf (stderr, "the check found %d items to fetch\n", (int) check.items.size());
        else
        {
            std::printf ("seconds=%.6f chunks=%d files=%d maxrssKiB=%ld\n", seconds, chunks, check.filesChecked, peakRssKiB());
            result = 0;
        }
    }
    root.deleteRecursively();
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // An https server whose certificate comes from an authority the benchmark made: trusted through the test build's door.
    if (const char* authority = std::getenv ("VELMARINE_BENCH_AUTHORITY"); authority != nullptr && *authority != 0)
        if (const auto trusted = trustCertificateAuthorityForTests (fileFromArgument (authority)); trusted.failed())
        {
            std::fprintf (stderr, "%s\n", trusted.getErrorMessage().toRawUTF8());
            return 2;
        }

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

    if (command == "quick-check" && args.size() == 2 && args[1].getIntValue() > 0)
        return runQuickCheck (args[1].getIntValue());

    if (command == "place" && args.size() == 2 && args[1].getIntValue() > 0)
        return withFramework ([&]
                              {
                                  return runPlace (args[1].getIntValue());
                              });

    if ((command == "install" || command == "update") && (args.size() == 3 || args.size() == 4))
    {
        const int timeout = args.size() == 4 ? args[3].getIntValue() : 3600;
        const auto kind = command == "update" ? RunKind::update : RunKind::install;
        return withFramework ([&]
                              {
                                  return runDriver (kind, args[1], fileFromArgument (args[2]), std::max (timeout, 1));
                              });
    }

    if (command == "install-from-copy" && (args.size() == 4 || args.size() == 5))
    {
        const int timeout = args.size() == 5 ? args[4].getIntValue() : 3600;
        return withFramework ([&]
                              {
                                  return runDriver (RunKind::install, args[1], fileFromArgument (args[2]), std::max (timeout, 1), fileFromArgument (args[3]));
                              });
    }

    if (command == "verify-cost" && (args.size() == 4 || args.size() == 5))
        return runVerifyCost (args[1], fileFromArgument (args[2]), fileFromArgument (args[3]), std::max (args.size() == 5 ? args[4].getIntValue() : 3, 1));

    if (command == "limited-install" && args.size() == 5 && args[3].getIntValue() > 0 && args[4].getDoubleValue() > 0.0)
        return withFramework ([&]
                              {
                                  return runLimitedInstall (args[1], fileFromArgument (args[2]), args[3].getIntValue(), args[4].getDoubleValue());
                              });

    if (command == "write-manifest" && args.size() == 2)
    {
        juce::int64 bytes = 0;
        const auto root = fileFromArgument (args[1]);
        const auto text = releaseManifestText (servedManifest (root, bytes));
        std::printf ("manifestBytes=%lld\n", (long long) bytes);
        return root.getChildFile (releaseManifestPath).replaceWithText (text, false, false, "\n") ? 0 : 1;
    }

    if (command == "kill-and-continue" && args.size() == 4)
        return runKillAndContinue (args[1], fileFromArgument (args[2]), args[3].getLargeIntValue());

    if (command == "restarting-download" && (args.size() == 3 || args.size() == 4))
    {
        const int attempts = args.size() == 4 ? args[3].getIntValue() : 64;
        return withFramework ([&]
                              {
                                  return runRestartingDownload (args[1], fileFromArgument (args[2]), std::max (attempts, 1));
                              });
    }

    printUsage (stderr);
    return 2;
}
