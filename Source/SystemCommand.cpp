// The command runner: one program with an argument list and optional standard-input text, started
// without a shell through posix_spawn, waited for to its end.
#include "SystemCommand.h"
#include "PosixFiles.h"

#include <cerrno>
#include <mutex>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "BelowTheWindow.h"

extern char** environ;

namespace
{
/** posix_spawn's file actions and attributes, released by their owner on every path. */
struct SpawnSettings
{
    SpawnSettings()
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }
    SpawnSettings (const SpawnSettings&) = delete;
    SpawnSettings& operator= (const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The program (sudo among them) gets its three standard streams and nothing else this process has
// open: no download, log or archive descriptor that the framework or a library left inheritable.
void inheritOnlyStandardStreams (posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes, short& flags)
{
#if defined(__APPLE__)
    juce::ignoreUnused (attributes);
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    posix_spawn_file_actions_addinherit_np (&actions, STDOUT_FILENO);
    posix_spawn_file_actions_addinherit_np (&actions, STDERR_FILENO);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    juce::ignoreUnused (attributes, flags);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
#else
 #error "no way to keep the installer's descriptors from the programs it starts"
#endif
}
} // namespace

int systemCommand (const juce::String& program, const juce::StringArray& arguments, const juce::String& standardInput)
{
    // A child that exits without reading its input must not take this process down with SIGPIPE.
    static const bool sigpipeIgnored = []
    {
        return std::signal (SIGPIPE, SIG_IGN) != SIG_ERR;
    }();
    juce::ignoreUnused (sigpipeIgnored);

    std::vector<std::string> storage;
    storage.push_back (program.toStdString());
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    // Creating the pipe and spawning happen under one lock: a child started by another thread in
    // between would inherit this write end and keep its reader waiting for an end of input.
    static std::mutex spawnLock;
    std::unique_lock<std::mutex> lock (spawnLock);

    int pipeFds[2] = { -1, -1 };
    if (::pipe (pipeFds) != 0)
        return -1;
    FileDescriptor readEnd (pipeFds[0]), writeEnd (pipeFds[1]);
    ::fcntl (writeEnd.get(), F_SETFD, FD_CLOEXEC);

    pid_t pid = 0;
    int spawnResult = 0;
    {
        // This process ignores SIGPIPE; the programs it starts get the default handling back.
        SpawnSettings spawn;
        sigset_t defaults;
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault (&spawn.attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGDEF;

        posix_spawn_file_actions_adddup2 (&spawn.actions, readEnd.get(), STDIN_FILENO);
        if (readEnd.get() != STDIN_FILENO)
            posix_spawn_file_actions_addclose (&spawn.actions, readEnd.get());
        inheritOnlyStandardStreams (spawn.actions, spawn.attributes, flags);
        posix_spawnattr_setflags (&spawn.attributes, flags);

        spawnResult = ::posix_spawn (&pid, storage[0].c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
    }
    readEnd.close();
    lock.unlock();

    if (spawnResult != 0)
        return -1;

    // A child that closed its input early fails the write; its exit status tells the rest.
    const char* data = standardInput.toRawUTF8();
    writeAll (writeEnd.get(), data, std::strlen (data));
    writeEnd.close();

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;

    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
