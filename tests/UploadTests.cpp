// velMarinePublish --upload and --prune-before through the real rclone against a WebDAV server on loopback
// (rclone serve webdav) over the folder the test server serves to the installer: uploads killed at each step,
// re-releases that send only what changed, prunes that keep what later releases name, and no credential shown.
#include "Publish.h"
#include "TestSupport.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vmtest;

namespace
{
const juce::String password = "pw-Upload-7f3a";

juce::String obscured (const juce::String& text)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "rclone", "obscure", text }))
        return {};
    return process.readAllProcessOutput().trim();
}

/** rclone serve webdav on a free loopback port over a folder, with a password; its config file for the
    publisher's rclone, named "served", in the test's own folder. */
struct WebdavRemote
{
    WebdavRemote (const juce::File& served, const juce::File& folder)
    {
        const auto log = folder.getChildFile ("serve.log");
        if (! process.start (juce::StringArray { "rclone", "serve", "webdav", served.getFullPathName(), "--addr", "127.0.0.1:0", "--user",
                                                 "vm", "--pass", password, "--log-file", log.getFullPathName() },
                             0))
            ADD_FAILURE() << "rclone did not start";
        // the port it took is in its log once it listens
        for (const auto deadline = juce::Time::getMillisecondCounter() + 20000; url.isEmpty() && juce::Time::getMillisecondCounter() < deadline;)
        {
            const auto text = log.loadFileAsString();
            if (text.contains ("http://127.0.0.1:"))
                url = "http://127.0.0.1:" + text.fromFirstOccurrenceOf ("http://127.0.0.1:", false, false).initialSectionContainingOnly ("0123456789") + "/";
            else
                juce::Thread::sleep (20);
        }
        EXPECT_TRUE (url.isNotEmpty()) << log.loadFileAsString();
        secret = obscured (password);
        config = folder.getChildFile ("rclone.conf");
        EXPECT_TRUE (writeText (config, "[served]\ntype = webdav\nurl = " + url + "\nvendor = other\nuser = vm\npass = " + secret + "\n"));
    }
    ~WebdavRemote() { process.kill(); }

    /** The same remote as an rclone connection string, its password in it. */
    juce::String connectionString() const { return ":webdav,url='" + url + "',vendor=other,user=vm,pass=" + secret + ":"; }

    juce::ChildProcess process;
    juce::String url, secret;
    juce::File config;
};

/** The publisher with its output in a file of the test's folder and extra environment entries ("NAME=value"). */
PublisherRun runPublisher (const juce::File& folder, const juce::StringArray& arguments, const juce::StringArray& environment)
{
    std::vector<std::string> storage { VELMARINE_PUBLISH_PATH };
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());
    std::vector<char*> argv, envp;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    std::vector<std::string> envStorage;
    for (const auto& e : environment)
        envStorage.push_back (e.toStdString());
    for (auto& e : envStorage)
        envp.push_back (e.data());
    for (auto** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    envp.push_back (nullptr);

    const auto outputFile = folder.getChildFile ("publisher output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    PublisherRun run;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        ADD_FAILURE() << "the publisher did not start";
        return run;
    }
    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    run.exited = WIFEXITED (status);
    run.exitCode = run.exited ? WEXITSTATUS (status) : -1;
    run.killed = WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
    run.output = outputFile.loadFileAsString();
    return run;
}

juce::File copyOfDemoLibrary (DemoServer& demo, const juce::File& parent, const juce::String& name)
{
    const auto library = parent.getChildFile (name);
    EXPECT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (library));
    return library;
}

/** A copy of a library as the next release: its version file names the version, one file replaced. */
juce::File nextRelease (const juce::File& from, const juce::String& fromVersion, const juce::String& name, const juce::String& version,
                        const juce::String& changedFile, const std::string& bytes)
{
    const auto library = from.getSiblingFile (name);
    EXPECT_TRUE (from.copyDirectoryTo (library));
    const auto rtf = library.getChildFile ("velMarine Version.rtf");
    const auto text = rtf.loadFileAsString();
    rtf.deleteFile(); // may be a hard link shared with the demo's other trees
    EXPECT_TRUE (text.contains ("V" + fromVersion + "\t"));
    EXPECT_TRUE (writeText (rtf, text.replace ("V" + fromVersion + "\t", "V" + version + "\t")));
    replaceFile (library.getChildFile (changedFile), bytes);
    return library;
}

juce::File installFrom (ServedFolder& site, const juce::File& folder)
{
    runToSuccess (site.url(), folder, false, true);
    return folder.getChildFile ("velMarine2 Premium");
}

juce::String servedVersionFile (ServedFolder& site)
{
    return site.root.file.getChildFile ("files/software/Version2.txt").loadFileAsString();
}

/** The paths where two snapshots differ, for a failure that names them rather than printing the bytes. */
std::string differences (const std::map<std::string, std::string>& actual, const std::map<std::string, std::string>& expected)
{
    std::string out;
    for (const auto& [path, bytes] : expected)
        if (actual.count (path) == 0 || actual.at (path) != bytes)
            out += (actual.count (path) == 0 ? "missing: " : "differs: ") + path + "\n";
    for (const auto& [path, bytes] : actual)
        if (expected.count (path) == 0)
            out += "extra: " + path + "\n";
    return out;
}

const juce::String horn = "data/groups/brass/horns/horn in f/sampler/Horn in F.nki";
const juce::String celli = "data/groups/strings/celli grand/sampler/Celli Grand Legato.nki";
} // namespace

// A release killed at each step of its upload: what is served installs as the previous release, whole, every time;
// the upload run again sends what is left and the new release installs, whole.
TEST (Upload, AKilledUploadLeavesThePreviousReleaseWholeAndARerunFinishesIt)
{
    DemoServer demo;
    TempFolder work;
    ServedFolder site;
    WebdavRemote remote (site.root.file, work.file);
    const juce::StringArray environment { "RCLONE_CONFIG=" + remote.config.getFullPathName() };
    const auto libraryA = copyOfDemoLibrary (demo, work.file, "A");
    const auto mirror = work.file.getChildFile ("mirror");

    const auto a = runPublisher (work.file, { libraryA.getFullPathName(), mirror.getFullPathName(), "--version", "2.1", "--base-url", site.url(), "--upload", "served:" },
                                 environment);
    ASSERT_EQ (a.exitCode, 0) << a.output;
    EXPECT_EQ (a.lines ("sent").strings.getLast(), "files/software/Version2.txt") << a.output;
    // the remote holds the tree, and beside it only the kept manifest
    auto served = filesBelow (site.root.file.getChildFile ("files/software"));
    EXPECT_EQ (served.erase ("velMarine releases/velMarine release manifest 2.1.txt"), 1u);
    EXPECT_EQ (differences (served, filesBelow (mirror.getChildFile ("files/software"))), "");
    TempFolder installA;
    const auto installedA = installFrom (site, installA.file);
    EXPECT_EQ (differences (librarySnapshot (installedA), snapshot (libraryA)), "");
    const auto liveA = servedVersionFile (site);

    const auto libraryB = nextRelease (libraryA, "2.1", "B", "2.2", horn, "new horn patch");
    juce::File lastMirror;
    for (const auto* step : { "content", "release files", "manifest", "version file staged" })
    {
        SCOPED_TRACE (step);
        lastMirror = work.file.getChildFile ("mirror killed after " + juce::String (step));
        ASSERT_TRUE (mirror.copyDirectoryTo (lastMirror));
        const auto killed = runPublisher (work.file, { libraryB.getFullPathName(), lastMirror.getFullPathName(), "--version", "2.2", "--base-url", site.url(), "--upload", "served:" },
                                          { environment[0], "VELMARINE_UPLOAD_KILL_AFTER=" + juce::String (step) });
        EXPECT_TRUE (killed.killed) << killed.output;
        EXPECT_TRUE (killed.output.contains ("published version 2.2")) << killed.output;
        EXPECT_EQ (servedVersionFile (site), liveA);
        TempFolder install;
        EXPECT_EQ (differences (librarySnapshot (installFrom (site, install.file)), snapshot (libraryA)), "");
    }

    // the tree the last killed upload came from, uploaded again: no content was still to go (a WebDAV server keeps no
    // hashes, so the release's own small files beside the live ones are sent again), the version file last
    const auto rerun = runPublisher (work.file, { "--upload", lastMirror.getFullPathName(), "served:" }, environment);
    ASSERT_EQ (rerun.exitCode, 0) << rerun.output;
    EXPECT_TRUE (rerun.output.contains ("upload step: content: 0 files, 0 bytes sent")) << rerun.output;
    EXPECT_EQ (rerun.lines ("sent").strings.getLast(), "files/software/Version2.txt") << rerun.output;
    EXPECT_EQ (servedVersionFile (site), lastMirror.getChildFile ("files/software/Version2.txt").loadFileAsString());
    TempFolder installB;
    const auto installer = runToSuccess (site.url(), installB.file, false, true);
    const auto installedB = installB.file.getChildFile ("velMarine2 Premium");
    EXPECT_EQ (differences (librarySnapshot (installedB), snapshot (libraryB)), "");
    // the check reads the release's manifest and contents beside its lists, every file's content against them
    startCheckOfFolder (installer.get(), installedB, CheckDepth::thorough);
    EXPECT_TRUE (pumpUntil ([]
                            {
                                return findAlert ("velMarine is complete") != nullptr;
                            },
                            20000))
        << installer->stepLabel1.getText();
    runToSuccess (site.url(), installedA, true, true);
    EXPECT_EQ (differences (librarySnapshot (installedA), snapshot (libraryB)), "");
}

namespace
{
/** What the manifest an upload kept for a release names, below the web root. */
std::set<juce::String> namedBy (ServedFolder& site, const juce::String& version)
{
    juce::MemoryBlock bytes;
    ReleaseManifest manifest;
    EXPECT_TRUE (site.root.file.getChildFile ("files/software/velMarine releases/velMarine release manifest " + version + ".txt").loadFileAsData (bytes));
    EXPECT_TRUE (parseReleaseManifest (bytes, {}, manifest).wasOk()) << version;
    std::set<juce::String> paths;
    for (const auto& [path, file] : manifest.files)
        paths.insert (path);
    return paths;
}

bool isContentPath (const juce::String& path)
{
    return path.contains ("/instruments/") || path.contains ("/sounds/");
}

juce::StringArray contentOnly (const juce::StringArray& paths)
{
    juce::StringArray content;
    for (const auto& p : paths)
        if (isContentPath (p))
            content.add (p);
    return content;
}

juce::int64 bytesSentIn (const juce::String& output)
{
    return output.fromFirstOccurrenceOf ("uploaded to ", false, false).fromFirstOccurrenceOf (" files, ", false, false).getLargeIntValue();
}
} // namespace

// Each release sends its new and changed items and its own small files, nothing else; its lists go into the folder the
// live one doesn't use. A prune from a version on removes what only older releases name, and the manifests it kept
// for them, never what the live release needs; it refuses a version above the live release's.
TEST (Upload, AReReleaseSendsOnlyWhatChangedAndAPruneKeepsWhatLaterReleasesName)
{
    DemoServer demo;
    TempFolder work;
    ServedFolder site;
    WebdavRemote remote (site.root.file, work.file);
    const juce::StringArray environment { "RCLONE_CONFIG=" + remote.config.getFullPathName() };
    const auto mirror = work.file.getChildFile ("mirror");
    const auto libraryA = copyOfDemoLibrary (demo, work.file, "A");
    const auto libraryB = nextRelease (libraryA, "2.1", "B", "2.2", horn, "new horn patch");
    const auto libraryC = nextRelease (libraryB, "2.2", "C", "2.3", celli, "new legato patch");

    juce::String listFolder;
    for (const auto& [library, version, folder] : { std::tuple { libraryA, "2.1", "Wq7Hd4Lm" }, std::tuple { libraryB, "2.2", "Rz8pYc5V" },
                                                    std::tuple { libraryC, "2.3", "Wq7Hd4Lm" } })
    {
        SCOPED_TRACE (version);
        const auto run = runPublisher (work.file, { library.getFullPathName(), mirror.getFullPathName(), "--version", version, "--base-url", site.url(), "--upload", "served:" },
                                       environment);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto sent = run.lines ("sent");
        juce::StringArray sentContent = contentOnly (sent), changed = run.lines ("new or changed");
        sentContent.sort (false);
        changed.sort (false);
        EXPECT_EQ (sentContent, changed) << run.output;
        if (juce::String (version) != "2.1")
        {
            EXPECT_EQ (changed.size(), 1) << run.output;
        }
        juce::int64 bytes = 0;
        for (const auto& path : sent)
        {
            bytes += mirror.getChildFile (path).getSize();
            EXPECT_TRUE (isContentPath (path) || path.startsWith ("files/software/" + juce::String (folder) + "/")
                         || path == "files/software/velMarine release manifest.txt" || path == "files/software/velMarine library contents.txt"
                         || path == "files/software/Version2.txt")
                << path;
        }
        EXPECT_EQ (bytesSentIn (run.output), bytes) << run.output;
        EXPECT_EQ (sent.strings.getLast(), "files/software/Version2.txt");
    }
    const auto a = namedBy (site, "2.1"), b = namedBy (site, "2.2"), c = namedBy (site, "2.3");
    const auto servedNow = [&site]
    {
        return filesBelow (site.root.file);
    };

    const auto before = servedNow();
    const auto refused = runPublisher (work.file, { "--prune-before", "2.4", remote.connectionString() }, {});
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("not pruned: ")) << refused.output;
    EXPECT_TRUE (servedNow() == before);

    std::set<juce::String> gone;
    for (const auto& [from, kept, dropped] : { std::tuple { "2.2", std::vector { &b, &c }, "2.1" }, std::tuple { "2.3", std::vector { &c }, "2.2" } })
    {
        SCOPED_TRACE (from);
        std::set<juce::String> expected { "files/software/velMarine releases/velMarine release manifest " + juce::String (dropped) + ".txt" };
        for (const auto* older : { &a, &b })
            for (const auto& path : *older)
                if (isContentPath (path) && gone.count (path) == 0
                    && std::none_of (kept.begin(), kept.end(), [&path] (const auto* k)
                                     {
                                         return k->count (path) > 0;
                                     }))
                    expected.insert (path);
        const auto pruned = runPublisher (work.file, { "--prune-before", from, remote.connectionString() }, {});
        ASSERT_EQ (pruned.exitCode, 0) << pruned.output;
        const auto removed = pruned.lines ("removed");
        EXPECT_EQ (std::set<juce::String> (removed.begin(), removed.end()), expected) << pruned.output;
        EXPECT_GE (expected.size(), 2u);
        for (const auto& path : expected)
            EXPECT_FALSE (site.root.file.getChildFile (path).exists()) << path;
        for (const auto* k : kept)
            for (const auto& path : *k)
                EXPECT_TRUE (site.root.file.getChildFile (path).existsAsFile()) << path;
        EXPECT_FALSE (pruned.output.contains (remote.secret) || pruned.output.contains (password)) << pruned.output;
        gone.insert (expected.begin(), expected.end());
    }
    TempFolder install;
    EXPECT_EQ (differences (librarySnapshot (installFrom (site, install.file)), snapshot (libraryC)), "");
}

// On storage that keeps hashes (here a plain folder as rclone's remote), a file whose size is right but whose bytes
// aren't is sent again, and nothing else, when the same release is uploaded again.
TEST (Upload, OnStorageThatKeepsHashesAFileOfTheRightSizeButOtherBytesIsSentAgain)
{
    DemoServer demo;
    TempFolder work;
    ServedFolder site;
    const auto mirror = work.file.getChildFile ("mirror");
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    const auto first = runPublisher (work.file, { library.getFullPathName(), mirror.getFullPathName(), "--version", "2.1", "--base-url", site.url(), "--upload", site.root.path() },
                                     {});
    ASSERT_EQ (first.exitCode, 0) << first.output;

    const auto chunk = contentOnly (first.lines ("sent"))[0];
    const auto served = site.root.file.getChildFile (chunk);
    const auto bytes = served.loadFileAsString().toStdString();
    ASSERT_FALSE (bytes.empty());
    replaceFile (served, std::string (bytes.size(), 'x'));

    const auto again = runPublisher (work.file, { "--upload", mirror.getFullPathName(), site.root.path() }, {});
    ASSERT_EQ (again.exitCode, 0) << again.output;
    EXPECT_EQ (again.lines ("sent"), juce::StringArray { chunk }) << again.output;
    EXPECT_TRUE (again.output.contains ("the remote serves version 2.1 already")) << again.output;
    EXPECT_EQ (differences (filesBelow (site.root.file.getChildFile ("files/software")), filesBelow (mirror.getChildFile ("files/software"))),
               "extra: velMarine releases/velMarine release manifest 2.1.txt\n");
}

// What would replace the files installers of the live release read is refused before anything is sent: a tree
// published in place over the live release's list folder, and a publish into a tree that isn't what the remote
// serves. A remote that refuses the password fails the publish; no output shows a credential.
TEST (Upload, RefusesToReplaceWhatTheLiveReleaseReadsAndShowsNoCredential)
{
    DemoServer demo;
    TempFolder work;
    ServedFolder site;
    WebdavRemote remote (site.root.file, work.file);
    const juce::StringArray environment { "RCLONE_CONFIG=" + remote.config.getFullPathName() };
    const auto mirror = work.file.getChildFile ("mirror");
    const auto libraryA = copyOfDemoLibrary (demo, work.file, "A");
    const auto libraryB = nextRelease (libraryA, "2.1", "B", "2.2", horn, "new horn patch");

    const auto wrong = remote.connectionString().replace (remote.secret, obscured ("not the password"));
    const auto denied = runPublisher (work.file, { libraryA.getFullPathName(), mirror.getFullPathName(), "--version", "2.1", "--base-url", site.url(), "--upload", wrong },
                                      {});
    EXPECT_EQ (denied.exitCode, 1) << denied.output;
    EXPECT_TRUE (denied.output.contains ("not published: ")) << denied.output;
    EXPECT_TRUE (denied.output.contains (":webdav,...:")) << denied.output;
    EXPECT_FALSE (denied.output.contains ("pass=")) << denied.output;
    EXPECT_FALSE (mirror.getChildFile ("files/software/Version2.txt").exists());

    ASSERT_EQ (runPublisher (work.file, { libraryA.getFullPathName(), mirror.getFullPathName(), "--version", "2.1", "--base-url", site.url(), "--upload", "served:" },
                             environment)
                   .exitCode,
               0);
    const auto liveA = servedVersionFile (site);
    const auto served = filesBelow (site.root.file);

    const auto inPlace = work.file.getChildFile ("published in place");
    ASSERT_TRUE (mirror.copyDirectoryTo (inPlace));
    ASSERT_EQ (runPublisher (work.file, { libraryB.getFullPathName(), inPlace.getFullPathName(), "--version", "2.2", "--base-url", site.url() }, {})
                   .exitCode,
               0);
    const auto refused = runPublisher (work.file, { "--upload", inPlace.getFullPathName(), "served:" }, environment);
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("list folder of the remote's live release")) << refused.output;
    EXPECT_TRUE (refused.lines ("sent").isEmpty()) << refused.output;

    const auto elsewhere = work.file.getChildFile ("another tree");
    const auto notServed = runPublisher (work.file, { libraryB.getFullPathName(), elsewhere.getFullPathName(), "--version", "2.2", "--base-url", site.url(), "--upload", "served:" },
                                         environment);
    EXPECT_EQ (notServed.exitCode, 1) << notServed.output;
    EXPECT_TRUE (notServed.output.contains ("the remote serves version 2.1")) << notServed.output;
    EXPECT_FALSE (elsewhere.exists());

    EXPECT_EQ (servedVersionFile (site), liveA);
    EXPECT_TRUE (filesBelow (site.root.file) == served);
    for (const auto* run : { &denied, &refused, &notServed })
        EXPECT_FALSE (run->output.contains (remote.secret) || run->output.contains (password)) << run->output;
}
