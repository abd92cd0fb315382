// Shared test helpers: pumping the message loop, temporary folders, a running test server with a
// generated demo library, writing, listing and comparing folder trees, and building a component against a server.
#pragma once

#include "MainComponent.h"
// The tests drive the installer through every layer: all of its headers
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
#include "TestServer.h"
#include "DemoLibrary.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace vmtest
{
/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** Runs the message loop until everything posted to it so far has been handled: what a closed dialog or a
    finished background job posted has arrived (not what those messages post in turn). */
void deliverPendingMessages();

/** Runs the message loop for a while, for a check that nothing more happens: whatever could still come (a tick, a
    request, a report) has had the time to. Only for absences: a wait for something is a pumpUntil. */
void pumpWhileNothingMoreHappens (int milliseconds);

/** Closes every dialog left open and delivers what closing them posts. */
void dismissDialogs();

/** The process's peak resident size in bytes since the last resetPeakResidentBytes(); -1 when unknown. On Linux the
    kernel's VmHWM; elsewhere the peak of the whole process, which no reset moves (each test is a process of its own
    under ctest, so that still is the test's own peak). */
long long peakResidentBytes();

/** Starts the peak over from the present size (Linux only), so that an earlier peak can't hide this one. */
void resetPeakResidentBytes();

/** Creates a folder below the system's temporary folder whose name no other process can hold (mkdtemp). */
juce::File makeUniqueTempFolder (const juce::String& prefix);

/** A fresh folder below the system's temporary folder, deleted at the end. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file;
    juce::String path() const { return file.getFullPathName(); }
};

/** The archives and chunks a server was asked for (instrument and part archives, sound chunks), each once. */
inline std::set<std::string> fetchedItems (const velmarine::TestServer& server)
{
    std::set<std::string> paths;
    for (const auto& r : server.requests())
        if (r.path.find ("/instruments/") != std::string::npos || r.path.find ("/sounds/") != std::string::npos)
            paths.insert (r.path);
    return paths;
}

/** An empty folder served on loopback: a release is published into it and installed from it. */
struct ServedFolder
{
    ServedFolder()
    {
        if (! server.start (0))
            ADD_FAILURE() << "test server did not start";
    }
    juce::String url() const { return server.baseUrl(); }

    TempFolder root;
    velmarine::TestServer server { root.path().toStdString() };
};

/** A loopback server with a generated demo library below its root. */
struct DemoServer
{
    explicit DemoServer (bool newerVersion = false);
    void regenerate (bool newerVersion);
    juce::File serverRoot() const { return root.file; }
    juce::File software() const { return root.file.getChildFile ("files/software"); }
    juce::File expectedTree (const juce::String& version, bool premium) const;

    TempFolder root;
    velmarine::TestServer server;
};

/** A fault for the test server: for the first failFirst requests (-1: all), a body cut after
    cutAfterBytes (cutAfter, stall), an answer with this status (status), a 30 s stall (stall). */
velmarine::FaultRule faultRule (velmarine::FaultRule::Kind kind, int failFirst = -1, long long cutAfterBytes = 1000, int status = 500);

/** Settings pointing at a server, with short time-outs so that fault tests run quickly. */
InstallerSettings testSettings (const juce::String& baseUrl, bool premium = false);

/** Every file below a folder, relative path -> contents. */
std::map<juce::String, juce::MemoryBlock> readTree (const juce::File& folder);

/** Adds a test failure for each file that differs, is missing or is extra. */
void expectSameTree (const juce::File& expected, const juce::File& actual);

juce::String readLog (const juce::File& workingFolder);

/** Writes text byte for byte (the framework's replaceWithText turns line feeds into CR LF). */
bool writeText (const juce::File& file, const juce::String& text);

/** Writes bytes as they are (an empty file for none); a failure fails the test. */
void writeBytes (const juce::File& file, const std::string& bytes);

/** Writes each relative path -> bytes below a folder. */
void writeTree (const juce::File& root, const std::map<std::string, std::string>& files);

/** Everything below a folder without following links: files with their bytes, folders as "<folder>",
    links as "<link to target>". */
std::map<std::string, std::string> snapshot (const juce::File& root);

/** An installed library's snapshot less the copy of its release's contents that it keeps for the next update:
    what compares with the release's tree. */
std::map<std::string, std::string> librarySnapshot (const juce::File& library);

/** Only the files of a snapshot (folders dropped): what a tree holds, whichever folders carry it. */
std::map<std::string, std::string> filesBelow (const juce::File& root);

/** The main package's fourteen items, relative path -> payload; no entry name contains a payload. */
extern const std::map<std::string, std::string> mainPackageFiles;

/** A component that makes no request: its configuration is refused on purpose. Good for driving
    the free functions on folders without a server. */
std::unique_ptr<MainComponent> makeIdleComponent (bool premium = false);

/** Runs the message loop until the start-up's version file has arrived and been acted on (or 20 s passed). */
bool waitForStartup (MainComponent&);

/** Runs the message loop until the start-up has fetched the version file and the newer installer's archive and
    acted on their outcome (or 30 s passed). */
bool waitForSuccessor (MainComponent&);

/** The install button's work on a folder, without the password prompt (already asked). */
void startTestInstallation (MainComponent&, const juce::File& chosenFolder);

/** A component against a server whose start-up is over, with a folder of its own to install into; the buttons'
    work without the password prompt (already asked). */
struct InstallerRun
{
    explicit InstallerRun (const juce::String& baseUrl, bool premium = false);
    explicit InstallerRun (DemoServer& demo, bool premium = false);

    /** The install button's work on the run's own folder, or on the one given. */
    void startInstallation();
    void startInstallation (const juce::File& chosenFolder);
    /** The update button's work on a library (or on the working folder an interrupted run left). */
    void startUpdate (const juce::File& chosenFolder);
    /** Runs the message loop until the run ends well; a failure naming the phase, the lines and the log's tail is
        added when it doesn't in time. */
    bool finishes (int timeoutMs = 180000);
    /** The phase, the entry and the four step lines, for a failure's message. */
    juce::String lines() const;

    TempFolder target;
    std::unique_ptr<MainComponent> mc;
};

/** The install button on folder (or, with update, the update button) against the server at baseUrl, run until it
    ends well (InstallerRun::finishes). The component stays, for what the run shows. */
std::unique_ptr<MainComponent> runToSuccess (const juce::String& baseUrl, const juce::File& folder, bool update, bool premium);

/** What the real publisher program printed and how it ended, split by the label of each line ("written: path"). */
struct PublisherRun
{
    bool exited = false, killed = false;
    int exitCode = -1;
    juce::String output;
    juce::StringArray lines (const juce::String& label) const;
};

/** The real publisher program with these arguments, run to its end. */
PublisherRun runPublisher (const juce::StringArray& arguments);

/** Publishes library as this version into the served folder with the real publisher, with any further arguments;
    a failure naming the publisher's output is added when it doesn't exit 0. */
bool publishServed (const juce::File& library, ServedFolder& site, const juce::String& version, const juce::StringArray& extra = {});

/** Sets the version a library's "velMarine Version.rtf" names, as the publisher reads it. */
void setLibraryVersion (const juce::File& library, const juce::String& from, const juce::String& to);

/** Writes bytes to a new file at the name: a file that is a hard link of a served one is never written through. */
void replaceFile (const juce::File& file, const std::string& bytes);

/** A component against the demo server whose update button chose this folder. */
std::unique_ptr<MainComponent> startTestUpdate (DemoServer& demo, const juce::File& chosenFolder);

/** The server path of the first chunk that lies in the first server folder. */
std::string firstChunkPath (DemoServer& demo);

/** A run in a process of its own: the test program in a helper mode ("--child-update" on a library,
    "--child-install" into a folder), so that a test can kill a real process in the middle of it. Killed
    when it goes out of scope. */
struct ChildRun
{
    ChildRun (const juce::String& mode, const juce::String& baseUrl, const juce::File& folder, bool premium);
    ~ChildRun() { killNow(); }
    bool isRunning();
    /** Kills the process with SIGKILL and reaps it; true when the kill is what ended it. */
    bool killNow();
    juce::String describe() const;

    int pid = -1;
    int status = 0;
};

/** Puts a printer in place of Google Test's that reports a skip without a reason as a failure. */
void installSkipsSayWhyPrinter();
/** After the run: false when a test was skipped without saying why. */
bool checkSkipsSayWhy();

/** The visible alert window with this title, if any (message boxes and questions alike). */
juce::AlertWindow* findAlert (const juce::String& title);
} // namespace vmtest
