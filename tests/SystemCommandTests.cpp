// Tests of the command runner with small scripts of their own in a temporary folder: arguments and
// standard input arrive unchanged, exit statuses, signals, missing programs and unread input.
#include "TestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <future>
#include <string>
#include <thread>

namespace
{
constexpr int failedToFinish = -1000;

class SystemCommandTest : public ::testing::Test
{
protected:
    /** An executable shell script in the test's folder; the name may hold blanks. */
    juce::File script (const juce::String& name, const juce::String& body)
    {
        auto file = folder.file.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n"));
        EXPECT_TRUE (file.setExecutePermission (true));
        return file;
    }

    juce::File output() const { return folder.file.getChildFile ("out"); }

    /** The output file's path quoted for the script text (the temporary folder holds no quote). */
    juce::String quotedOutput() const { return "'" + output().getFullPathName() + "'"; }

    std::string outputBytes() const
    {
        juce::MemoryBlock data;
        output().loadFileAsData (data);
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    /** Runs the command on a thread of its own, so that a runner that hangs fails the test instead of the run. */
    static int run (const juce::String& program, const juce::StringArray& arguments = {}, const juce::String& input = {})
    {
        auto result = std::make_shared<std::promise<int>>();
        auto future = result->get_future();
        std::thread ([result, program, arguments, input]
                     {
                         result->set_value (systemCommand (program, arguments, input));
                     })
            .detach();

        if (future.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
        {
            ADD_FAILURE() << "systemCommand did not return within 30 s: " << program;
            return failedToFinish;
        }
        return future.get();
    }

    vmtest::TempFolder folder;
};

const char* const klaengeUtf8 = "Kl\xc3\xa4"
                                "nge"; // "Klänge" as UTF-8 bytes
} // namespace

TEST_F (SystemCommandTest, ArgumentsArriveUnchanged)
{
    const auto program = script ("print arguments", "printf '%s\\n' \"$@\" > " + quotedOutput());

    const juce::StringArray arguments { "with blank", "single ' quote", "double \" quote", "$HOME", "a;b", "line1\nline2",
                                        "", "*", "`id`", "back\\slash", "-n",
                                        juce::String::fromUTF8 ("/Volumes/Big/") + juce::String::fromUTF8 (klaengeUtf8) };

    ASSERT_EQ (run (program.getFullPathName(), arguments), 0);

    std::string expected;
    for (const auto& a : arguments)
        expected += a.toStdString() + "\n";
    EXPECT_EQ (outputBytes(), expected);
}

TEST_F (SystemCommandTest, StandardInputArrivesExactly)
{
    const auto program = script ("copy input", "cat > " + quotedOutput());

    const std::pair<const char*, juce::String> cases[] = {
        { "password with shell characters", juce::String::fromUTF8 ("pa ss'w\"o$HOME;rd\n\\") + juce::String::fromUTF8 (klaengeUtf8) + "\n" },
        { "no final line feed", "secret" },
        { "empty input ends at once", {} },
        { "one megabyte", juce::String::repeatedString ("0123456789abcdef", 65536) },
    };

    for (const auto& [name, input] : cases)
    {
        SCOPED_TRACE (name);
        output().deleteFile();
        ASSERT_EQ (run (program.getFullPathName(), {}, input), 0);
        EXPECT_TRUE (outputBytes() == input.toStdString()) << "got " << outputBytes().size() << " bytes, sent "
                                                           << input.toStdString().size();
    }
}

TEST_F (SystemCommandTest, ExitStatusIsReturned)
{
    for (int status : { 0, 3, 255 })
    {
        SCOPED_TRACE (status);
        EXPECT_EQ (run (script ("exit " + juce::String (status), "exit " + juce::String (status)).getFullPathName()), status);
    }
}

TEST_F (SystemCommandTest, ChildKilledBySignalFails)
{
    EXPECT_EQ (run (script ("killed", "kill -9 $$\nexit 0").getFullPathName()), -1);
    EXPECT_EQ (run (script ("terminated", "kill -TERM $$\nexit 0").getFullPathName()), -1);
}

TEST_F (SystemCommandTest, ProgramThatCannotStartFails)
{
    EXPECT_EQ (run (folder.file.getChildFile ("no such program").getFullPathName()), -1);

    auto notExecutable = folder.file.getChildFile ("not executable");
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"));
    EXPECT_EQ (run (notExecutable.getFullPathName()), -1);

    EXPECT_EQ (run (folder.path()), -1); // a folder
}

TEST_F (SystemCommandTest, ChildThatLeavesLargeInputUnreadDoesNotHangOrCrash)
{
    const auto program = script ("ignore input", "exit 5");
    EXPECT_EQ (run (program.getFullPathName(), {}, juce::String::repeatedString ("x", 1024 * 1024)), 5);

    // the runner is still usable afterwards
    EXPECT_EQ (run (program.getFullPathName()), 5);
}

// The runner ignores SIGPIPE in this process so that a child that leaves its input unread can't end
// it; posix_spawn hands an ignored signal on to the child, so every program it starts runs with
// SIGPIPE ignored (a writer into a closed pipe then gets EPIPE instead of ending quietly). Programs
// start with the default handling (POSIX_SPAWN_SETSIGDEF).
TEST_F (SystemCommandTest, ChildStartsWithDefaultBrokenPipeHandling)
{
    // with the default handling "yes" is ended by SIGPIPE (status 128 + 13); ignored, it exits with 1
    const auto program = script ("pipe status", "(yes 2>/dev/null; echo $? > " + quotedOutput() + ") | head -n 1 > /dev/null");
    ASSERT_EQ (run (program.getFullPathName()), 0);
    EXPECT_EQ (outputBytes(), "141\n");
}

TEST_F (SystemCommandTest, ProgramsGetOnlyTheStandardStreams)
{
    // A descriptor of this process that nothing marked close-on-exec, like a library's open file.
    const int leaked = ::dup2 (::open ("/dev/null", O_RDONLY), 77);
    ASSERT_EQ (leaked, 77);

    const auto probe = script ("probe fds", "for fd in 0 1 2 77; do test -e /dev/fd/$fd && printf '%s ' $fd; done > " + quotedOutput() + "; exit 0");
    EXPECT_EQ (run (probe.getFullPathName()), 0);
    EXPECT_EQ (outputBytes(), "0 1 2 ");
    ::close (77);
}
