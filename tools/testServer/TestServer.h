// Loopback HTTP file server with per-path fault injection, used by the installer's
// tests and by the demo server to reproduce flaky download conditions on demand.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmarine
{

struct FaultRule
{
    enum class Kind { none, refuse, status, cutAfter, noContentLength, delay, stall };

    Kind kind = Kind::none;
    int status = 500;                 // Kind::status: answer with this HTTP status and a small HTML error page body
    long long cutAfterBytes = 0;      // Kind::cutAfter: announce the full Content-Length, send this many body bytes, then close the connection
                                      // Kind::stall: send headers and this many body bytes, then send nothing more for stallMs (or until the server stops), then close
    int delayMs = 0;                  // Kind::delay: wait this long before answering normally
    int stallMs = 60000;              // Kind::stall
    int failFirst = -1;               // apply the fault only to the first failFirst requests of this path (counted from setRule); -1 = every request
};

struct RequestRecord
{
    std::string path;     // decoded, e.g. "/files/software/Wq7Hd4Lm/instruments/Violine Ä.zip"
    std::string method;
};

class TestServer
{
public:
    explicit TestServer (std::string rootFolder);
    ~TestServer();

    TestServer (const TestServer&) = delete;
    TestServer& operator= (const TestServer&) = delete;

    // Binds 127.0.0.1 only; port 0 picks a free port. Returns false when the port
    // can't be bound, and only returns true once connections are being accepted.
    bool start (int port = 0);

    // Closes the listening socket and every open connection, waking any stalled or
    // delayed answers, so that connecting afterwards is refused until start() again.
    void stop();

    bool isRunning() const;
    int port() const;
    std::string baseUrl() const;

    void setRule (const std::string& path, FaultRule rule);
    void removeRule (const std::string& path);
    void clearRules();

    std::vector<RequestRecord> requests() const;
    int requestCount (const std::string& path) const;
    void clearRequests();

    void setRootFolder (std::string newRootFolder);
    std::string getRootFolder() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace velmarine
