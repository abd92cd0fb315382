// A real HTTPS server for the tests: nginx with TLS and HTTP/2 on a free loopback port, its certificates made
// by openssl for the one test in the test's own folder, with its own configuration, pid file and logs there.
#pragma once

#include "TestSupport.h"

#include <vector>

namespace vmtest
{
/** What the server presents: a certificate from the authority the test trusts, or one of the faults a user meets. */
enum class ServerCertificate
{
    good,               // for 127.0.0.1, from the trusted authority, valid now
    untrustedAuthority, // for 127.0.0.1, valid, but from an authority nobody trusts (a filter's own)
    expired,            // from the trusted authority, its end a day before its start
    otherName,          // from the trusted authority, valid, for another host name only
};

/** nginx serving a folder over https with HTTP/2, stopped (and waited for) when it goes. Its access log names the
    connection and protocol of every request. */
class TlsServer
{
public:
    TlsServer (const juce::File& servedRoot, ServerCertificate);
    ~TlsServer();

    bool isRunning() const noexcept { return pid > 0; }
    /** "https://127.0.0.1:port" */
    juce::String baseUrl() const { return "https://127.0.0.1:" + juce::String (port); }
    /** The PEM file of the authority a test hands to the installer; the untrusted certificate comes from another. */
    juce::File authority() const { return folder.file.getChildFile ("ca.pem"); }
    /** The authority that signed the untrusted server certificate, never trusted by the test. */
    juce::File otherAuthority() const { return folder.file.getChildFile ("other-ca.pem"); }

    struct Request
    {
        juce::String connection, protocol, uri;
        int status = 0;
    };
    /** Every request nginx logged so far, in order. */
    std::vector<Request> requests() const;

    juce::String describe() const; // the error log, for a failure's message

private:
    bool makeCertificates (ServerCertificate);
    bool start (const juce::File& servedRoot);

    TempFolder folder;
    int port = 0;
    int pid = 0;
};

/** While it lives, every transfer verifies servers against this authority (the test build's door): the installer's
    own build trusts only the system's store. */
struct TrustedAuthority
{
    explicit TrustedAuthority (const juce::File& pem);
    ~TrustedAuthority();
    /** Trusts another authority from now on: new connections are verified against it. */
    void trustInstead (const juce::File& pem);
};
} // namespace vmtest
