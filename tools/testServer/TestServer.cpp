// TestServer: cpp-httplib based loopback file server that can refuse, truncate, stall, delay,
// fail or answer oddly on individual paths so download code can be tested against bad networks.
#include "TestServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace velmarine
{

namespace
{
// Size of the buffer in each OpenFile, and so the upper bound for one pread and one sink write.
// serveChunked builds a whole framed chunk in the same buffer, so this must stay larger than
// chunkedPieceSize plus its framing.
constexpr size_t chunkSize = 1024 * 1024;
constexpr size_t chunkedPieceSize = 64 * 1024; // body bytes per chunk of a chunked answer
constexpr size_t workerThreads = 32;           // stalled transfers each hold a worker, so leave plenty spare
// Limits each single wait for input, not the whole request: a client that sends a few bytes within
// every interval is still served.
constexpr int readTimeoutMs = 5000;
constexpr int writeTimeoutMs = 5000;
// How long a connection may sit idle between requests. start() divides it by 1000 for the
// Keep-Alive header, so keep it a whole number of seconds.
constexpr int keepAliveTimeoutMs = 5000;
constexpr int maxRequestsPerConnection = 1000;
constexpr int maxSignalRetries = 100; // EINTR storms must not spin forever
// Counted in sleeps of 1 ms, so the real wait can be somewhat longer than this.
constexpr int startupWaitMs = 5000;

// One accepted socket. Only its own worker thread touches the flags; stop() only
// ever calls shutdown() on the descriptor, which is safe from any thread.
struct Connection
{
    int socket = -1;
    bool aborted = false;            // write nothing more, then drop the connection
    bool closeAfterResponse = false; // body length is given by the close, so it must happen
};

// Handlers and content providers run synchronously on the worker thread that owns
// the connection, which is how a handler finds the socket it must misbehave on.
thread_local Connection* currentConnection = nullptr;

// Only raises a flag and leaves the socket alone: from then on ConnectionStream::write() returns
// -1, and the connection loop ends and closes. Bytes already sent stay sent, so a call from a
// handler gives an empty reply and a call from a content provider gives a truncated body. On a
// thread that is not serving a connection it does nothing.
void abortCurrentConnection()
{
    if (currentConnection != nullptr)
        currentConnection->aborted = true;
}

// Unlike an abort, this still lets the current answer go out; only the next turn of the connection
// loop is prevented.
void closeCurrentConnectionAfterResponse()
{
    if (currentConnection != nullptr)
        currentConnection->closeAfterResponse = true;
}

// True means poll reported something, which includes a hang-up or an error; the recv or send that
// follows then finds out which. Each retry after EINTR starts the full timeout again.
bool waitForSocket (int socket, short events, int timeoutMs)
{
    for (int attempt = 0; attempt < maxSignalRetries; ++attempt)
    {
        pollfd pfd {};
        pfd.fd = socket;
        pfd.events = events;

        auto result = ::poll (&pfd, 1, timeoutMs);

        if (result > 0)
            return true;

        if (result == 0 || errno != EINTR)
            return false;
    }

    return false;
}

// For any other address family ip becomes empty and port keeps the caller's value.
void describeAddress (const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};

    if (address.ss_family == AF_INET)
    {
        auto& v4 = reinterpret_cast<const sockaddr_in&> (address);
        ::inet_ntop (AF_INET, &v4.sin_addr, text, sizeof (text));
        // The port is stored in network byte order: the bytes 1F 90 become 8080 on any host.
        port = ntohs (v4.sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
        auto& v6 = reinterpret_cast<const sockaddr_in6&> (address);
        ::inet_ntop (AF_INET6, &v6.sin6_addr, text, sizeof (text));
        port = ntohs (v6.sin6_port);
    }

    ip = text;
}

// Our own stream replaces httplib's socket stream so that a request can be dropped
// before a single byte of the answer reaches the wire, and so writes use
// MSG_NOSIGNAL: the Debian build sends with flags 0, and a client hanging up on a
// cut or stalled transfer would otherwise kill the test process with SIGPIPE.
class ConnectionStream : public httplib::Stream
{
public:
    // Holds only a reference, so the Connection must outlive the stream; process_and_close_socket
    // declares it first for that reason.
    explicit ConnectionStream (Connection& c) : connection (c) {}

    using httplib::Stream::write;

    // Bytes of a further request may already have been read along with the previous one. poll
    // cannot see those, so callers must ask this before they wait on the socket.
    bool hasBufferedInput() const { return bufferStart < bufferEnd; }

    bool is_readable() const override
    {
        return hasBufferedInput() || waitForSocket (connection.socket, POLLIN, readTimeoutMs);
    }

    // An aborted connection reports itself as not writable, which matches what write() would
    // answer.
    bool is_writable() const override
    {
        return ! connection.aborted && waitForSocket (connection.socket, POLLOUT, writeTimeoutMs);
    }

    // Serves small reads from a 4096 byte buffer to save system calls. It may return fewer bytes
    // than asked: with 300 bytes buffered, a read of 1000 gets 300 and the next call goes to the
    // socket.
    ssize_t read (char* ptr, size_t size) override
    {
        if (! hasBufferedInput())
        {
            if (! waitForSocket (connection.socket, POLLIN, readTimeoutMs))
                return -1;

            // The buffer is empty at this point, so reading straight into the caller's memory
            // cannot overtake older bytes.
            if (size >= sizeof (buffer))
                return receive (ptr, size);

            auto received = receive (buffer, sizeof (buffer));

            // 0 means the peer closed and -1 an error or too many interruptions. The indices stay
            // as they are, so the buffer still counts as empty.
            if (received <= 0)
                return received;

            bufferStart = 0;
            bufferEnd = static_cast<size_t> (received);
        }

        auto count = std::min (size, bufferEnd - bufferStart);
        std::copy (buffer + bufferStart, buffer + bufferStart + count, ptr);
        bufferStart += count;
        return static_cast<ssize_t> (count);
    }

    // send may accept less than size; the count is passed back and the caller has to go on from
    // there. The abort flag is tested first, so nothing leaves after abortCurrentConnection().
    ssize_t write (const char* ptr, size_t size) override
    {
        if (connection.aborted || ! waitForSocket (connection.socket, POLLOUT, writeTimeoutMs))
            return -1;

        for (int attempt = 0; attempt < maxSignalRetries; ++attempt)
        {
            auto sent = ::send (connection.socket, ptr, size, MSG_NOSIGNAL);

            // errno only means something after a negative result, hence the order of the two
            // tests.
            if (sent >= 0 || errno != EINTR)
                return sent;
        }

        return -1;
    }

    // If the peer has already gone, getpeername fails and both outputs keep the caller's values.
    void get_remote_ip_and_port (std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof (address);

        if (::getpeername (connection.socket, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            describeAddress (address, ip, port);
    }

    void get_local_ip_and_port (std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof (address);

        if (::getsockname (connection.socket, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            describeAddress (address, ip, port);
    }

    socket_t socket() const override { return connection.socket; }

private:
    // Does not wait with a timeout of its own, so read() polls before calling it.
    ssize_t receive (char* ptr, size_t size)
    {
        for (int attempt = 0; attempt < maxSignalRetries; ++attempt)
        {
            auto received = ::recv (connection.socket, ptr, size, 0);

            if (received >= 0 || errno != EINTR)
                return received;
        }

        return -1;
    }

    Connection& connection;
    // Left uninitialised: only the bytes from bufferStart up to bufferEnd are valid, and equal
    // indices mean empty.
    char buffer[4096];
    size_t bufferStart = 0, bufferEnd = 0;
};

// Owns one descriptor plus the transfer state of one response. The content providers hold it
// through a shared_ptr, which keeps the file open after serveFile has returned and closes it when
// the last provider copy is destroyed.
struct OpenFile
{
    explicit OpenFile (int d) : descriptor (d) {}
    ~OpenFile() { ::close (descriptor); }

    // A copy would close the same descriptor a second time, possibly after it had been reused for
    // something else.
    OpenFile (const OpenFile&) = delete;
    OpenFile& operator= (const OpenFile&) = delete;

    int descriptor;
    std::vector<char> buffer = std::vector<char> (chunkSize);
    long long bytesSent = 0; // counted per response so cuts also apply to range requests
};

// pread takes its offset explicitly and does not move the file position. The result can be shorter
// than size, and is 0 at the end of the file, so callers must use the returned count.
ssize_t readAt (int descriptor, char* destination, size_t size, size_t offset)
{
    for (int attempt = 0; attempt < maxSignalRetries; ++attempt)
    {
        auto result = ::pread (descriptor, destination, size, static_cast<off_t> (offset));

        if (result >= 0 || errno != EINTR)
            return result;
    }

    return -1;
}

// Only feeds the title and heading of the error page. A status not listed, such as 418, gives "418
// Error".
const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 416: return "Range Not Satisfiable";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Error";
    }
}

// Replaces status and body but leaves headers that were set before. The redirect fault uses it
// too, so a redirect carries a small HTML page.
void setErrorPage (httplib::Response& res, int status)
{
    auto title = std::to_string (status) + " " + reasonPhrase (status);
    res.status = status;
    res.set_content ("<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>"
                                                                      "<body><h1>"
                         + title + "</h1></body></html>\n",
                     "text/html; charset=utf-8");
}

// Judges by the text after the last dot, ignoring case: "/LIST.JSON" gives "json". A path without
// a dot gives an empty extension and falls through to the binary type.
std::string contentTypeFor (const std::string& path)
{
    auto dot = path.find_last_of ('.');
    auto extension = dot == std::string::npos ? std::string() : path.substr (dot + 1);
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (char c)
                    {
                        // Lowers ASCII letters by hand, so the result does not depend on the
                        // locale and negative char values are no problem.
                        return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
                    });

    if (extension == "json") return "application/json";
    if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
    if (extension == "txt") return "text/plain; charset=utf-8";
    if (extension == "xml") return "application/xml";
    if (extension == "zip") return "application/zip";
    return "application/octet-stream";
}

// Compares whole components, so "/a/../b" is caught while "/a..b" passes.
bool hasParentComponent (const std::string& path)
{
    size_t start = 0;

    // With <= the empty component after a trailing slash is visited too. The last component sets
    // start to size + 1, which ends the loop.
    while (start <= path.size())
    {
        auto end = path.find ('/', start);

        if (end == std::string::npos)
            end = path.size();

        if (path.compare (start, end - start, "..") == 0)
            return true;

        start = end + 1;
    }

    return false;
}

// The count belongs to the rule as stored: setRule() writes a new entry with 0, so a replaced rule
// starts over.
struct StoredRule
{
    FaultRule rule;
    int matchingRequests = 0;
};
} // namespace

//==============================================================================
class HttpServer;

struct TestServer::Impl
{
    explicit Impl (std::string root) : rootFolder (std::move (root)) {}

    // Returns false once stopping, so a connection accepted during stop() is dropped
    // instead of outliving the server.
    bool registerSocket (int socket)
    {
        // stop() sets the flag and shuts down the listed sockets under this same lock. A new
        // socket is therefore either refused here or already in the set when stop() walks it.
        std::lock_guard<std::mutex> lock (mutex);

        if (stopping)
            return false;

        openSockets.insert (socket);
        return true;
    }

    void unregisterSocket (int socket)
    {
        std::lock_guard<std::mutex> lock (mutex);
        openSockets.erase (socket);
    }

    bool isStopping() const { return stopping; }

    // A request is in flight from its first byte until its answer's last byte went out.
    void requestBegins()
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The increment comes first, so the new request is part of the peak: with 3 running and a
        // peak of 3, both become 4.
        mostInFlight = std::max (mostInFlight, ++inFlight);
    }

    void requestEnds()
    {
        std::lock_guard<std::mutex> lock (mutex);
        --inFlight;
    }

    // An answer that waits in the middle (a stall, or between a slow body's pieces), its headers sent: returns
    // false when the wait was cut short by stop().
    bool holdBack (int milliseconds)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++heldBack;
        }
        const bool waited = waitUnlessStopping (milliseconds);
        std::lock_guard<std::mutex> lock (mutex);
        --heldBack;
        return waited;
    }

    // Returns false when the wait was cut short by stop().
    bool waitUnlessStopping (int milliseconds)
    {
        // The lock is released during the wait, so other requests carry on. wait_for returns the
        // value of its predicate, which is true when stopping, hence the negation. If the server
        // is already stopping this returns false at once, and a negative time counts as 0.
        std::unique_lock<std::mutex> lock (mutex);
        return ! stopCondition.wait_for (lock, std::chrono::milliseconds (std::max (0, milliseconds)),
                                         [this]
                                         {
                                             return stopping.load();
                                         });
    }

    // Looks up the exact path and counts the request. It returns a copy, so the handler can use
    // the rule without the lock while setRule() or clearRules() changes the map.
    FaultRule takeFault (const std::string& path)
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto found = rules.find (path);

        if (found == rules.end())
            return {};

        auto& stored = found->second;
        ++stored.matchingRequests;

        // A negative failFirst applies the rule for good. With failFirst 2, requests 1 and 2 get
        // the fault and request 3 gets a default rule; with 0 even the first one does.
        if (stored.rule.failFirst >= 0 && stored.matchingRequests > stored.rule.failFirst)
            return {};

        return stored.rule;
    }

    void record (const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock (mutex);
        records.push_back ({ req.path, req.method, req.get_header_value ("Range"), req.get_header_value ("If-Range"),
                             req.get_header_value ("Accept-Encoding"), req.remote_port,
                             (long long) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
                                 .count() });
    }

    void handleGet (const httplib::Request& req, httplib::Response& res)
    {
        auto fault = takeFault (req.path);

        switch (fault.kind)
        {
            case FaultRule::Kind::refuse:
                abortCurrentConnection();
                return;

            case FaultRule::Kind::status:
                setErrorPage (res, fault.status);
                if (! fault.retryAfter.empty())
                    res.set_header ("Retry-After", fault.retryAfter);
                return;

            case FaultRule::Kind::delay:
                if (! waitUnlessStopping (fault.delayMs))
                {
                    abortCurrentConnection();
                    return;
                }
                break;

            case FaultRule::Kind::bodiless:
                res.status = fault.status;

                if (! fault.location.empty())
                    res.set_header ("Location", fault.location);

                // httplib announces the empty body itself ("Content-Length: 0", for a 304 too); without it a
                // client would wait for the close of a kept-alive connection.
                return;

            case FaultRule::Kind::redirect:
                setErrorPage (res, fault.status);
                res.set_header ("Location", fault.location);
                return;

            case FaultRule::Kind::none:
            case FaultRule::Kind::cutAfter:
            case FaultRule::Kind::noContentLength:
            case FaultRule::Kind::stall:
            case FaultRule::Kind::unaskedPartial:
            case FaultRule::Kind::chunkedCut:
            case FaultRule::Kind::endless:
            case FaultRule::Kind::noValidator:
            case FaultRule::Kind::rangeIgnoringIfRange:
            case FaultRule::Kind::encoded:
            case FaultRule::Kind::slowBody:
            case FaultRule::Kind::flipByte:
            case FaultRule::Kind::cutThenFlipRest:
                break;
        }

        serveFile (req, res, fault);
    }

    void serveFile (const httplib::Request& req, httplib::Response& res, const FaultRule& fault)
    {
        const auto& path = req.path;

        if (path.empty() || path.front() != '/')
            return setErrorPage (res, 400);

        if (hasParentComponent (path) || path.find ('\0') != std::string::npos)
            return setErrorPage (res, 403);

        std::string fullPath;

        {
            std::lock_guard<std::mutex> lock (mutex);
            fullPath = rootFolder;
        }

        while (fullPath.size() > 1 && fullPath.back() == '/')
            fullPath.pop_back();

        fullPath += path;

        if (fault.kind == FaultRule::Kind::encoded)
            fullPath += ".gz";

        auto descriptor = ::open (fullPath.c_str(), O_RDONLY | O_CLOEXEC);

        if (descriptor < 0)
            return setErrorPage (res, 404);

        auto file = std::make_shared<OpenFile> (descriptor);
        struct stat info
        {
        };

        if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
            return setErrorPage (res, 404);

        auto fileSize = static_cast<size_t> (info.st_size);
        auto contentType = contentTypeFor (path);
        if (fault.kind == FaultRule::Kind::encoded)
            res.set_header ("Content-Encoding", "gzip");

        // A strong validator that changes with the file; a range only for the file it names.
        const auto etag = "\"" + std::to_string (info.st_size) + "-" + std::to_string (info.st_mtim.tv_sec) + "."
                          + std::to_string (info.st_mtim.tv_nsec) + "\"";
        const bool ownValidator = fault.kind != FaultRule::Kind::rangeIgnoringIfRange || fault.etag.empty();
        if (fault.kind != FaultRule::Kind::noValidator && ownValidator)
            res.set_header ("ETag", etag);
        else if (! ownValidator && fault.etag != "-")
            res.set_header ("ETag", fault.etag);
        const bool rangeHonoured = fault.kind == FaultRule::Kind::rangeIgnoringIfRange || req.get_header_value ("If-Range") == etag;
        if (! req.ranges.empty()
            && (fault.kind == FaultRule::Kind::noValidator || fault.kind == FaultRule::Kind::unaskedPartial || ! rangeHonoured))
            const_cast<httplib::Request&> (req).ranges.clear(); // the handler's request is the server's own, only typed const

        if (fault.kind == FaultRule::Kind::chunkedCut || fault.kind == FaultRule::Kind::endless)
            return serveChunked (res, file, fileSize, contentType, fault);

        if (fault.kind == FaultRule::Kind::noContentLength)
        {
            // Without a length the body ends with the connection, so it must not be kept alive.
            closeCurrentConnectionAfterResponse();
            res.set_header ("Connection", "close");

            res.set_content_provider (contentType,
                                      [file, fileSize] (size_t offset, httplib::DataSink& sink)
                                      {
                                          if (offset >= fileSize)
                                          {
                                              sink.done();
                                              return true;
                                          }

                                          auto wanted = std::min (chunkSize, fileSize - offset);
                                          auto got = readAt (file->descriptor, file->buffer.data(), wanted, offset);

                                          if (got <= 0)
                                          {
                                              abortCurrentConnection();
                                              return false;
                                          }

                                          return sink.write (file->buffer.data(), static_cast<size_t> (got));
                                      });
            return;
        }

        // httplib sends a provider of length 0 with no Content-Length at all, leaving the client to
        // wait for the end of a kept-alive connection: an empty file gets its "Content-Length: 0".
        if (fileSize == 0)
        {
            res.set_header ("Content-Type", contentType);
            res.set_header ("Content-Length", "0");
            return;
        }

        const bool rangeAnswer = ! req.ranges.empty();
        const bool limited = fault.kind == FaultRule::Kind::cutAfter || fault.kind == FaultRule::Kind::stall
                             || (fault.kind == FaultRule::Kind::noValidator && fault.cutAfterBytes > 0)
                             || (fault.kind == FaultRule::Kind::cutThenFlipRest && ! rangeAnswer);
        long long flipAt = -1;
        if (fault.kind == FaultRule::Kind::flipByte)
            flipAt = std::max (0LL, fault.cutAfterBytes);
        else if (fault.kind == FaultRule::Kind::cutThenFlipRest && rangeAnswer)
            flipAt = static_cast<long long> (fileSize) - 1;
        auto bodySize = fileSize;

        if (fault.kind == FaultRule::Kind::unaskedPartial)
        {
            if (fault.cutAfterBytes > 0 && static_cast<size_t> (fault.cutAfterBytes) < fileSize)
                bodySize = static_cast<size_t> (fault.cutAfterBytes);

            // httplib leaves a status set by the handler alone when the request named no range.
            res.status = 206;
            res.set_header ("Content-Range", "bytes 0-" + std::to_string (bodySize - 1) + "/" + std::to_string (fileSize));
        }

        res.set_content_provider (bodySize, contentType,
                                  [this, file, fault, limited, flipAt] (size_t offset, size_t length, httplib::DataSink& sink)
                                  {
                                      auto wanted = std::min (chunkSize, length);

                                      if (fault.kind == FaultRule::Kind::slowBody)
                                      {
                                          if (! holdBack (1000))
                                          {
                                              abortCurrentConnection();
                                              return false;
                                          }
                                          wanted = std::min (wanted, static_cast<size_t> (std::max (1, fault.bytesPerSecond)));
                                      }

                                      if (limited)
                                      {
                                          auto allowed = fault.cutAfterBytes - file->bytesSent;

                                          if (allowed <= 0)
                                          {
                                              if (fault.kind == FaultRule::Kind::stall)
                                                  holdBack (fault.stallMs);

                                              abortCurrentConnection();
                                              return false;
                                          }

                                          wanted = std::min (wanted, static_cast<size_t> (allowed));
                                      }

                                      auto got = readAt (file->descriptor, file->buffer.data(), wanted, offset);

                                      // A file that shrank underneath us can't honour the announced length.
                                      if (got <= 0)
                                      {
                                          abortCurrentConnection();
                                          return false;
                                      }

                                      if (flipAt >= 0 && static_cast<size_t> (flipAt) >= offset
                                          && static_cast<size_t> (flipAt) < offset + static_cast<size_t> (got))
                                          file->buffer[static_cast<size_t> (flipAt) - offset] ^= 1;

                                      if (! sink.write (file->buffer.data(), static_cast<size_t> (got)))
                                          return false;

                                      file->bytesSent += got;
                                      return true;
                                  });
    }

    // The chunk framing is written here, not left to httplib's chunked provider, so that what reaches the
    // client (these chunks, and above all no final one) never depends on the library's choices, such as compression.
    void serveChunked (httplib::Response& res, std::shared_ptr<OpenFile> file, size_t fileSize, const std::string& contentType,
                       const FaultRule& fault)
    {
        const bool endless = fault.kind == FaultRule::Kind::endless;
        // With cutAfterBytes 100000 and a larger file, the chunks carry 65536 and 34464 bytes. A
        // limit beyond the file size sends the whole file, yet the answer still counts as
        // incomplete because the final chunk is absent. A negative limit counts as 0.
        const auto limit = endless ? std::max (0LL, fault.endlessBytes)
                                   : std::min (std::max (0LL, fault.cutAfterBytes), static_cast<long long> (fileSize));

        // The body never ends properly, so neither may the connection outlive it.
        closeCurrentConnectionAfterResponse();
        res.set_header ("Connection", "close");
        res.set_header ("Transfer-Encoding", "chunked");

        // The offset from httplib is ignored because it also counts the framing; bytesSent counts
        // body bytes only.
        res.set_content_provider (contentType,
                                  [this, file, fileSize, limit] (size_t, httplib::DataSink& sink)
                                  {
                                      auto allowed = limit - file->bytesSent;

                                      // The stop check keeps a very long endless body from holding
                                      // up shutdown.
                                      if (allowed <= 0 || isStopping())
                                      {
                                          abortCurrentConnection();
                                          return false;
                                      }

                                      // A full piece has the header "10000" plus CRLF, 7 bytes,
                                      // then 65536 bytes of body and 2 of CRLF: 65545 in total,
                                      // well within the buffer.
                                      auto wanted = std::min (chunkedPieceSize, static_cast<size_t> (allowed));
                                      auto header = toHex (wanted) + "\r\n";
                                      auto& buffer = file->buffer;
                                      std::copy (header.begin(), header.end(), buffer.begin());
                                      auto* body = buffer.data() + header.size();

                                      // The chunk header already promises the size, so the piece
                                      // is filled completely before any of it is written.
                                      if (! fillRepeating (*file, fileSize, body, wanted))
                                      {
                                          abortCurrentConnection();
                                          return false;
                                      }

                                      body[wanted] = '\r';
                                      body[wanted + 1] = '\n';

                                      if (! sink.write (buffer.data(), header.size() + wanted + 2))
                                          return false;

                                      // Advanced only after a successful write; fillRepeating
                                      // derives its file position from this count.
                                      file->bytesSent += static_cast<long long> (wanted);
                                      return true;
                                  });
    }

    // The file's bytes from where the body has got to, starting over at its end: an endless body that
    // looks like the real file for as long as a client cares to read. An empty file repeats blanks.
    static bool fillRepeating (OpenFile& file, size_t fileSize, char* destination, size_t size)
    {
        // Also keeps the modulo below from dividing by zero.
        if (fileSize == 0)
        {
            std::fill (destination, destination + size, ' ');
            return true;
        }

        // For a file of 10 bytes with 25 already sent, reading resumes at 5. A request for 8 bytes
        // then takes bytes 5 to 9 and, after wrapping to 0, the first 3.
        auto position = static_cast<size_t> (file.bytesSent % static_cast<long long> (fileSize));

        while (size > 0)
        {
            auto got = readAt (file.descriptor, destination, std::min (size, fileSize - position), position);

            // A file that has become shorter gives 0 here, and going on would loop without
            // progress.
            if (got <= 0)
                return false;

            destination += got;
            size -= static_cast<size_t> (got);
            position = (position + static_cast<size_t> (got)) % fileSize;
        }

        return true;
    }

    // Chunk sizes are written as bare hex without a prefix. 300 yields c, 2 and 1, each put in
    // front, so "12c"; the do loop makes 0 come out as "0".
    static std::string toHex (size_t value)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;

        do
        {
            text.insert (text.begin(), digits[value % 16]);
            value /= 16;
        } while (value != 0);

        return text;
    }

    mutable std::mutex mutex;
    std::condition_variable stopCondition;
    std::atomic<bool> stopping { false };
    std::string rootFolder;
    std::map<std::string, StoredRule> rules;
    std::vector<RequestRecord> records;
    int inFlight = 0, mostInFlight = 0, heldBack = 0;
    // Descriptors are only listed here for stop(); the worker that registered one closes it.
    std::set<int> openSockets;

    std::mutex lifecycleMutex; // keeps start() and stop() from interleaving
    // Not null exactly between a successful start() and the end of stop(), which is how both
    // recognise a running server.
    std::unique_ptr<HttpServer> server;
    std::thread listenThread;
    // 0 while stopped. Atomic, so port() and isRunning() need not wait for a start() or stop() in
    // progress.
    std::atomic<int> boundPort { 0 };
};

//==============================================================================
// httplib offers no per-request hook that can see the socket, so the connection loop is
// taken over here; the listener still calls this through its virtual dispatch.
class HttpServer : public httplib::Server
{
public:
    explicit HttpServer (TestServer::Impl& o) : owner (o) {}

private:
    // Serves one connection from accept to close on a pool thread, with one turn of the loop per
    // request. It owns the descriptor and closes it on every way out.
    bool process_and_close_socket (socket_t sock) override
    {
        if (! owner.registerSocket (sock))
        {
            ::shutdown (sock, SHUT_RDWR);
            ::close (sock);
            return false;
        }

        Connection connection;
        connection.socket = sock;
        ConnectionStream stream (connection);

        auto* previousConnection = currentConnection;
        currentConnection = &connection;
        bool ok = true;

        for (int handled = 0; handled < maxRequestsPerConnection; ++handled)
        {
            // Acts on what the previous request left behind: an abort or a body that ends with the
            // connection must not be followed by another answer.
            if (owner.isStopping() || connection.aborted || connection.closeAfterResponse)
                break;

            // Buffered input is asked first, since a request already read from the socket would
            // otherwise sit out the timeout.
            if (! stream.hasBufferedInput() && ! waitForSocket (sock, POLLIN, keepAliveTimeoutMs))
                break;

            // stop() shuts the socket down, which makes the wait above succeed without a new
            // request, so the flag is checked again.
            if (owner.isStopping())
                break;

            bool connectionClosed = false;
            // Comes after the wait, so an idle kept-alive connection does not count as a request
            // in flight.
            owner.requestBegins();
            // The second argument is true only on the last permitted turn, telling httplib to
            // announce the close to the client.
            ok = process_request (stream, handled + 1 == maxRequestsPerConnection, connectionClosed, nullptr);
            owner.requestEnds();

            if (! ok || connectionClosed)
                break;
        }

        // The pointer refers to a local variable and the pool reuses this thread, so it must not
        // be left set.
        currentConnection = previousConnection;

        // Unregister before closing so stop() can never shut down a recycled descriptor.
        owner.unregisterSocket (sock);
        ::shutdown (sock, SHUT_RDWR);
        ::close (sock);
        return ok;
    }

    TestServer::Impl& owner;
};

//==============================================================================
TestServer::TestServer (std::string rootFolder)
    : impl (std::make_unique<Impl> (std::move (rootFolder)))
{
}

// The workers use Impl and the listener thread has to be joined, so both must be finished before
// the members are destroyed.
TestServer::~TestServer()
{
    stop();
}

// Port 0 asks for any free port. On a running server, 0 or the current port succeeds without
// change and any other port fails.
bool TestServer::start (int port)
{
    std::lock_guard<std::mutex> lifecycle (impl->lifecycleMutex);

    if (impl->server != nullptr)
    {
        if (port == 0 || port == impl->boundPort)
            return true;

        return false;
    }

    {
        std::lock_guard<std::mutex> lock (impl->mutex);
        // Lets the server start again after stop(); registerSocket would otherwise refuse every
        // connection. Rules and records survive a restart.
        impl->stopping = false;
    }

    // Stays local until binding has succeeded, so a failed start leaves impl->server null and can
    // be tried again.
    auto server = std::make_unique<HttpServer> (*impl);
    auto* owner = impl.get();

    // httplib takes ownership of the returned pool.
    server->new_task_queue = []
    {
        return new httplib::ThreadPool (workerThreads);
    };

    // Only used for the Keep-Alive header, which should describe our own connection loop.
    server->set_keep_alive_max_count (maxRequestsPerConnection);
    server->set_keep_alive_timeout (keepAliveTimeoutMs / 1000);

    // httplib's default is SO_REUSEPORT, which would let a second server share the port
    // silently; plain SO_REUSEADDR still allows rebinding over TIME_WAIT after stop(). Each answer
    // goes out at once, as nginx sends it: without TCP_NODELAY (inherited by the accepted sockets) a
    // kept-alive connection waits for the client's delayed acknowledgement between headers and body.
    server->set_socket_options ([] (socket_t sock)
                                {
                                    int yes = 1;
                                    ::setsockopt (sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
                                    ::setsockopt (sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
                                });

    // Runs before routing, so refused requests and those without a matching handler are recorded
    // as well. Unhandled lets httplib carry on as usual.
    server->set_pre_routing_handler ([owner] (const httplib::Request& req, httplib::Response&)
                                     {
                                         owner->record (req);
                                         return httplib::Server::HandlerResponse::Unhandled;
                                     });

    // Matches every path; a plain dot would not match line breaks.
    server->Get (R"([\s\S]*)", [owner] (const httplib::Request& req, httplib::Response& res)
                 {
                     owner->handleGet (req, res);
                 });

    // Stays -1 for a port outside 0 to 65535 or one that cannot be bound, and start() then fails
    // before any thread exists.
    int bound = -1;

    if (port == 0)
        bound = server->bind_to_any_port ("127.0.0.1");
    else if (port > 0 && port < 65536 && server->bind_to_port ("127.0.0.1", port))
        bound = port;

    if (bound <= 0)
        return false;

    // The object stays where it is when the unique_ptr is moved below, so the thread can keep
    // using this pointer. stop() joins the thread before it destroys the server.
    auto* rawServer = server.get();
    impl->listenThread = std::thread ([rawServer]
                                      {
                                          rawServer->listen_after_bind();
                                      });

    // The socket already queues connections after bind, but httplib's stop() is a no-op
    // until its accept loop has flagged itself running, so wait for that.
    for (int waited = 0; waited < startupWaitMs && ! rawServer->is_running(); ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    impl->server = std::move (server);
    impl->boundPort = bound;
    return true;
}

// The order matters: set the flag and shut down sockets, wake waiting faults, stop the listener,
// join, and only then destroy the server. Without a running server it does nothing, so repeated
// calls are fine.
void TestServer::stop()
{
    std::lock_guard<std::mutex> lifecycle (impl->lifecycleMutex);

    if (impl->server == nullptr)
        return;

    {
        std::lock_guard<std::mutex> lock (impl->mutex);
        impl->stopping = true;

        // Wakes workers blocked in poll/recv/send; the workers themselves close the descriptors.
        for (auto socket : impl->openSockets)
            ::shutdown (socket, SHUT_RDWR);
    }

    // Ends delay, stall and slowBody waits early; otherwise the join below would last as long as
    // the longest of them.
    impl->stopCondition.notify_all();
    impl->server->stop();

    if (impl->listenThread.joinable())
        impl->listenThread.join();

    impl->server.reset();
    impl->boundPort = 0;
}

bool TestServer::isRunning() const
{
    return impl->boundPort != 0;
}

int TestServer::port() const
{
    return impl->boundPort;
}

// Only useful after start(), since the port is 0 while the server is stopped.
std::string TestServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (port());
}

// Replaces an earlier rule for the path and restarts its count. Answers already under way keep the
// copy they took.
void TestServer::setRule (const std::string& path, FaultRule rule)
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    impl->rules[path] = StoredRule { rule, 0 };
}

void TestServer::removeRule (const std::string& path)
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    impl->rules.erase (path);
}

void TestServer::clearRules()
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    impl->rules.clear();
}

// Returns a copy, so the caller can go through it while requests keep arriving.
std::vector<RequestRecord> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->records;
}

// Counts every recorded method, and the path must match exactly.
int TestServer::requestCount (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return static_cast<int> (std::count_if (impl->records.begin(), impl->records.end(),
                                            [&path] (const RequestRecord& r)
                                            {
                                                return r.path == path;
                                            }));
}

// Requests still running stay part of the new peak: with 2 in flight it restarts at 2, not 0.
void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    impl->records.clear();
    impl->mostInFlight = impl->inFlight;
}

// Applies from the next file lookup on; transfers in progress keep the file they have open.
void TestServer::setRootFolder (std::string newRootFolder)
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    impl->rootFolder = std::move (newRootFolder);
}

std::string TestServer::getRootFolder() const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->rootFolder;
}

// The peak since construction or the last clearRequests(); start() and stop() do not reset it.
int TestServer::mostRequestsInFlight() const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->mostInFlight;
}

int TestServer::requestsInFlight() const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->inFlight;
}

int TestServer::answersHeldBack() const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->heldBack;
}

} // namespace velmarine
