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
    enum class Kind
    {
        none,
        refuse,
        status,
        cutAfter,
        noContentLength,
        delay,
        stall,
        bodiless,
        redirect,
        unaskedPartial,
        chunkedCut,
        endless,
        noValidator,
        rangeIgnoringIfRange,
        encoded,
        slowBody,
        flipByte,
        cutThenFlipRest
    };

    Kind kind = Kind::none;
    int status = 500;                   // Kind::status: answer with this HTTP status and a small HTML error page body
                                        // Kind::bodiless: answer with this status (e.g. 304, or 302 with no location) and no body at all
                                        // Kind::redirect: answer with this 3xx status, the location below and a small HTML body
    long long cutAfterBytes = 0;        // Kind::cutAfter: announce the full Content-Length, send this many body bytes, then close the connection
                                        // Kind::stall: send headers and this many body bytes, then send nothing more for stallMs (or until the server stops), then close
                                        // Kind::unaskedPartial: answer a plain GET with 206 and a matching Content-Range over the first this many
                                        //     bytes; 0 (or the file size or more) sends the whole file that way (an empty file gets a plain 200)
                                        // Kind::chunkedCut: send the file chunked (no length), stop after this many body bytes (whole chunks)
                                        //     and close without the final zero-size chunk; at the file size or more every byte arrives, but not the end
    std::string location;               // Kind::redirect: the Location header, sent as given (another scheme, another path of this server...)
                                        // Kind::bodiless: sent as Location when not empty
    long long endlessBytes = 4LL << 30; // Kind::endless: a chunked body repeating the file's bytes until the client hangs up, the server
                                        //     stops or this many bytes went out, then a close without the final chunk
    int delayMs = 0;                    // Kind::delay: wait this long before answering normally
    int stallMs = 60000;                // Kind::stall
    // Every file is sent with a strong ETag, and a Range is honoured (206) when its If-Range names
    // that ETag; otherwise the whole file comes. Kind::noValidator: no ETag, and ranges are ignored;
    // with cutAfterBytes above 0 the body is also cut there, as with Kind::cutAfter.
    // Kind::rangeIgnoringIfRange: a Range is honoured whatever its If-Range says, over the file as it is now (a
    // changed file sends its new rest, with its new total); the ETag sent is the one below.
    std::string etag; // Kind::rangeIgnoringIfRange: empty sends the file's own ETag, "-" none, anything else is sent as given
    // Kind::encoded: the body is the file of the same path with ".gz" appended, sent with "Content-Encoding: gzip".
    // Kind::slowBody: the headers (with the file's length) at once, then bytesPerSecond body bytes a second.
    int bytesPerSecond = 4;
    // Kind::flipByte: the whole file as usual, but with the byte at offset cutAfterBytes changed (its lowest bit flipped).
    // Kind::cutThenFlipRest: a request without a Range is cut after cutAfterBytes, as with Kind::cutAfter; a Range request
    //     honoured as usual gets its rest with the file's last byte flipped: only the resumed transfer's answer is damaged.
    std::string retryAfter; // Kind::status: sent as the Retry-After header when not empty
    int failFirst = -1;     // apply the fault only to the first failFirst requests of this path (counted from setRule); -1 = every request
};

struct RequestRecord
{
    std::string path; // decoded, e.g. "/files/software/Wq7Hd4Lm/instruments/Violine Ä.zip"
    std::string method;
    std::string range;          // the Range header, if any
    std::string ifRange;        // the If-Range header, if any
    std::string acceptEncoding; // the Accept-Encoding header, if any
    int clientPort = 0;         // the client's end of the connection: requests on one connection share it
    long long atMs = 0;         // when the request arrived, in milliseconds of a steady clock: pauses between requests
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
    /** The most requests that were in flight at once (from the request's first byte to the answer's
        last) since the start or the last clearRequests. */
    int mostRequestsInFlight() const;
    /** The requests in flight now. */
    int requestsInFlight() const;
    /** The answers waiting now in the middle of their body, their headers sent: in a stall (Kind::stall), or
        between a slow body's pieces (Kind::slowBody, whose first piece waits too). */
    int answersHeldBack() const;

    void setRootFolder (std::string newRootFolder);
    std::string getRootFolder() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace velmarine
