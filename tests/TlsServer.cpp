// The tests' HTTPS server: openssl makes an authority and a server certificate in the test's folder, nginx
// serves a folder with them on a loopback port nobody else holds, and stops when the test ends.
#include "TlsServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vmtest
{
namespace
{
/** Runs a command to its end; its output when it failed, else nothing. */
bool runCommand (const juce::StringArray& command, juce::String& output)
{
    // Returns true only for exit code 0. Output is filled on success as well, so callers look at
    // it only after false.
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        output = "could not start " + command[0];
        return false;
    }
    // Reading comes before waiting: it drains the pipe until the command closes it, so a command
    // that prints a lot can't block on a full pipe while it is waited for.
    output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return process.getExitCode() == 0;
}

/** A port free on loopback now; nginx binding it may still lose a race, so starting tries again. */
int freeLoopbackPort()
{
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    // The port stays zero in the zeroed address, which makes the kernel choose a free one at bind;
    // getsockname then tells which. The result is 0 when a call fails, and start() gives up on
    // that.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    int port = 0;
    if (::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    ::close (s);
    return port;
}
} // namespace

// A failure is reported to the running test rather than thrown, so the object exists even without
// a server behind it.
TlsServer::TlsServer (const juce::File& servedRoot, ServerCertificate kind)
{
    if (! makeCertificates (kind))
        return;
    // Each attempt takes a new port and writes the configuration again, so a port lost to another
    // process costs one attempt of ten.
    for (int attempt = 0; attempt < 10 && ! isRunning(); ++attempt)
        start (servedRoot);
    if (! isRunning())
        ADD_FAILURE() << "nginx did not start: " << describe();
}

TlsServer::~TlsServer()
{
    // Without a started master there is nothing to stop, and kill() with 0 or -1 would signal the
    // test's own process group or every process it may reach.
    if (pid <= 0)
        return;
    // A fast shutdown; the master removes its pid file last, once its workers are gone.
    ::kill (pid, SIGTERM);
    const auto pidFile = folder.file.getChildFile ("nginx.pid");
    // The master put itself in the background and is no child of this process, so it can't be
    // reaped; its vanishing pid file is the sign that it has ended.
    if (! pumpUntil ([&pidFile]
                     {
                         return ! pidFile.exists();
                     },
                     10000))
        ::kill (pid, SIGKILL);
}

bool TlsServer::makeCertificates (ServerCertificate kind)
{
    const auto dir = folder.file;
    const auto path = [&dir] (const char* name)
    {
        return dir.getChildFile (name).getFullPathName();
    };
    // With -nodes the private keys are stored unencrypted, so neither openssl nor nginx stops to
    // ask for a passphrase.
    const juce::StringArray ecKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    // Only builds the command for a self-signed authority; the loop at the end runs it.
    const auto authority = [&] (const char* key, const char* pem, const char* name)
    {
        juce::StringArray command { "openssl", "req", "-x509" };
        command.addArray (ecKey);
        command.addArray ({ "-keyout", path (key), "-out", path (pem), "-days", "2", "-subj", juce::String ("/CN=") + name });
        return command;
    };

    // Each faulty kind changes a single thing: the signer, the name or the lifetime. A refused
    // connection then has one possible cause.
    const bool fromOther = kind == ServerCertificate::untrustedAuthority;
    const juce::String names = kind == ServerCertificate::otherName ? "subjectAltName=DNS:other.invalid" : "subjectAltName=IP:127.0.0.1";
    if (! dir.getChildFile ("server.ext").replaceWithText (names + "\n"))
        return false;
    juce::StringArray request { "openssl", "req" };
    request.addArray (ecKey);
    request.addArray ({ "-keyout", path ("server.key"), "-out", path ("server.csr"), "-subj", "/CN=velMarine test server" });
    // The alternative name enters here through -extfile, as the request doesn't carry it. For the
    // expired kind, -days -1 puts the end a day before the signing.
    const juce::StringArray sign { "openssl",
                                   "x509",
                                   "-req",
                                   "-in",
                                   path ("server.csr"),
                                   "-CA",
                                   path (fromOther ? "other-ca.pem" : "ca.pem"),
                                   "-CAkey",
                                   path (fromOther ? "other-ca.key" : "ca.key"),
                                   "-CAcreateserial",
                                   "-out",
                                   path ("server.pem"),
                                   "-days",
                                   kind == ServerCertificate::expired ? "-1" : "2",
                                   "-extfile",
                                   path ("server.ext") };

    // The order matters: signing reads the authority's files and the request, so it comes last.
    // The first failing command ends the loop.
    for (const auto& command : { authority ("ca.key", "ca.pem", "velMarine test authority"),
                                 authority ("other-ca.key", "other-ca.pem", "an intercepting filter"), request, sign })
    {
        juce::String output;
        if (! runCommand (command, output))
        {
            ADD_FAILURE() << command.joinIntoString (" ") << ": " << output;
            return false;
        }
    }
    return true;
}

bool TlsServer::start (const juce::File& servedRoot)
{
    port = freeLoopbackPort();
    if (port <= 0)
        return false;
    const auto dir = folder.file.getFullPathName();
    juce::String conf;
    // The workers must read the test's files in its private folder.
    if (::geteuid() == 0)
        conf << "user root;\n";
    // Pid file, logs and temporary folders all lie in the test's own folder. requests() splits the
    // access log at spaces, so a change to the order of the log_format fields must be made there
    // too.
    conf << "worker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "    default_type application/octet-stream;\n"
         << "    log_format tls '$connection $server_protocol $status $request_uri';\n"
         << "    access_log " << dir << "/access.log tls;\n";
    // nginx creates these folders when it starts, and its built-in places may not be writable for
    // an ordinary user.
    for (const char* temp : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
        conf << "    " << temp << "_temp_path " << dir << "/temp-" << temp << ";\n";
    conf << "    server {\n"
         << "        listen 127.0.0.1:" << port << " ssl http2;\n"
         << "        ssl_certificate " << dir << "/server.pem;\n"
         << "        ssl_certificate_key " << dir << "/server.key;\n"
         << "        root " << servedRoot.getFullPathName() << ";\n"
         << "    }\n"
         << "}\n";
    const auto confFile = folder.file.getChildFile ("nginx.conf");
    if (! confFile.replaceWithText (conf))
        return false;

    // nginx forks its master and returns once the port is bound, or fails naming why.
    juce::String output;
    // Debian puts it in /usr/sbin, which a user's PATH may lack
    const juce::String nginx = juce::File ("/usr/sbin/nginx").existsAsFile() ? "/usr/sbin/nginx" : "nginx";
    // The -e option names the error log for messages from before the configuration is read, so
    // describe() can show those too.
    if (! runCommand ({ nginx, "-p", dir, "-c", confFile.getFullPathName(), "-e", dir + "/error.log" }, output))
        return false;
    const auto pidFile = folder.file.getChildFile ("nginx.pid");
    // The launching command can return before the pid file is written. A missing or empty file
    // reads as 0, so the wait goes on until there is a positive number.
    pumpUntil ([&pidFile]
               {
                   return pidFile.loadFileAsString().trim().getIntValue() > 0;
               },
               10000);
    // After a time-out this is 0, and the false result lets the constructor try again.
    pid = pidFile.loadFileAsString().trim().getIntValue();
    return pid > 0;
}

std::vector<TlsServer::Request> TlsServer::requests() const
{
    std::vector<Request> all;
    for (const auto& line : juce::StringArray::fromLines (folder.file.getChildFile ("access.log").loadFileAsString()))
    {
        // A line "7 HTTP/2.0 200 /a" becomes connection "7", protocol "HTTP/2.0", path "/a" and
        // status 200: the path comes before the status in Request, unlike in the log. Requests
        // with the same connection number shared one connection.
        const auto fields = juce::StringArray::fromTokens (line, " ", {});
        if (fields.size() < 4)
            continue;
        all.push_back ({ fields[0], fields[1], fields[3], fields[2].getIntValue() });
    }
    return all;
}

juce::String TlsServer::describe() const
{
    return "nginx on port " + juce::String (port) + ", error log: " + folder.file.getChildFile ("error.log").loadFileAsString();
}

TrustedAuthority::TrustedAuthority (const juce::File& pem)
{
    trustInstead (pem);
}

TrustedAuthority::~TrustedAuthority()
{
    // Hands over an empty File whichever authority was named last; an earlier one isn't remembered
    // or restored.
    trustCertificateAuthorityForTests ({});
}

void TrustedAuthority::trustInstead (const juce::File& pem)
{
    const auto trusted = trustCertificateAuthorityForTests (pem);
    // A refused certificate file fails the test but lets it run on.
    EXPECT_TRUE (trusted.wasOk()) << trusted.getErrorMessage();
}
} // namespace vmtest
