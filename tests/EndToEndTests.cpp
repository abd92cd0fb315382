// Whole runs through the install driver against a loopback server with a generated library:
// new Standard and Premium installations, an update, and faults in every stage.
#include "TestSupport.h"

using namespace vmtest;

namespace
{
struct InstallerRun
{
    explicit InstallerRun (DemoServer& s, bool premium = false) : demo (s)
    {
        mc = std::make_unique<MainComponent> (testSettings (juce::String (demo.server.baseUrl()), premium));
    }

    void startInstallation()
    {
        mc->serverFolders[0] = "Wq7Hd4Lm";
        mc->serverFolders[1] = "Rz8pYc5V";
        mc->serverFolders[2] = "testFiles";
        mc->adminPassword = "already asked"; // keeps the password prompt out of these runs
        startInstallationInFolder (mc.get(), target.file);
    }

    void startUpdate (const juce::File& library)
    {
        mc->serverFolders[0] = "Wq7Hd4Lm";
        mc->serverFolders[1] = "Rz8pYc5V";
        mc->serverFolders[2] = "testFiles";
        mc->isUpdate = true;
        startUpdateOfFolder (mc.get(), library);
    }

    bool finishes (int timeoutMs = 180000)
    {
        const bool done = pumpUntil ([this] { return mc->stepLabel1.getText().startsWith ("velMarine successfully"); }, timeoutMs);
        if (! done)
            ADD_FAILURE() << "phase " << mc->installPhase << " entry " << mc->entryIndex << "\nlines: " << mc->stepLabel1.getText()
                          << " | " << mc->stepLabel2.getText() << " | " << mc->stepLabel3.getText() << " | "
                          << mc->stepLabel4.getText() << "\nlog tail: " << readLog (juce::File (mc->workingFolder)).getLastCharacters (1500);
        return done;
    }

    DemoServer& demo;
    TempFolder target;
    std::unique_ptr<MainComponent> mc;
};

int requestsBelow (const velmarine::TestServer& server, const std::string& prefix)
{
    int count = 0;
    for (const auto& r : server.requests())
        if (r.path.rfind (prefix, 0) == 0)
            ++count;
    return count;
}
} // namespace

TEST (EndToEnd, NewStandardInstallationBuildsTheExactLibrary)
{
    DemoServer demo;
    InstallerRun run (demo);
    run.startInstallation();
    ASSERT_TRUE (run.finishes());

    EXPECT_EQ (run.mc->stepLabel1.getText(), "velMarine successfully installed!");
    EXPECT_TRUE (run.mc->stepLabel3.getText().startsWith ("What rests?"));

    const auto library = run.target.file.getChildFile ("velMarine2 Standard");
    expectSameTree (demo.expectedTree ("2.1", false), library);
    EXPECT_FALSE (library.getChildFile ("InstallationLogFile.txt").exists());
    EXPECT_FALSE (run.target.file.getChildFile ("incomplete velMarine do not use").exists());

    for (const auto& r : demo.server.requests())
        EXPECT_EQ (juce::String (r.path).contains ("96kHz"), false) << r.path;
}
