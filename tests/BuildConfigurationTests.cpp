// How the project configures and links: the build made for users can't leave out the release key by
// accident, and the publisher loads no GUI library.
#include "TestSupport.h"

using namespace vmtest;

namespace
{
/** Configures the project (installer only) in a folder of its own; the exit code and what CMake said. */
std::pair<int, juce::String> configure (const juce::StringArray& options)
{
    TempFolder build;
    juce::StringArray command { VELMARINE_CMAKE_COMMAND, "-S", VELMARINE_SOURCE_DIR, "-B", build.path(), "-DVELMARINE_BUILD_TESTS=OFF" };
    command.addArray (options);
    juce::ChildProcess cmake;
    if (! cmake.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cmake did not start" };
    const auto output = cmake.readAllProcessOutput();
    cmake.waitForProcessToFinish (120000);
    return { (int) cmake.getExitCode(), output };
}
} // namespace

TEST (BuildConfiguration, AReleaseBuildNeedsTheReleaseKeyUnlessToldOtherwise)
{
    const auto withoutKey = configure ({ "-DCMAKE_BUILD_TYPE=Release" });
    EXPECT_NE (withoutKey.first, 0) << withoutKey.second;
    EXPECT_TRUE (withoutKey.second.contains ("VELMARINE_RELEASE_PUBLIC_KEY")) << withoutKey.second;

    const auto key = juce::String::repeatedString ("ab", 32);
    for (const auto& options : { juce::StringArray { "-DCMAKE_BUILD_TYPE=Release", "-DVELMARINE_RELEASE_PUBLIC_KEY=" + key },
                                 juce::StringArray { "-DCMAKE_BUILD_TYPE=Release", "-DVELMARINE_UNSIGNED_RELEASE_BUILD=ON" } })
    {
        const auto result = configure (options);
        EXPECT_EQ (result.first, 0) << options.joinIntoString (" ") << "\n"
                                    << result.second;
    }
}

TEST (BuildConfiguration, OnlyTheTestBuildCanTrustAnAuthorityOfItsOwn)
{
    // The door's own words are in the tests' core and nowhere in the installer: its build has no such call.
    const auto contains = [] (const juce::File& binary)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (binary.loadFileAsData (bytes)) << binary.getFullPathName();
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("no test certificate authority at ")
               != std::string::npos;
    };
    EXPECT_TRUE (contains (juce::File::getSpecialLocation (juce::File::currentExecutableFile)));
    EXPECT_FALSE (contains (juce::File (VELMARINE_APP_PATH)));
    EXPECT_TRUE (trustCertificateAuthorityForTests (juce::File ("/nonexistent/ca.pem")).failed());
}

#if JUCE_LINUX
TEST (BuildConfiguration, ThePublisherLoadsNoGuiLibrary)
{
    // The publisher is built on the formats library and juce_core alone: a maintainer's server has no display.
    juce::ChildProcess ldd;
    ASSERT_TRUE (ldd.start (juce::StringArray { "ldd", VELMARINE_PUBLISH_PATH }));
    const auto libraries = ldd.readAllProcessOutput();
    ASSERT_TRUE (ldd.waitForProcessToFinish (60000));
    ASSERT_EQ (ldd.getExitCode(), 0u) << libraries;
    ASSERT_TRUE (libraries.contains ("libcrypto")) << libraries; // the list is the publisher's
    for (const auto* gui : { "libX11", "libXext", "libfreetype", "libfontconfig", "libpng", "libjpeg" })
        EXPECT_FALSE (libraries.contains (gui)) << gui << " in\n"
                                                << libraries;
}
#endif
