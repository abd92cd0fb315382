// Shared test helpers and the test program's main(), which owns the framework's message thread.
#include "TestSupport.h"

#include <cstdlib>

namespace vmtest
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

TempFolder::TempFolder()
{
    file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineTest", {}, false);
    file.createDirectory();
}

TempFolder::~TempFolder()
{
    file.deleteRecursively();
}

DemoServer::DemoServer (bool newerVersion) : server (root.path().toStdString())
{
    if (! server.start (0))
        ADD_FAILURE() << "test server did not start";
    regenerate (newerVersion);
}

void DemoServer::regenerate (bool newerVersion)
{
    velmarine::DemoLibraryOptions options;
    options.baseUrl = server.baseUrl();
    options.newerVersion = newerVersion;
    const auto result = velmarine::writeDemoServerFolder (root.path().toStdString(), options);
    if (! result.ok)
        ADD_FAILURE() << "demo library: " << result.error;
}

juce::File DemoServer::expectedTree (const juce::String& version, bool premium) const
{
    return root.file.getChildFile ("expected").getChildFile (version).getChildFile (premium ? "Premium" : "Standard");
}

InstallerSettings testSettings (const juce::String& baseUrl, bool premium)
{
    auto settings = makeInstallerSettings (baseUrl, premium ? "Premium" : "Standard");
    settings.connectTimeoutSeconds = 5;
    settings.stallSeconds = 2;
    return settings;
}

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

void expectSameTree (const juce::File& expected, const juce::File& actual)
{
    ASSERT_TRUE (expected.isDirectory()) << expected.getFullPathName();
    ASSERT_TRUE (actual.isDirectory()) << actual.getFullPathName();
    const auto want = readTree (expected);
    const auto got = readTree (actual);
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

juce::String readLog (const juce::File& workingFolder)
{
    return workingFolder.getChildFile ("InstallationLogFile.txt").loadFileAsString();
}
} // namespace vmtest

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--gtest_list_tests"))
            listingOnly = true;
    if (listingOnly)
        return RUN_ALL_TESTS();

    // The installer writes into the home folder (Downloads, the maintainer marker, saved states):
    // every test run gets a home of its own.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineHome", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
