// The line users have: https with HTTP/2 from nginx. An installation gives the exact tree over one connection, and
// a server whose certificate fails is named as such, at start-up and in a run, never taken for a missing Internet.
#include "TlsServer.h"

#include <set>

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
        pumpFor (50); // what the arrival posts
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
        { { true, 125e6, 0.08 }, 100 }, // a gigabit at 80 ms: as many streams as a server allows on one connection
    };
    for (const auto& c : cases)
        EXPECT_EQ (transfersForLine (c.line, chunk, maxChunksInFlight, TransferEngine::maxStreams), c.expected)
            << c.line.multiplexed << " " << c.line.bytesPerSecond << " " << c.line.roundTripSeconds;
}
