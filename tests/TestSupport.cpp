// Shared test helpers and the test program's main(), which owns the framework's message thread.
#include "TestSupport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the tests one way to drive the installer's component by hand: pump the message loop until
// a condition holds, start an installation or update against a local demo server, then compare the
// resulting folder with an expected tree. The waiting helpers rest on pumpUntil, so they belong on
// the message thread, inside the framework's lifetime that main() sets up. Runs are judged by the
// text of the component's first step label. ChildRun starts this same program again as a separate
// process, and main() sends that process to runAsChild instead of the tests. Ordinary runs get
// their own home folder, a sweep of open dialogs after tests, and a printer that turns an
// unexplained skip into a failure.
extern char** environ;

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace vmtest
{
// The condition is checked before any message is dispatched, so one that already holds returns at
// once and leaves the queue untouched. The timeout is looked at only between dispatch slices of
// about 5 ms: a callback that blocks for 3 s delays the return by that long.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        // Another thread may have made the condition true since the check above, so it gets one
        // last look before the wait counts as timed out.
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Messages that are posted while the earlier ones are being handled land behind the marker and are
// not waited for.
void deliverPendingMessages()
{
    // The message queue is first in, first out: once a message posted now arrives, every earlier one has.
    auto arrived = std::make_shared<std::atomic<bool>> (false);
    // The flag is shared between this function and the posted lambda, because after a timeout the
    // lambda can still run when this function has long returned.
    juce::MessageManager::callAsync ([arrived]
                                     {
                                         *arrived = true;
                                     });
    if (! pumpUntil ([&arrived]
                     {
                         return arrived->load();
                     },
                     10000))
        ADD_FAILURE() << "the message loop did not get through what was posted to it";
}

// Runs for the full time on purpose, with no condition to end it early: a caller that wants to
// show that something does not happen has to give it the chance to.
void pumpWhileNothingMoreHappens (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// Cancelling only asks the modal components to end; their callbacks arrive as messages. Without
// the pumping that follows, those callbacks would run in whatever comes next.
void dismissDialogs()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
}

// The highest resident memory of this process so far, in bytes, or -1 when the system gives no
// figure. The sources count in different units, so each branch converts for itself.
long long peakResidentBytes()
{
#if JUCE_LINUX
    std::ifstream status ("/proc/self/status");
    std::string line;
    // The line reads like "VmHWM:   1234 kB". Cutting 6 characters removes the label, stoll skips
    // the blanks and stops before "kB", and 1234 * 1024 gives 1263616 bytes.
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;
    return -1;
#else
    struct rusage usage
    {
    };
    if (::getrusage (RUSAGE_SELF, &usage) != 0)
        return -1;
 #if JUCE_MAC
    return (long long) usage.ru_maxrss; // bytes on macOS
 #else
    return (long long) usage.ru_maxrss * 1024; // KiB on the BSDs
 #endif
#endif
}

// Writing 5 to clear_refs makes Linux set the peak back to the present resident size, so a test
// can measure one stretch of work. Elsewhere this does nothing, and the peak still covers the
// whole life of the process.
void resetPeakResidentBytes()
{
#if JUCE_LINUX
    std::ofstream ("/proc/self/clear_refs") << "5";
#endif
}

juce::File makeUniqueTempFolder (const juce::String& prefix)
{
    // mkdtemp creates the folder under a name no other process holds, or fails: test processes running side by
    // side never share a folder (choosing a free name first and creating it later races).
    const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);
    parent.createDirectory();
    // mkdtemp writes the chosen name over the six X's, so the pattern must be a modifiable string
    // and must end in them. The same string holds the real path afterwards.
    auto pattern = (parent.getChildFile (prefix).getFullPathName() + ".XXXXXX").toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "no temporary folder below " << parent.getFullPathName() << ": " << std::strerror (errno);
        // The empty File marks the failure; main() compares against it before it uses the folder
        // as home.
        return {};
    }
    return juce::File (juce::String (pattern));
}

TempFolder::TempFolder() : file (makeUniqueTempFolder ("velMarineTest")) {}

TempFolder::~TempFolder()
{
    file.deleteRecursively();
}

// The server is given root's path while it is being constructed, so root has to be declared before
// it in the class. It is started before the demo library is written, because regenerate() puts the
// running server's base URL into the library's options.
DemoServer::DemoServer (bool newerVersion) : server (root.path().toStdString())
{
    if (! server.start (0))
        ADD_FAILURE() << "test server did not start";
    regenerate (newerVersion);
}

// Writes into the folder the server is already serving, so a test can call it again later to
// change what is on offer without a new server or a new address.
void DemoServer::regenerate (bool newerVersion)
{
    velmarine::DemoLibraryOptions options;
    options.baseUrl = server.baseUrl();
    options.newerVersion = newerVersion;
    const auto result = velmarine::writeDemoServerFolder (root.path().toStdString(), options);
    if (! result.ok)
        ADD_FAILURE() << "demo library: " << result.error;
}

// For version "2.2" without premium this is expected/2.2/Standard below the served folder. Tests
// compare against this tree and also copy it as the starting library, so they should not alter it
// in place.
juce::File DemoServer::expectedTree (const juce::String& version, bool premium) const
{
    return root.file.getChildFile ("expected").getChildFile (version).getChildFile (premium ? "Premium" : "Standard");
}

velmarine::FaultRule faultRule (velmarine::FaultRule::Kind kind, int failFirst, long long cutAfterBytes, int status)
{
    velmarine::FaultRule rule;
    rule.kind = kind;
    rule.failFirst = failFirst;
    rule.cutAfterBytes = cutAfterBytes;
    rule.status = status;
    // 30000 ms is far beyond the stallSeconds of 2 in testSettings, so a client with those
    // settings reaches its own limit long before the stall is over.
    rule.stallMs = 30000;
    return rule;
}

// Starts from the installer's regular settings and replaces only waiting times and the free-space
// figure, so other behaviour stays that of a normal run. A test that needs a different limit
// changes the returned copy before it builds its component.
InstallerSettings testSettings (const juce::String& baseUrl, bool premium)
{
    auto settings = makeInstallerSettings (baseUrl, premium ? "Premium" : "Standard");
    settings.connectTimeoutSeconds = 5;
    settings.stallSeconds = 2;
    settings.versionFileDeadlineSeconds = 5;
    // 1 << 40 is 1 TiB; the cast comes first because the shift would overflow a 32-bit int.
    settings.freeSpaceOverride = (juce::int64) 1 << 40; // the free-space box only where a test asks for it
    // retries of a busy server or an unverified release in milliseconds, not minutes
    settings.busyServerFirstPauseMs = 20;
    settings.busyServerMaxPauseMs = 200;
    settings.busyServerSeconds = 5;
    settings.serverFaultFirstPauseMs = 20;
    settings.errorAnswerFirstPauseMs = 20;
    settings.errorAnswerMaxPauseMs = 200;
    settings.lowSpeedSeconds = 2; // as the stall limit: a trickle is cut as soon as a stall would be
    settings.damagedCopyFirstPauseMs = 20;
    settings.damagedCopyNextPauseMs = 40;
    return settings;
}

// Holds files only, keyed by their path relative to the folder. Empty folders therefore leave no
// trace here; snapshot() is the one that records them.
std::map<juce::String, juce::MemoryBlock> readTree (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        files[f.getRelativePathFrom (folder)] = data;
    }
    return files;
}

// Compares in both directions, so missing, changed and extra files are each reported by path, and
// one run shows every difference. The ASSERTs leave only this helper: the calling test goes on
// after them.
void expectSameTree (const juce::File& expected, const juce::File& actual)
{
    ASSERT_TRUE (expected.isDirectory()) << expected.getFullPathName();
    ASSERT_TRUE (actual.isDirectory()) << actual.getFullPathName();
    const auto want = readTree (expected);
    const auto got = readTree (actual);
    // Two empty trees would match, so an expected tree without files counts as a failure rather
    // than as a pass that proves nothing.
    EXPECT_FALSE (want.empty());

    for (const auto& [path, data] : want)
    {
        auto it = got.find (path);
        if (it == got.end())
            ADD_FAILURE() << "missing: " << path;
        else if (it->second != data)
            ADD_FAILURE() << "different contents: " << path;
    }
    for (const auto& [path, data] : got)
        if (want.find (path) == want.end())
            ADD_FAILURE() << "extra file: " << path;
}

namespace
{
// Creates the parent folders as needed and replaces what the file held. False means that some step
// failed, and the callers decide how to report it.
bool replaceWithBytes (const juce::File& file, const void* data, size_t size)
{
    if (! file.getParentDirectory().createDirectory())
        return false;
    // Deleting a file that doesn't exist counts as success in JUCE, so this also works for a new
    // empty file.
    if (size == 0) // replaceWithData deletes the file for no bytes
        return file.deleteFile() && file.create();
    return file.replaceWithData (data, size);
}
} // namespace

bool writeText (const juce::File& file, const juce::String& text)
{
    return replaceWithBytes (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (replaceWithBytes (file, bytes.data(), bytes.size())) << file.getFullPathName();
}

void writeTree (const juce::File& root, const std::map<std::string, std::string>& files)
{
    for (const auto& [path, bytes] : files)
        writeBytes (root.getChildFile (juce::String::fromUTF8 (path.c_str())), bytes);
}

// Unlike readTree this records folders and links too, as the marker texts "<folder>" and "<link to
// ...>" in place of contents. Links are not followed, so what lies behind a linked folder is not
// listed.
std::map<std::string, std::string> snapshot (const juce::File& root)
{
    std::map<std::string, std::string> items;
    for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto key = f.getRelativePathFrom (root).toStdString();
        // The link test has to come first: isDirectory() looks through a link, so a link to a
        // folder would otherwise be recorded as a plain folder.
        if (f.isSymbolicLink())
        {
            items[key] = "<link to " + f.getNativeLinkedTarget().toStdString() + ">";
        }
        else if (f.isDirectory())
        {
            items[key] = "<folder>";
        }
        else
        {
            juce::MemoryBlock data;
            f.loadFileAsData (data);
            // An empty block may have a null data pointer, which must not reach the std::string
            // constructor.
            items[key] = data.isEmpty() ? std::string() : std::string (static_cast<const char*> (data.getData()), data.getSize());
        }
    }
    return items;
}

// Leaves out the installer's own record of the installed contents, so that a library can be
// compared with a tree that has none. The keys are relative paths, hence the constant without its
// first character; if the record isn't there, erase does nothing.
std::map<std::string, std::string> librarySnapshot (const juce::File& library)
{
    auto items = snapshot (library);
    items.erase (juce::String (workingLayout::installedContents).substring (1).toStdString());
    return items;
}

// Drops the folder markers of snapshot() and keeps files and links. erase() returns the following
// item, so the loop advances by either that or std::next, never by both.
std::map<std::string, std::string> filesBelow (const juce::File& root)
{
    auto items = snapshot (root);
    for (auto it = items.begin(); it != items.end();)
        it = it->second == "<folder>" ? items.erase (it) : std::next (it);
    return items;
}

// Relative path to contents, in the form writeTree() takes. The contents all differ, so a file
// that ends up under another one's path shows in a comparison.
const std::map<std::string, std::string> mainPackageFiles = {
    { "#read me.pdf", "payload 01 read me" },
    { "algorithmic orchestration/introduction.txt", "payload 02 orchestration" },
    { "changes.rtf", "payload 03 changes" },
    { "velMarine learn.htm", "payload 04 learn" },
    { "velMarine Version.rtf", "payload 05 {\\rtf1 Version 2.1}" },
    { "data/common_data/common.bin", "payload 06 common" },
    { "data/graphics/logo.png", "payload 07 graphics" },
    { "data/html/index.htm", "payload 08 html" },
    { "docs/manual.pdf", "payload 09 manual" },
    { "Sonator_maxmsp/Sonator.maxpat", "payload 10 sonator patch" },
    { "Arranger_maxmsp/Arranger.maxpat", "payload 11 arranger patch" },
    { "Sonator_standalone/#velMarine Sonator/app", "payload 12 sonator app" },
    { "Arranger_standalone/#velMarine Arranger/app", "payload 13 arranger app" },
    { "install Sonator plugins.dmg", "payload 14 plugin installer" },
};

juce::String readLog (const juce::File& workingFolder)
{
    return workingFolder.getChildFile ("InstallationLogFile.txt").loadFileAsString();
}
// Startup counts as over when the fetch of the version file is gone, whatever its outcome. False
// means it was still there after 20 s.
bool waitForStartup (MainComponent& mc)
{
    return pumpUntil ([&mc]
                      {
                          return mc.versionFileFetch == nullptr;
                      },
                      20000);
}

// Needs a successor download to exist as well as to be finished; a component that never begins one
// lets this run into its 30 s limit.
bool waitForSuccessor (MainComponent& mc)
{
    return pumpUntil ([&mc]
                      {
                          return mc.versionFileFetch == nullptr && mc.successorDownload != nullptr && mc.successorDownload->isFinished();
                      },
                      30000);
}

// Returns as soon as the installation has been started; the caller has to keep pumping for it to
// progress. The server folders and the password are set beforehand, after startup has ended.
void startTestInstallation (MainComponent& mc, const juce::File& chosenFolder)
{
    EXPECT_TRUE (waitForStartup (mc));
    setServerFolders (&mc);
    mc.adminPassword = "already asked"; // keeps the password prompt out of these runs
    startInstallationInFolder (&mc, chosenFolder);
}

InstallerRun::InstallerRun (const juce::String& baseUrl, bool premium) : mc (std::make_unique<MainComponent> (testSettings (baseUrl, premium)))
{
    EXPECT_TRUE (waitForStartup (*mc));
}

// Only the address is taken from the demo server, so the caller has to keep the server alive for
// as long as the run needs it.
InstallerRun::InstallerRun (DemoServer& demo, bool premium) : InstallerRun (juce::String (demo.server.baseUrl()), premium) {}

void InstallerRun::startInstallation()
{
    startInstallation (target.file);
}

void InstallerRun::startInstallation (const juce::File& chosenFolder)
{
    startTestInstallation (*mc, chosenFolder);
}

// isUpdate is set before the start so that the component is already in update mode when the work
// on the folder begins. Like startInstallation, this returns while the run is still going.
void InstallerRun::startUpdate (const juce::File& chosenFolder)
{
    setServerFolders (mc.get());
    mc->isUpdate = true;
    startUpdateOfFolder (mc.get(), chosenFolder);
}

// Matches just the beginning of the label, which covers "velMarine successfully updated!" as well
// as other endings. A run that ends in an error never shows it, so such a run uses up the whole
// timeout before the labels and the end of the log are reported.
bool InstallerRun::finishes (int timeoutMs)
{
    const bool done = pumpUntil ([this]
                                 {
                                     return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                                 },
                                 timeoutMs);
    if (! done)
        ADD_FAILURE() << lines() << "\nlog tail: " << readLog (juce::File (mc->workingFolder)).getLastCharacters (1500);
    return done;
}

juce::String InstallerRun::lines() const
{
    return "phase " + juce::String (mc->installPhase) + " entry " + juce::String (mc->entryIndex) + ": " + mc->stepLabel1.getText()
           + " | " + mc->stepLabel2.getText() + " | " + mc->stepLabel3.getText() + " | " + mc->stepLabel4.getText();
}

// The component is handed back even when the run did not succeed; finishes() has then already
// recorded the failure. The explicit move is needed because mc is a member of the local object and
// a unique_ptr can't be copied.
std::unique_ptr<MainComponent> runToSuccess (const juce::String& baseUrl, const juce::File& folder, bool update, bool premium)
{
    InstallerRun run (baseUrl, premium);
    if (update)
        run.startUpdate (folder);
    else
        run.startInstallation (folder);
    run.finishes();
    return std::move (run.mc);
}

// Returns the values of the output lines that start with the label. Only the first ": " is cut
// off: for the label "url", the line "url: a: b" gives "a: b".
juce::StringArray PublisherRun::lines (const juce::String& label) const
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (label + ": "))
            found.add (line.fromFirstOccurrenceOf (": ", false, false));
    return found;
}

PublisherRun runPublisher (const juce::StringArray& arguments)
{
    juce::StringArray command { VELMARINE_PUBLISH_PATH };
    command.addArray (arguments);
    juce::ChildProcess process;
    PublisherRun run;
    if (! process.start (command))
    {
        ADD_FAILURE() << "the publisher did not start: " << VELMARINE_PUBLISH_PATH;
        return run;
    }
    // Reads until the program closes its output, and only then asks for the exit code. A child
    // with much to say would otherwise block on a full pipe. There is no time limit here.
    run.output = process.readAllProcessOutput();
    run.exited = true;
    run.exitCode = (int) process.getExitCode();
    return run;
}

// The caller's extra arguments follow the fixed ones. A failed publication is recorded with the
// program's output, and the result lets the caller stop there.
bool publishServed (const juce::File& library, ServedFolder& site, const juce::String& version, const juce::StringArray& extra)
{
    juce::StringArray arguments { library.getFullPathName(), site.root.path(), "--version", version, "--base-url", site.url() };
    arguments.addArray (extra);
    const auto run = runPublisher (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return run.exitCode == 0;
}

// The tab is part of the search so that only the whole number matches: "V2.1" followed by a tab is
// not found in "V2.10" followed by a tab. If the old version isn't there, the function ends before
// it touches the file.
void setLibraryVersion (const juce::File& library, const juce::String& from, const juce::String& to)
{
    const auto rtf = library.getChildFile ("velMarine Version.rtf");
    const auto text = rtf.loadFileAsString();
    ASSERT_TRUE (text.contains ("V" + from + "\t"));
    rtf.deleteFile(); // may be a hard link shared with the demo's other trees
    ASSERT_TRUE (writeText (rtf, text.replace ("V" + from + "\t", "V" + to + "\t")));
}

// Dropping the old name first puts the bytes into a new file, so other hard links to the old one
// keep their contents.
void replaceFile (const juce::File& file, const std::string& bytes)
{
    file.deleteFile();
    writeBytes (file, bytes);
}

// Hands the component over while its update is still under way. The caller pumps the message loop
// and decides when the run is over.
std::unique_ptr<MainComponent> startTestUpdate (DemoServer& demo, const juce::File& chosenFolder)
{
    InstallerRun run (demo);
    run.startUpdate (chosenFolder);
    return std::move (run.mc);
}

// The two lists belong together line by line: line i of one describes the same chunk as line i of
// the other. With "3" and then "0" in the second list, the path is built from the second line of
// the first. An empty string means that no line qualified.
std::string firstChunkPath (DemoServer& demo)
{
    juce::MemoryBlock web, where;
    const auto lists = demo.software().getChildFile ("Wq7Hd4Lm/lists");
    lists.getChildFile ("all_chunk_files_web.txt").loadFileAsData (web);
    lists.getChildFile ("all_chunk_files_where.txt").loadFileAsData (where);
    const auto webLines = splitListLines (web), whereLines = splitListLines (where);
    for (int i = 0; i < webLines.size(); ++i)
        if (whereLines[i].getIntValue() == 0)
            return ("/files/software/Wq7Hd4Lm/sounds/" + splitWebLineTokens (webLines[i])[1] + ".dat").toStdString();
    return {};
}

namespace
{
// Joins the messages of the skipped parts and trims them, so a reason made of blanks counts as
// none.
juce::String skipReason (const testing::TestResult& result)
{
    juce::String reason;
    for (int p = 0; p < result.total_part_count(); ++p)
        if (result.GetTestPartResult (p).skipped())
            reason << result.GetTestPartResult (p).message();
    return reason.trim();
}

/** Google Test's own printer, except that a test skipped without a reason is printed as failed and the run fails:
    CTest takes the printer's "SKIPPED" line as a skip whatever the exit code, so such a line must not appear. */
class SkipsSayWhyPrinter : public testing::EmptyTestEventListener
{
public:
    // Takes ownership of the printer. Since the base class has empty handlers, an event reaches
    // that printer only through a forwarding line below.
    explicit SkipsSayWhyPrinter (testing::TestEventListener* p) : printer (p) {}

    void OnTestProgramStart (const testing::UnitTest& u) override { printer->OnTestProgramStart (u); }
    void OnTestIterationStart (const testing::UnitTest& u, int i) override { printer->OnTestIterationStart (u, i); }
    void OnEnvironmentsSetUpStart (const testing::UnitTest& u) override { printer->OnEnvironmentsSetUpStart (u); }
    void OnEnvironmentsSetUpEnd (const testing::UnitTest& u) override { printer->OnEnvironmentsSetUpEnd (u); }
    void OnTestSuiteStart (const testing::TestSuite& s) override { printer->OnTestSuiteStart (s); }
    void OnTestStart (const testing::TestInfo& t) override { printer->OnTestStart (t); }
    void OnTestPartResult (const testing::TestPartResult& r) override { printer->OnTestPartResult (r); }
    void OnTestSuiteEnd (const testing::TestSuite& s) override { printer->OnTestSuiteEnd (s); }
    void OnEnvironmentsTearDownStart (const testing::UnitTest& u) override { printer->OnEnvironmentsTearDownStart (u); }
    void OnEnvironmentsTearDownEnd (const testing::UnitTest& u) override { printer->OnEnvironmentsTearDownEnd (u); }
    void OnTestProgramEnd (const testing::UnitTest& u) override { printer->OnTestProgramEnd (u); }

    void OnTestEnd (const testing::TestInfo& test) override
    {
        // Returning without forwarding keeps the printer's own "SKIPPED" line for this test from
        // appearing; the line printed here takes its place.
        if (test.result()->Skipped() && skipReason (*test.result()).isEmpty())
        {
            std::printf ("[  FAILED  ] %s.%s was skipped without saying why it can't run here\n", test.test_suite_name(), test.name());
            unreasonedSkips = true;
            return;
        }
        printer->OnTestEnd (test);
    }

    void OnTestIterationEnd (const testing::UnitTest& u, int i) override
    {
        // The printer's closing summary lists skipped tests again, so it is withheld too once a
        // skip without a reason has occurred.
        if (unreasonedSkips)
            std::printf ("[  FAILED  ] a test was skipped without a reason\n");
        else
            printer->OnTestIterationEnd (u, i);
    }

    std::unique_ptr<testing::TestEventListener> printer;
    // Never set back, so with repeated iterations one unexplained skip still counts when main()
    // asks at the end.
    bool unreasonedSkips = false;
};

// Doesn't own the printer: Google Test's listener list does, and it keeps it until the program
// ends, so main() can still read it after the tests.
SkipsSayWhyPrinter* skipsPrinter = nullptr;
} // namespace

void installSkipsSayWhyPrinter()
{
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    // Release() takes the printer off the list and passes its ownership on. Without this, results
    // would be printed twice, and by the unfiltered printer too. It returns null when there is no
    // default printer any more, so a second call changes nothing.
    auto* printer = listeners.Release (listeners.default_result_printer());
    if (printer == nullptr)
        return;
    skipsPrinter = new SkipsSayWhyPrinter (printer);
    listeners.Append (skipsPrinter);
}

// Also true when the printer was never installed, because then nothing was recorded.
bool checkSkipsSayWhy()
{
    return skipsPrinter == nullptr || ! skipsPrinter->unreasonedSkips;
}

// Builds a component with an error already in its settings and starts no run on it, for tests that
// work on the component's state directly. The error has to be in place before construction, since
// the component receives its settings there.
std::unique_ptr<MainComponent> makeIdleComponent (bool premium)
{
    auto settings = makeInstallerSettings ("http://127.0.0.1:9", premium ? "Premium" : "Standard");
    settings.error = "idle test component";
    auto mc = std::make_unique<MainComponent> (settings);
    setServerFolders (mc.get());
    return mc;
}

// The order of the arguments must match what main() reads: mode, address, folder, edition. The
// child inherits the environment, and with it the temporary HOME of this test run.
ChildRun::ChildRun (const juce::String& mode, const juce::String& baseUrl, const juce::File& folder, bool premium)
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const juce::String arguments[] = { program, mode, baseUrl, folder.getFullPathName(), premium ? "premium" : "standard" };
    std::vector<char*> argv;
    // argv holds pointers into the strings of the arguments array, so that array has to stay alive
    // and unchanged until posix_spawn has returned.
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Sends the child's standard output away so that it doesn't mix with the test results; its
    // standard error stays connected.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // On a failed start pid is -1, and isRunning() and killNow() then return false without
    // touching any process.
    pid = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 ? (int) child : -1;
    posix_spawn_file_actions_destroy (&actions);
}

bool ChildRun::isRunning()
{
    if (pid <= 0)
        return false;
    // With WNOHANG, 0 means that the child is still running. Once it has ended, this same call
    // collects it and stores its status for describe().
    if (waitpid (pid, &status, WNOHANG) == 0)
        return true;
    // The system may give the number of a collected process to another one, so it is forgotten
    // here and can't be waited for or killed later.
    pid = -1;
    return false;
}

// True only if SIGKILL is what ended the child. If it finished by itself just before, its status
// shows a normal exit and the result is false, so a test can tell that it interrupted nothing.
bool ChildRun::killNow()
{
    if (pid <= 0)
        return false;
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
    pid = -1;
    return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
}

// Reports what the last isRunning() or killNow() found; it doesn't look at the process itself.
juce::String ChildRun::describe() const
{
    if (pid > 0)
        return "still running";
    if (WIFEXITED (status))
        return "exited with " + juce::String (WEXITSTATUS (status)) + " (0: finished, 2: not within five minutes)";
    return "ended by signal " + juce::String (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
}

// Looks through the top-level windows for a visible alert whose name is the title, and returns
// null if there is none. The alert isn't handed over: the pointer is good only while that dialog
// exists.
juce::AlertWindow* findAlert (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->isVisible() && alert->getName() == title)
                return alert;
    return nullptr;
}
/** Closes the dialogs a test left open, so that none reaches the next test or outlives the framework. */
struct DialogSweeper : public testing::EmptyTestEventListener
{
    void OnTestEnd (const testing::TestInfo&) override
    {
        dismissDialogs();
    }
};
} // namespace vmtest

namespace
{
#if JUCE_LINUX
// The framework puts in an X error handler for an application only; in the test program Xlib's default one
// ends the process on any error, such as a query about a dialog's window that went a moment before. The tests
// run as the installer does: such an error is passed over.
int passOverXError (Display*, XErrorEvent*)
{
    // Xlib ignores the value returned by an error handler; returning at all is what lets the
    // process continue.
    return 0;
}
#endif

// Without a window manager the server lacks the ICCCM atoms that the framework asks for with
// only-if-exists, and X aborts the process on the first top-level window: intern them, and keep
// this connection open, because the server forgets its atoms when its last client leaves.
void internWindowManagerAtoms()
{
#if JUCE_LINUX
    XSetErrorHandler (passOverXError);
    // held in a static so that a leak checker sees the connection as kept, not lost
    static Display* const display = XOpenDisplay (nullptr);
    // Without a reachable X server the display is null and nothing is interned. The False argument
    // makes XInternAtom create an atom that doesn't exist yet.
    if (display != nullptr)
        for (auto* name : { "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
            XInternAtom (display, name, False);
#endif
}

// The test program as a helper process: one update or installation run, so that a test can kill a real
// process in the middle of it. It runs in the home of the test program that started it. Exit status 0 once
// the run has ended well, 2 when it has not within five minutes.
int runAsChild (bool update, const juce::String& baseUrl, const juce::File& folder, bool premium)
{
    // Comes before the framework starts, because the atoms must exist by the time its first window
    // is made.
    internWindowManagerAtoms();

    bool updated = false;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        {
            // The inner block destroys the component while the framework still runs. Dialogs that
            // are left are closed after that, and the framework itself goes last.
            MainComponent mc (vmtest::testSettings (baseUrl, premium));
            vmtest::waitForStartup (mc);
            setServerFolders (&mc);
            mc.isUpdate = update;
            mc.adminPassword = "already asked"; // keeps the password prompt out of an installation
            if (update)
                startUpdateOfFolder (&mc, folder);
            else
                startInstallationInFolder (&mc, folder);
            // A run that stops with an error never shows this text either, so the process then
            // stays for the full five minutes and ends with 2.
            updated = vmtest::pumpUntil ([&mc]
                                         {
                                             return mc.stepLabel1.getText().startsWith ("velMarine successfully");
                                         },
                                         5 * 60 * 1000);
        }
        vmtest::dismissDialogs();
    }
    return updated ? 0 : 2;
}
} // namespace

int main (int argc, char** argv)
{
    // A peer that hangs up while a test server or a pipe still writes to it must fail that write, not end the
    // whole test program (the installer's own command runner ignores SIGPIPE likewise).
    std::signal (SIGPIPE, SIG_IGN);

    // Handled before Google Test and the temporary home are set up: a child runs no tests and uses
    // the home it inherited. The fifth argument may be left out, and anything but "premium" means
    // the standard edition.
    if (argc >= 4 && (juce::String (argv[1]) == "--child-update" || juce::String (argv[1]) == "--child-install"))
        return runAsChild (juce::String (argv[1]) == "--child-update", argv[2], juce::File (argv[3]),
                           argc >= 5 && juce::String (argv[4]) == "premium");

    testing::InitGoogleTest (&argc, argv);

    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--gtest_list_tests"))
            listingOnly = true;
    if (listingOnly)
        return RUN_ALL_TESTS();

    // The installer writes into the home folder (Downloads, the maintainer marker, saved states):
    // every test run gets a home of its own.
    const auto home = vmtest::makeUniqueTempFolder ("velMarineHome");
    // Without a folder of its own the run stops here, before any test could write into the user's
    // real home.
    if (home == juce::File())
        return 1;
    // Set before the framework and the tests start, so that they and the child processes see the
    // new home from the beginning.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    internWindowManagerAtoms();

    // Google Test takes ownership of a listener that is appended, so nothing here deletes it.
    testing::UnitTest::GetInstance()->listeners().Append (new vmtest::DialogSweeper());
    vmtest::installSkipsSayWhyPrinter();

    int result = 0;
    {
        // The block ends the framework before the home folder is deleted, so nothing it still runs
        // can write there afterwards.
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    // A skip without a reason doesn't fail RUN_ALL_TESTS(), so a result of 0 becomes 1 here.
    return vmtest::checkSkipsSayWhy() ? result : 1;
}
