// demoServer: serves a folder on 127.0.0.1 through TestServer so the installer can be
// tried by hand or driven by scripts without a real download host.
#include "testServer/TestServer.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void printUsage (FILE* stream)
{
    std::fprintf (stream, "usage: demoServer --root DIR [--port N] [--port-file F]\n"
                          "  serves DIR on http://127.0.0.1; port 0 or no --port picks a free port\n");
}

bool parsePort (const char* text, int& port)
{
    errno = 0;
    char* end = nullptr;
    auto value = std::strtol (text, &end, 10);

    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535)
        return false;

    port = static_cast<int> (value);
    return true;
}

// Written to a temporary name and renamed, so a script polling for the file never
// reads a half-written port number.
bool writePortFile (const std::string& path, int port)
{
    auto temporaryPath = path + ".tmp";
    auto* file = std::fopen (temporaryPath.c_str(), "w");

    if (file == nullptr)
        return false;

    auto written = std::fprintf (file, "%d\n", port) > 0;
    written = (std::fclose (file) == 0) && written;

    if (! written || std::rename (temporaryPath.c_str(), path.c_str()) != 0)
    {
        std::remove (temporaryPath.c_str());
        return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    std::string root, portFile;
    int port = 0;

    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;

        if (arg == "--help" || arg == "-h")
        {
            printUsage (stdout);
            return 0;
        }

        if (arg == "--root" && hasValue)
        {
            root = argv[++i];
        }
        else if (arg == "--port" && hasValue)
        {
            if (! parsePort (argv[++i], port))
            {
                std::fprintf (stderr, "demoServer: invalid port '%s'\n", argv[i]);
                return 2;
            }
        }
        else if (arg == "--port-file" && hasValue)
        {
            portFile = argv[++i];
        }
        else
        {
            std::fprintf (stderr, "demoServer: unexpected argument '%s'\n", arg.c_str());
            printUsage (stderr);
            return 2;
        }
    }

    if (root.empty())
    {
        printUsage (stderr);
        return 2;
    }

    struct stat info
    {
    };

    if (::stat (root.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
    {
        std::fprintf (stderr, "demoServer: '%s' is not a folder\n", root.c_str());
        return 2;
    }

    // Blocked before any server thread exists so every thread inherits the mask and
    // the signals are only ever taken by sigwait below, letting us shut down cleanly.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    velmarine::TestServer server (root);

    if (! server.start (port))
    {
        std::fprintf (stderr, "demoServer: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }

    if (! portFile.empty() && ! writePortFile (portFile, server.port()))
    {
        std::fprintf (stderr, "demoServer: cannot write port file '%s'\n", portFile.c_str());
        server.stop();
        return 1;
    }

    std::printf ("serving %s at %s\n", root.c_str(), server.baseUrl().c_str());
    std::fflush (stdout);

    int received = 0;
    sigwait (&stopSignals, &received);

    server.stop();
    return 0;
}
