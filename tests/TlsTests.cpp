// The line users have: https with HTTP/2 from nginx. An installation gives the exact tree over one connection, and
// a server whose certificate fails is named as such, at start-up and in a run, never taken for a missing Internet.
#include "TlsServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vmtest;

namespace
{
/** A demo library served by nginx over https, its chunk addresses naming that server. */
struct HttpsDemo
{
    explicit HttpsDemo (ServerCertificate kind = ServerCertificate::good) : server (root.file, kind)
    {
        velmarine::DemoLibraryOptions options;
        options.baseUrl = server.baseUrl().toStdString();
        const auto result = velmarine::writeDemoServerFolder (root.path().toStdString(), options);
        if (! result.ok)
            ADD_FAILURE() << "demo library: " << result.error;
    }
    juce::File expectedTree() const { return root.file.getChildFile ("expected/2.1/Standard"); }

    TempFolder root;
    TlsServer server;
};

/** The message as one line: the window wraps it to its label. */
juce::String shownText (MainComponent& mc)
{
    return mc.stepLabel1.getText().replace ("\n", " ");
}

/** A CONNECT proxy on loopback, as a network's proxy would be: each tunnel goes to the loopback port it asks for,
    and the places asked for are noted. */
class ConnectProxy
{
public:
    ConnectProxy()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (listener, 64) == 0
            && ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
        server = std::thread ([this]
                              {
                                  serve();
                              });
    }

    ~ConnectProxy()
    {
        stop = true;
        server.join();
        ::close (listener);
        for (auto& t : tunnels)
            t.join();
    }

    std::vector<std::string> targets()
    {
        std::lock_guard<std::mutex> guard (lock);
        return asked;
    }

    int port = 0;

private:
    void serve()
    {
        while (! stop)
        {
            pollfd p { listener, POLLIN, 0 };
            if (::poll (&p, 1, 100) <= 0)
                continue;
            const int client = ::accept (listener, nullptr, nullptr);
            if (client >= 0)
                tunnels.emplace_back ([this, client]
                                      {
                                          tunnel (client);
                                      });
        }
    }

    void tunnel (int client)
    {
        std::string head;
        char buffer[16384];
        while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 8192)
        {
            const auto n = ::recv (client, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return (void) ::close (client);
            head.append (buffer, (size_t) n);
        }
        // "CONNECT 127.0.0.1:port HTTP/1.1": only loopback is ever a target here
        const auto target = head.substr (0, head.find (' ', 8)).substr (8);
        {
            std::lock_guard<std::mutex> guard (lock);
            asked.push_back (head.rfind ("CONNECT ", 0) == 0 ? target : "not a CONNECT: " + head.substr (0, 40));
        }
        const auto colon = target.rfind (':');
        const int upstream = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) std::atoi (target.substr (colon + 1).c_str()));
        if (head.rfind ("CONNECT 127.0.0.1:", 0) != 0 || colon == std::string::npos
            || ::connect (upstream, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::send (client, "HTTP/1.1 502 Bad Gateway\r\n\r\n", 28, MSG_NOSIGNAL);
            ::close (upstream);
            return (void) ::close (client);
        }
        ::send (client, "HTTP/1.1 200 Connection established\r\n\r\n", 39, MSG_NOSIGNAL);
        pollfd ends[] = { { client, POLLIN, 0 }, { upstream, POLLIN, 0 } };
        while (! stop)
        {
            if (::poll (ends, 2, 100) <= 0)
                continue;
            bool closed = false;
            for (int i = 0; i < 2 && ! closed; ++i)
                if (ends[i].revents != 0)
                {
                    const auto n = ::recv (ends[i].fd, buffer, sizeof (buffer), 0);
                    closed = n <= 0 || ::send (ends[1 - i].fd, buffer, (size_t) n, MSG_NOSIGNAL) != n;
                }
            if (closed)
                break;
        }
        ::close (upstream);
        ::close (client);
    }

    int listener = -1;
    std::atomic<bool> stop { false };
    std::thread server;
    std::vector<std::thread> tunnels; // the server thread's alone until it ended
    std::mutex lock;
    std::vector<std::string> asked;
};

bool showsUnverifiedServer (MainComponent& mc)
{
    return shownText (mc).contains ("identity could not be verified");
}

/** Neither of the no-Internet signs: the dialog at start-up, the overlay in a run. */
void expectNoInternetNotClaimed (MainComponent& mc)
{
    EXPECT_EQ (findAlert ("no Internet connection."), nullptr);
    EXPECT_FALSE (mc.noInternetLabel.isVisible());
}
} // namespace

TEST (Tls, AnInstallationOverHttp2GivesTheExactTreeWithOneConnectionForTheRun)
{
    HttpsDemo demo;
    ASSERT_TRUE (demo.server.isRunning()) << demo.server.describe();
    TrustedAuthority trust (demo.server.authority());
    TempFolder target;

    auto mc = std::make_unique<MainComponent> (testSettings (demo.server.baseUrl()));
    ASSERT_TRUE (waitForStartup (*mc));
    ASSERT_TRUE (mc->installButton.isVisible()) << mc->stepLabel1.getText();
    const auto beforeRun = demo.server.requests().size(); // the start-up's version file has a connection of its own
    startTestInstallation (*mc, target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->stepLabel1.getText().startsWith ("velMarine successfully") || mc->runEnded;
                            },
                            180000))
        << mc->stepLabel1.getText();
    ASSERT_TRUE (mc->stepLabel1.getText().startsWith ("velMarine successfully")) << mc->stepLabel1.getText();
    expectSameTree (demo.expectedTree(), target.file.getChildFile ("velMarine2 Standard"));

    const auto requests = demo.server.requests();
    ASSERT_GT (requests.size(), beforeRun + 10);
    std::set<std::string> connections;
    int chunks = 0;
    for (size_t i = beforeRun; i < requests.size(); ++i)
    {
        EXPECT_EQ (requests[i].protocol, "HTTP/2.0") << requests[i].uri;
        connections.insert (requests[i].connection.toStdString());
        chunks += requests[i].uri.endsWith (".dat") ? 1 : 0;
    }
    EXPECT_GT (chunks, 0);
    // one host, so one connection carries every list, archive and chunk of the run as streams side by side
    EXPECT_EQ (connections.size(), 1u) << "connections of the run: " << connections.size();

    // A check of the library on a computer that no longer trusts the server says so, not "try again later".
    mc = std::make_unique<MainComponent> (testSettings (demo.server.baseUrl()));
    ASSERT_TRUE (waitForStartup (*mc));
    trust.trustInstead (demo.server.otherAuthority()); // a connection verified before isn't the check's: it opens its own
    startCheckOfFolder (mc.get(), target.file.getChildFile ("velMarine2 Standard"), CheckDepth::quick);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->libraryCheck != nullptr && mc->libraryCheck->isDone() && mc->checkProgress == nullptr;
                            },
                            30000));
    EXPECT_TRUE (showsUnverifiedServer (*mc)) << shownText (*mc);
    EXPECT_FALSE (shownText (*mc).contains ("try again later")) << shownText (*mc);
}

TEST (Tls, ACertificateThatFailsEndsTheStartUpNamingWhatToCheck)
{
    const struct
    {
        ServerCertificate kind;
        const char* reason;
    } cases[] = {
        { ServerCertificate::untrustedAuthority, "not from an authority this computer trusts" },
        { ServerCertificate::expired, "has expired, or this computer's date is wrong" },
        { ServerCertificate::otherName, "for another server's name" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        HttpsDemo demo (c.kind);
        ASSERT_TRUE (demo.server.isRunning()) << demo.server.describe();
        TrustedAuthority trust (demo.server.authority());

        MainComponent mc (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (waitForStartup (mc));
        deliverPendingMessages(); // what the arrival posts
        const auto text = shownText (mc);
        EXPECT_TRUE (showsUnverifiedServer (mc)) << text;
        EXPECT_TRUE (text.contains (c.reason)) << text;
        EXPECT_TRUE (text.contains ("date and time") && text.contains ("proxy")) << text;
        EXPECT_TRUE (mc.stepLabel1.isVisible());
        EXPECT_FALSE (mc.installButton.isVisible());
        expectNoInternetNotClaimed (mc);
        // nothing was asked of a server that isn't verified: the handshake failed before any request
        EXPECT_TRUE (demo.server.requests().empty());
    }
}

TEST (Tls, ACertificateThatFailsInARunEndsItContinuableAndTheRunGoesOnOnceMended)
{
    HttpsDemo demo;
    ASSERT_TRUE (demo.server.isRunning()) << demo.server.describe();
    TrustedAuthority trust (demo.server.authority());
    TempFolder target;

    {
        auto mc = std::make_unique<MainComponent> (testSettings (demo.server.baseUrl()));
        startTestInstallation (*mc, target.file);
        // Once the archives flow, a filter steps in: new connections meet a certificate this computer doesn't trust.
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    for (const auto& r : demo.server.requests())
                                        if (r.uri.contains ("/instruments/"))
                                            return true;
                                    return mc->runEnded.load();
                                },
                                60000));
        ASSERT_FALSE (mc->runEnded) << mc->stepLabel1.getText();
        trust.trustInstead (demo.server.otherAuthority());
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc->runEnded || mc->stepLabel1.getText().startsWith ("velMarine successfully");
                                },
                                60000));
        const auto text = shownText (*mc);
        EXPECT_TRUE (showsUnverifiedServer (*mc)) << text;
        EXPECT_TRUE (text.contains ("not from an authority this computer trusts")) << text;
        EXPECT_TRUE (text.contains ("To continue")) << text;
        expectNoInternetNotClaimed (*mc);
    }

    // mended: the same button on the same folder goes on to the exact library
    trust.trustInstead (demo.server.authority());
    auto mc = std::make_unique<MainComponent> (testSettings (demo.server.baseUrl()));
    startTestInstallation (*mc, target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->stepLabel1.getText().startsWith ("velMarine successfully") || mc->runEnded;
                            },
                            180000))
        << mc->stepLabel1.getText();
    EXPECT_TRUE (mc->stepLabel1.getText().startsWith ("velMarine successfully")) << mc->stepLabel1.getText();
    expectSameTree (demo.expectedTree(), target.file.getChildFile ("velMarine2 Standard"));
}

TEST (Tls, TheListsOfAServerThatFailsItsCertificateEndTheRunNamingIt)
{
    HttpsDemo demo;
    ASSERT_TRUE (demo.server.isRunning()) << demo.server.describe();
    TrustedAuthority trust (demo.server.authority());
    TempFolder target;

    auto mc = std::make_unique<MainComponent> (testSettings (demo.server.baseUrl()));
    ASSERT_TRUE (waitForStartup (*mc));
    trust.trustInstead (demo.server.otherAuthority()); // between the start-up and the run
    startTestInstallation (*mc, target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->runEnded.load();
                            },
                            60000))
        << mc->stepLabel1.getText();
    const auto text = shownText (*mc);
    EXPECT_TRUE (showsUnverifiedServer (*mc)) << text;
    EXPECT_FALSE (text.contains ("download error")) << text;
    expectNoInternetNotClaimed (*mc);
}

TEST (Tls, TheChunksInFlightOverHttp2CoverTheLineAndHttp11KeepsItsPool)
{
    constexpr long long chunk = 64 * 1024;
    const struct
    {
        LineMeasure line;
        int expected;
    } cases[] = {
        { { false, 25e6, 0.08 }, 16 },  // HTTP/1.1: a connection per transfer, the pool's count
        { { true, 0.0, 0.08 }, 16 },    // HTTP/2 before any rate is measured: the pool's count to start with
        { { true, 25e6, 0.0 }, 16 },    // ...or any round trip
        { { true, 1e6, 0.001 }, 16 },   // loopback: a few kilobytes cover the line, never fewer than the pool
        { { true, 25e6, 0.08 }, 62 },   // 200 Mbit/s at 80 ms: twice 2 MB in flight, 62 chunks
        { { true, 12.5e6, 0.08 }, 31 }, // the window that held half the line doubles, until the line bounds it
        { { true, 125e6, 0.08 }, 94 },  // a gigabit at 80 ms: the streams one connection has room for beside the archives
    };
    for (const auto& c : cases)
        EXPECT_EQ (transfersForLine (c.line, chunk, maxChunksInFlight, maxChunkStreams), c.expected)
            << c.line.multiplexed << " " << c.line.bytesPerSecond << " " << c.line.roundTripSeconds;
}

TEST (Tls, AnInstallationGoesThroughTheProxyTheEnvironmentNames)
{
    HttpsDemo demo;
    ASSERT_TRUE (demo.server.isRunning()) << demo.server.describe();
    TrustedAuthority trust (demo.server.authority());
    ConnectProxy proxy;
    ASSERT_GT (proxy.port, 0);
    TempFolder target;

    // as a shell or a network's login script sets it; nothing exempts the loopback host from it here
    for (const char* name : { "no_proxy", "NO_PROXY", "HTTPS_PROXY" })
        ::unsetenv (name);
    ::setenv ("https_proxy", ("http://127.0.0.1:" + std::to_string (proxy.port)).c_str(), 1);
    auto mc = runToSuccess (demo.server.baseUrl(), target.file, false, false);
    ::unsetenv ("https_proxy");
    expectSameTree (demo.expectedTree(), target.file.getChildFile ("velMarine2 Standard"));

    const auto asked = proxy.targets();
    EXPECT_FALSE (asked.empty());
    for (const auto& place : asked)
        EXPECT_EQ (place, "127.0.0.1:" + std::to_string (demo.server.baseUrl().fromLastOccurrenceOf (":", false, false).getIntValue()));
}
