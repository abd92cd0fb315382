// Maintainer mode against releases the publisher made: the two fields typed into the window's labels over a
// signed live release, a release staged in the second list folder, and a server without manifests.
#include "Publish.h"
#include "TestSupport.h"

using namespace vmtest;

namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

/** The marker file for the scope; maintainer mode is read when a component is made. */
struct MaintainerMarker
{
    explicit MaintainerMarker (bool present)
    {
        if (present)
            EXPECT_TRUE (file.create().wasOk());
        else
            EXPECT_TRUE (file.deleteFile());
    }
    ~MaintainerMarker() { file.deleteFile(); }
    const juce::File file = home().getChildFile ("Pm3xQv9TzR2w.rtf");
};

/** The demo's Premium 2.1 library published live and signed; 2.2 (an instrument, a chunk and the main package
    changed) ready to be staged in the second list folder. */
struct MaintainerSite
{
    MaintainerSite()
    {
        EXPECT_TRUE (makeSigningKeyPair (keyFile, publicKeyFile).wasOk());
        publicKey = readKeyFile (publicKeyFile);
        EXPECT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (live));
        EXPECT_TRUE (live.copyDirectoryTo (staged));
        setLibraryVersion (staged, "2.1", "2.2");
        const auto groups = staged.getChildFile ("data/groups");
        replaceFile (groups.getChildFile ("brass/horns/horn in f/sampler/Horn in F.nki"), "staged horn patch");
        replaceFile (groups.getChildFile ("choir/sopranos/sounds").findChildFiles (juce::File::findFiles, false)[0], "staged take");
    }

    publish::PublishReport publish (const juce::File& library, const juce::String& version, bool stage)
    {
        publish::PublishOptions options;
        options.libraryFolder = library;
        options.serverFolder = site.root.file;
        options.version = version;
        options.baseUrl = site.url();
        options.signingKeyFile = keyFile;
        options.stage = stage;
        return publish::publishRelease (options);
    }

    DemoServer demo;
    TempFolder work;
    ServedFolder site;
    const juce::File keyFile = work.file.getChildFile ("release.key"), publicKeyFile = work.file.getChildFile ("release.pub");
    const juce::File live = work.file.getChildFile ("live"), staged = work.file.getChildFile ("staged");
    juce::String publicKey;
};

/** What the maintainer types into the window's two fields: an empty text leaves a field as the prompt stands. */
struct Typed
{
    juce::String version, folderSwitch;
};

/** A component against the server, the fields typed as an edit ends (the label tells its listener), then the
    install button (or the update button on library) pressed; run until it ends. recorded: the last version the
    run's record noted for the release it installs (what a continuation holds it to), 0 without a record. */
std::unique_ptr<MainComponent> runAsMaintainer (const juce::String& url, const juce::String& publicKey, const Typed& typed,
                                                const juce::File& folder, bool update, bool premium = true, double* recorded = nullptr)
{
    auto settings = testSettings (url, premium);
    settings.releasePublicKey = publicKey;
    auto mc = std::make_unique<MainComponent> (settings);
    EXPECT_TRUE (waitForStartup (*mc));
    if (typed.version.isNotEmpty())
        mc->versionNumberEditor.setText (typed.version, juce::sendNotificationSync);
    if (typed.folderSwitch.isNotEmpty())
        mc->folderSwitchEditor.setText (typed.folderSwitch, juce::sendNotificationSync);
    setServerFolders (mc.get());
    mc->adminPassword = "already asked";
    if (update)
    {
        mc->isUpdate = true;
        startUpdateOfFolder (mc.get(), folder);
    }
    else
    {
        startInstallationInFolder (mc.get(), folder);
    }
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                UpdateRecord record;
                                if (recorded != nullptr && mc->workingFolder.isNotEmpty() && readUpdateRecord (juce::File (mc->workingFolder), record))
                                    *recorded = record.versionNew;
                                return mc->runEnded || mc->stepLabel1.getText().startsWith ("velMarine successfully")
                                       || mc->stepLabel1.getText().startsWith ("velMarine already up to date");
                            },
                            180000))
        << "phase " << mc->installPhase << ": " << mc->stepLabel1.getText() << "\nlog tail: " << readLog (juce::File (mc->workingFolder)).getLastCharacters (1500);
    return mc;
}

/** The paths where two snapshots differ: a failure names them, not their bytes. */
std::vector<std::string> differingPaths (const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : a)
        if (b.count (path) == 0 || b.at (path) != bytes)
            paths.push_back (path);
    for (const auto& [path, bytes] : b)
        if (a.count (path) == 0)
            paths.push_back (path);
    return paths;
}

juce::String runEnd (MainComponent& mc)
{
    return mc.stepLabel1.getText().replaceCharacters ("\n", " ");
}
} // namespace

TEST (MaintainerRelease, TypedFieldsOverSignedAndStagedReleases)
{
    MaintainerSite m;
    const auto published = m.publish (m.live, "2.1", false);
    ASSERT_TRUE (published.result.wasOk()) << published.result.getErrorMessage();
    const auto liveTree = snapshot (m.site.root.file);

    struct Case
    {
        const char* name;
        bool marker, stage, update;
        Typed typed;
        const char* ends;      // the start of the first line at the end
        const char* installed; // "live", "staged" or "" (the library is as it was)
        const char* says;      // and what the end's lines say
        const char* damaged;   // a file of the staged release given another first byte for the case ("": none)
        bool withKey = true;   // the installer built with the release key
    };
    const Case cases[] = {
        // the example of a maintainer update: a newer version typed over the live release
        { "typed newer version over the live release", true, false, true, { "2.5", {} }, "velMarine successfully updated", "live", "", "" },
        { "the version file's version", true, false, true, {}, "velMarine already up to date", "", "", "" },
        { "\"1\" without a staged release, install", true, false, false, { {}, "1" }, "download error", "", "No release is staged in Rz8pYc5V", "" },
        { "\"1\" without a staged release, update", true, false, true, { "2.5", "1" }, "download error", "", "No release is staged in Rz8pYc5V", "" },
        { "\"1\" without a staged release, built without a key", true, false, false, { {}, "1" }, "download error", "", "No release is staged in Rz8pYc5V: the server has no list", "", false },
        { "\"1\" installs the staged release", true, true, false, { {}, "1" }, "velMarine successfully installed", "staged", "", "" },
        { "\"1\" and its version update to the staged release", true, true, true, { "2.2", "1" }, "velMarine successfully updated", "staged", "", "" },
        { "\" 1\" is the live folder", true, true, false, { {}, " 1" }, "velMarine successfully installed", "live", "", "" },
        { "without the marker a staged release changes nothing", false, true, false, { "2.5", "1" }, "velMarine successfully installed", "live", "", "" },
        { "a staged list that isn't the staged manifest's", true, true, true, { "2.2", "1" }, "download error", "", "could not be verified: files/software/Rz8pYc5V/lists/all_instruments_web.txt", "lists/all_instruments_web.txt" },
        { "a staged manifest that doesn't verify", true, true, false, { {}, "1" }, "download error", "", "could not be verified: files/software/Rz8pYc5V/velMarine release manifest.txt", "velMarine release manifest.txt" },
    };
    bool isStaged = false;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.stage && ! isStaged)
        {
            const auto staged = m.publish (m.staged, "2.2", true);
            ASSERT_TRUE (staged.result.wasOk()) << staged.result.getErrorMessage();
            isStaged = true;
            // staging leaves every file of the live release as it was
            const auto now = snapshot (m.site.root.file);
            for (const auto& [path, bytes] : liveTree)
                EXPECT_TRUE (now.count (path) == 1 && now.at (path) == bytes) << path;
        }
        ASSERT_EQ (c.stage, isStaged) << "the cases without a staged release come first";
        const auto damaged = m.site.root.file.getChildFile ("files/software/Rz8pYc5V").getChildFile (c.damaged);
        const auto undamaged = damaged.loadFileAsString().toStdString();
        if (*c.damaged != 0)
            replaceFile (damaged, "#" + undamaged.substr (1));

        const MaintainerMarker marker (c.marker);
        TempFolder folder;
        const auto library = folder.file.getChildFile ("velMarine2 Premium");
        if (c.update)
        {
            ASSERT_TRUE (runToSuccess (m.site.url(), folder.file, false, true) != nullptr);
        }
        const auto before = snapshot (library);
        m.site.server.clearRequests();

        double recorded = 0.0;
        auto mc = runAsMaintainer (m.site.url(), c.withKey ? m.publicKey : juce::String(), c.typed, c.update ? library : folder.file, c.update, true,
                                   &recorded);
        EXPECT_TRUE (runEnd (*mc).startsWith (c.ends)) << runEnd (*mc);
        EXPECT_FALSE (mc->noInternetRectangle.isVisible());
        const juce::String installed (c.installed);
        if (installed.isEmpty())
            EXPECT_EQ (differingPaths (snapshot (library), before), std::vector<std::string>());
        else
        {
            EXPECT_EQ (differingPaths (librarySnapshot (library), snapshot (installed == "live" ? m.live : m.staged)), std::vector<std::string>());
            // a continuation is held to the release the run installs, never to a version typed for the up-to-date decision
            EXPECT_EQ (recorded, installed == "live" ? 2.1 : 2.2);
        }
        // a long line is wrapped where it fits, at a blank or after a slash
        EXPECT_TRUE (runEnd (*mc).contains (c.says) || mc->stepLabel1.getText().removeCharacters ("\n").contains (c.says)) << runEnd (*mc);
        if (*c.damaged != 0)
            replaceFile (damaged, undamaged);
    }
}

TEST (MaintainerRelease, TypedFieldsOverAServerWithoutManifests)
{
    // the demo's 2.2 without a manifest, its lists and main package in both list folders
    DemoServer demo (true);
    const MaintainerMarker marker (true);
    struct Case
    {
        const char* name;
        bool update;
        Typed typed;
        const char* ends;
        const char* listFolder;
    };
    const Case cases[] = {
        { "typed newer version updates", true, { "2.5", {} }, "velMarine successfully updated", "Wq7Hd4Lm" },
        { "\"1\" installs from the second folder", false, { {}, "1" }, "velMarine successfully installed", "Rz8pYc5V" },
        { "\"1\" and a newer version update from the second folder", true, { "2.5", "1" }, "velMarine successfully updated", "Rz8pYc5V" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        const auto library = folder.file.getChildFile ("velMarine2 Standard");
        if (c.update)
        {
            ASSERT_TRUE (demo.expectedTree ("2.2", false).copyDirectoryTo (library));
        }
        demo.server.clearRequests();
        auto mc = runAsMaintainer (demo.server.baseUrl(), {}, c.typed, c.update ? library : folder.file, c.update, false);
        EXPECT_TRUE (runEnd (*mc).startsWith (c.ends)) << runEnd (*mc);
        EXPECT_EQ (differingPaths (librarySnapshot (library), snapshot (demo.expectedTree ("2.2", false))), std::vector<std::string>());
        int fromListFolder = 0;
        for (const auto& r : demo.server.requests())
            if (r.path.find ("/lists/") != std::string::npos)
                fromListFolder += r.path.rfind ("/files/software/" + std::string (c.listFolder) + "/", 0) == 0 ? 1 : -100;
        EXPECT_EQ (fromListFolder, 18);
    }
}

TEST (MaintainerRelease, PublisherStagesBesideTheLiveReleaseAndChecksEither)
{
    MaintainerSite m;
    const auto root = m.site.root.path();
    const auto run = [] (const juce::StringArray& arguments, int& exitCode)
    {
        juce::StringArray command { VELMARINE_PUBLISH_PATH };
        command.addArray (arguments);
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (command));
        const auto output = process.readAllProcessOutput();
        EXPECT_TRUE (process.waitForProcessToFinish (60000));
        exitCode = (int) process.getExitCode();
        return output;
    };
    const juce::StringArray checkStaged { "--check", root, "--public-key", m.publicKeyFile.getFullPathName(), "--stage" };
    int exitCode = -1;
    ASSERT_TRUE (m.publish (m.live, "2.1", false).result.wasOk());
    auto output = run (checkStaged, exitCode);
    EXPECT_EQ (exitCode, 1);
    EXPECT_TRUE (output.contains ("No release is staged in Rz8pYc5V: there is no files/software/Rz8pYc5V/velMarine release manifest.txt")) << output;

    const auto versionFile = m.site.root.file.getChildFile ("files/software/Version2.txt");
    const auto liveVersionFile = versionFile.loadFileAsString();
    output = run ({ m.staged.getFullPathName(), root, "--version", "2.2", "--base-url", m.site.url(), "--signing-key", m.keyFile.getFullPathName(), "--stage" },
                  exitCode);
    ASSERT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("\nstaged version 2.2")) << output;
    EXPECT_EQ (versionFile.loadFileAsString(), liveVersionFile);
    for (const auto& written : juce::StringArray::fromLines (output))
    {
        const bool beside = ! written.startsWith ("written: ") || written.contains ("/Rz8pYc5V/") || written.contains ("/instruments/")
                            || written.contains ("/sounds/");
        EXPECT_TRUE (beside) << written;
    }
    EXPECT_TRUE (m.site.root.file.getChildFile ("files/software/Rz8pYc5V/velMarine library contents.txt").existsAsFile());

    output = run (checkStaged, exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    output = run ({ "--check", root, "--public-key", m.publicKeyFile.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 0) << "the live release: " << output;

    // a staged list of another release is named as the installer names it; the live release still checks
    const auto list = m.site.root.file.getChildFile ("files/software/Rz8pYc5V/lists/all_instruments_web.txt");
    const auto listBytes = list.loadFileAsString();
    replaceFile (list, "1 Horn_in_F-00\n");
    output = run (checkStaged, exitCode);
    EXPECT_EQ (exitCode, 1);
    EXPECT_TRUE (output.contains (unverifiedReleaseText ("files/software/Rz8pYc5V/lists/all_instruments_web.txt", "it is of another release"))) << output;
    output = run ({ "--check", root }, exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    replaceFile (list, listBytes.toStdString());

    // while the version file takes the lists from the second folder, nothing can be staged there
    replaceFile (versionFile, liveVersionFile.replace ("\n0\n", "\n1\n").toStdString());
    output = run ({ m.staged.getFullPathName(), root, "--version", "2.3", "--base-url", m.site.url(), "--stage" }, exitCode);
    EXPECT_EQ (exitCode, 1);
    EXPECT_TRUE (output.contains ("can't stage: the version file selects Rz8pYc5V")) << output;
}
