// The download task that every large download runs on: a transfer of the engine's multi handle, streaming
// the body straight into the target file, with the answer's status, length and stalls checked, and a
// restart resuming where the last transfer broke. Also the in-memory reads of small files.
#include "CurlDownloadTask.h"
#include "Configuration.h"
#include "PosixFiles.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_MAC
 #include <SystemConfiguration/SystemConfiguration.h>
#endif

#include "BelowTheWindow.h"

namespace
{
std::atomic<juce::int64> allDownloadBytes { 0 }; // written by the engine's thread, read by the driver
} // namespace

bool isSuccessStatus (int httpStatus)
{
    return httpStatus >= 200 && httpStatus < 300;
}

bool isCompleteAnswerStatus (int httpStatus)
{
    // Only a 200 carries the file: a 204 or 205 has no body at all, a 203 is a proxy's rewrite, and a
    // 206 is a piece (the one transfer that asks for a range checks its answer itself).
    return httpStatus == 200;
}

bool isBusyServerStatus (int httpStatus)
{
    return (httpStatus >= 500 && httpStatus < 600) || httpStatus == 429;
}

juce::int64 bytesWrittenByDownloads()
{
    return allDownloadBytes.load (std::memory_order_relaxed);
}

namespace
{
struct EasyDeleter
{
    void operator() (CURL* easy) const noexcept { curl_easy_cleanup (easy); }
};
struct MultiDeleter
{
    void operator() (CURLM* multi) const noexcept { curl_multi_cleanup (multi); }
};
struct SlistDeleter
{
    void operator() (curl_slist* list) const noexcept { curl_slist_free_all (list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

/** One connection cache, TLS session cache and DNS cache for the in-memory reads (version file, lists),
    which run on their callers' threads; the downloads share the engine's multi handle instead. */
class SharedConnections
{
public:
    static CURLSH* get()
    {
        static SharedConnections instance;
        return instance.share;
    }

private:
    SharedConnections()
    {
        curl_global_init (CURL_GLOBAL_DEFAULT);
        share = curl_share_init();
        curl_share_setopt (share, CURLSHOPT_LOCKFUNC, &lock);
        curl_share_setopt (share, CURLSHOPT_UNLOCKFUNC, &unlock);
        curl_share_setopt (share, CURLSHOPT_USERDATA, this);
        for (auto data : { CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS })
            curl_share_setopt (share, CURLSHOPT_SHARE, data);
    }

    // lives until the process ends: tasks on other threads may still hold it while statics go away
    ~SharedConnections() = default;

    static void lock (CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<SharedConnections*> (user)->locks[(size_t) data % lockCount].lock();
    }

    static void unlock (CURL*, curl_lock_data data, void* user)
    {
        static_cast<SharedConnections*> (user)->locks[(size_t) data % lockCount].unlock();
    }

    static constexpr size_t lockCount = CURL_LOCK_DATA_LAST;
    std::mutex locks[lockCount];
    CURLSH* share = nullptr;
};

#if VELMARINE_TEST_CERTIFICATE_AUTHORITY
std::mutex testAuthorityLock;
juce::String testAuthorityFile; // under testAuthorityLock
#endif

/** The server is who it says it is, by the system's certificate store, or nothing is sent: never turned off. */
void setVerification (CURL* easy)
{
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L);
#if VELMARINE_TEST_CERTIFICATE_AUTHORITY
    std::lock_guard<std::mutex> guard (testAuthorityLock);
    if (testAuthorityFile.isNotEmpty())
        curl_easy_setopt (easy, CURLOPT_CAINFO, testAuthorityFile.toRawUTF8()); // curl copies it
#endif
}

/** Why the server's certificate was refused, in words the user can act on. */
juce::String unverifiedReason (CURL* easy, int curlCode)
{
    if (curlCode == CURLE_SSL_CACERT_BADFILE)
        return "this computer's certificate store can't be read";
    long verifyResult = X509_V_OK;
    curl_easy_getinfo (easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    switch (verifyResult)
    {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "its certificate has expired, or this computer's date is wrong";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "its certificate is not valid yet, or this computer's date is wrong";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "its certificate is not from an authority this computer trusts";
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED: // what libcurl leaves when its own check of the name fails after a good chain
        case X509_V_ERR_HOSTNAME_MISMATCH:
            if (curlCode == CURLE_PEER_FAILED_VERIFICATION)
                return "its certificate is for another server's name";
            break;
        default:
            return "its certificate was refused: " + juce::String (X509_verify_cert_error_string (verifyResult));
    }
    return "its certificate was refused: " + juce::String (curl_easy_strerror ((CURLcode) curlCode));
}

#if JUCE_MAC
/** The https proxy of the Mac's network settings as "http://host:port", or nothing when none is on. */
juce::String systemHttpsProxy()
{
    auto* proxies = SCDynamicStoreCopyProxies (nullptr);
    if (proxies == nullptr)
        return {};
    juce::String proxy;
    int enabled = 0, port = 0;
    auto* enabledValue = static_cast<CFNumberRef> (CFDictionaryGetValue (proxies, kSCPropNetProxiesHTTPSEnable));
    auto* hostValue = static_cast<CFStringRef> (CFDictionaryGetValue (proxies, kSCPropNetProxiesHTTPSProxy));
    auto* portValue = static_cast<CFNumberRef> (CFDictionaryGetValue (proxies, kSCPropNetProxiesHTTPSPort));
    char host[512] = {};
    if (enabledValue != nullptr && CFNumberGetValue (enabledValue, kCFNumberIntType, &enabled) && enabled != 0 && hostValue != nullptr
        && CFStringGetCString (hostValue, host, sizeof (host), kCFStringEncodingUTF8) && host[0] != 0)
    {
        if (portValue == nullptr || ! CFNumberGetValue (portValue, kCFNumberIntType, &port) || port <= 0)
            port = 443;
        proxy = "http://" + juce::String::fromUTF8 (host) + ":" + juce::String (port);
    }
    CFRelease (proxies);
    return proxy;
}
#endif

/** A proxy the user's system names is honoured: libcurl reads the usual environment variables (https_proxy,
    no_proxy) by itself; a Mac's network settings are read here, unless the environment already names one. */
void setProxy (CURL* easy)
{
#if JUCE_MAC
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("https_proxy", {}).isNotEmpty()
                                 || juce::SystemStats::getEnvironmentVariable ("HTTPS_PROXY", {}).isNotEmpty();
    if (! fromEnvironment)
        if (const auto proxy = systemHttpsProxy(); proxy.isNotEmpty())
            curl_easy_setopt (easy, CURLOPT_PROXY, proxy.toRawUTF8()); // curl copies it
#else
    juce::ignoreUnused (easy);
#endif
}

/** The options every transfer shares: web protocols only, verified servers, redirects, time-outs and stall limit. */
void setCommonOptions (CURL* easy, const juce::String& requestUrl, int stallSeconds, int connectTimeoutSeconds)
{
    curl_easy_setopt (easy, CURLOPT_URL, requestUrl.toRawUTF8());
    setVerification (easy);
    setProxy (easy);
    // A redirect keeps the scheme it started with: never to another protocol, never from https down to http.
    const bool secure = requestUrl.startsWithIgnoreCase ("https://");
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http");
#else
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS, (long) (secure ? CURLPROTO_HTTPS : CURLPROTO_HTTP));
#endif
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT, (long) connectTimeoutSeconds);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) stallSeconds);
    curl_easy_setopt (easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, installerUserAgent().toRawUTF8());
}

/** The value of a header line with this name ("etag"), or nothing when the line is another header. */
bool headerValue (const juce::String& line, const char* name, juce::String& value)
{
    const auto prefix = juce::String (name) + ":";
    if (! line.startsWithIgnoreCase (prefix))
        return false;
    value = line.substring (prefix.length()).trim();
    return true;
}

/** Every request asks for the file's bytes as they are: a compressed body is never the file. */
bool isEncodedBody (const juce::String& contentEncoding)
{
    return contentEncoding.isNotEmpty() && ! contentEncoding.equalsIgnoreCase ("identity");
}

HeaderList identityOnlyHeaders()
{
    return HeaderList (curl_slist_append (nullptr, "Accept-Encoding: identity"));
}

struct MemoryTransfer
{
    juce::MemoryBlock* body = nullptr;
    CURL* easy = nullptr;
    size_t maxBytes = 0;
    bool tooLarge = false;
    juce::String contentEncoding; // of the last header block: the one of the final answer
    size_t errorPageBytes = 0;
    static constexpr size_t maxErrorPageBytes = 64 * 1024;
    EngineTransfer* onEngine = nullptr; // a read of a batch: under the engine's speed limit

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<MemoryTransfer*> (user);
        const auto line = juce::String::fromUTF8 (data, (int) (size * count)).trimEnd();
        if (line.startsWithIgnoreCase ("HTTP/"))
            t.contentEncoding.clear();
        else
            headerValue (line, "content-encoding", t.contentEncoding);
        return size * count;
    }

    static size_t onWrite (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<MemoryTransfer*> (user);
        if (t.onEngine != nullptr && t.onEngine->heldBack (size * count))
            return CURL_WRITEFUNC_PAUSE;
        long code = 0;
        curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &code);
        if (isEncodedBody (t.contentEncoding))
            return 0; // a compressed body is no list
        if (! isCompleteAnswerStatus ((int) code))
        {
            // An error page is read to its end and dropped, so that its connection stays for the next request;
            // a long one isn't worth the wait.
            t.errorPageBytes += size * count;
            return t.errorPageBytes <= maxErrorPageBytes ? size * count : 0;
        }
        if (t.body->getSize() + size * count > t.maxBytes)
        {
            t.tooLarge = true; // an endless body must not fill the memory
            return 0;
        }
        t.body->append (data, size * count);
        return size * count;
    }

    static int onProgress (void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* thread = juce::Thread::getCurrentThread();
        return thread != nullptr && thread->threadShouldExit() ? 1 : 0;
    }
};

/** "bytes first-last/total" of a 206 answer; false for anything else. */
bool parseContentRange (const juce::String& value, juce::int64& first, juce::int64& last, juce::int64& total)
{
    const auto text = value.trim();
    if (! text.startsWithIgnoreCase ("bytes "))
        return false;
    const auto range = text.substring (6).trim();
    const auto firstText = range.upToFirstOccurrenceOf ("-", false, false);
    const auto lastText = range.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("/", false, false);
    const auto totalText = range.fromFirstOccurrenceOf ("/", false, false);
    for (auto* t : { &firstText, &lastText, &totalText })
        if (t->isEmpty() || ! t->containsOnly ("0123456789") || t->length() > 18)
            return false;
    first = firstText.getLargeIntValue();
    last = lastText.getLargeIntValue();
    total = totalText.getLargeIntValue();
    return first <= last && last < total;
}
} // namespace

namespace
{
/** The request of an in-memory read, on a fresh easy handle: the same options wherever it runs. */
void setMemoryOptions (CURL* easy, MemoryTransfer& transfer, const HeaderList& headers, const juce::String& url, int stallSeconds,
                       int connectTimeoutSeconds, int deadlineSeconds)
{
    setCommonOptions (easy, encodeUrlForRequest (url), stallSeconds, connectTimeoutSeconds);
    // The lists, asked for side by side, wait for the first connection's protocol: over HTTP/2 one carries them all.
    curl_easy_setopt (easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &MemoryTransfer::onHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &MemoryTransfer::onWrite);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &transfer);
    // A body that trickles in never stalls: the whole read has its own end.
    if (deadlineSeconds > 0)
        curl_easy_setopt (easy, CURLOPT_TIMEOUT, (long) deadlineSeconds);
}

/** What an ended in-memory read amounts to. */
FetchResult memoryFetchResult (CURL* easy, const MemoryTransfer& transfer, CURLcode result, juce::int64& announcedLength, int* httpStatus,
                               juce::String* reason)
{
    if (isServerIdentityFailure ((int) result))
    {
        if (reason != nullptr)
            *reason = unverifiedReason (easy, (int) result);
        return FetchResult::unverified;
    }
    long code = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

    if (httpStatus != nullptr)
        *httpStatus = (int) code;
    if (transfer.tooLarge)
        return FetchResult::tooLarge;
    if (! isCompleteAnswerStatus ((int) code) || isEncodedBody (transfer.contentEncoding))
        return code > 0 ? FetchResult::errorStatus : FetchResult::unreachable;

    announcedLength = length >= 0 ? (juce::int64) length : -1;
    if (result == CURLE_OK)
        return FetchResult::ok;

    // The answer was the file, but its body ended before its end (with or without an announced length).
    if (result == CURLE_PARTIAL_FILE)
        return FetchResult::cutShort;
    return FetchResult::unreachable;
}
} // namespace

FetchResult fetchIntoMemory (const juce::String& url, juce::MemoryBlock& body, juce::int64& announcedLength, int stallSeconds,
                             int connectTimeoutSeconds, size_t maxBytes, int deadlineSeconds, int* httpStatus, juce::String* reason)
{
    body.reset();
    if (httpStatus != nullptr)
        *httpStatus = 0;
    announcedLength = -1;

    EasyHandle easy (curl_easy_init());
    if (easy == nullptr)
        return FetchResult::unreachable;

    MemoryTransfer transfer { &body, easy.get(), maxBytes, false, {}, 0, nullptr };
    const auto headers = identityOnlyHeaders();
    setMemoryOptions (easy.get(), transfer, headers, url, stallSeconds, connectTimeoutSeconds, deadlineSeconds);
    curl_easy_setopt (easy.get(), CURLOPT_SHARE, SharedConnections::get());
    curl_easy_setopt (easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (easy.get(), CURLOPT_XFERINFOFUNCTION, &MemoryTransfer::onProgress);

    const CURLcode result = curl_easy_perform (easy.get());
    return memoryFetchResult (easy.get(), transfer, result, announcedLength, httpStatus, reason);
}

/** One read of a batch: its easy handle travels on the engine's thread, which alone writes it until it ended. */
struct MemoryFetches::Transfer : EngineTransfer
{
    Transfer (MemoryFetch& f, juce::WaitableEvent& anyEnd) : fetch (f), anyEnded (anyEnd)
    {
        handle.reset (curl_easy_init());
        easyHandle = handle.get();
        memory = { &fetch.body, handle.get(), fetch.maxBytes, false, {}, 0, this };
    }

    void transferEnded (int code) override
    {
        curlCode = code;
        ended.store (true, std::memory_order_release);
        anyEnded.signal();
    }

    MemoryFetch& fetch;
    juce::WaitableEvent& anyEnded;
    EasyHandle handle;
    MemoryTransfer memory;
    HeaderList headers = identityOnlyHeaders();
    int curlCode = CURLE_OK;
    std::atomic<bool> ended { false }, submitted { false };
};

MemoryFetches::MemoryFetches (std::vector<MemoryFetch> requests, int stallSeconds, int connectTimeoutSeconds)
    : fetches (std::move (requests)), engine (TransferEngine::shared())
{
    for (auto& fetch : fetches)
    {
        fetch.body.reset();
        fetch.announcedLength = -1;
        fetch.httpStatus = 0;
        fetch.retryAfterSeconds = -1;
        fetch.result = FetchResult::unreachable;
        fetch.unverifiedReason.clear();
        auto transfer = std::make_unique<Transfer> (fetch, anyEnded);
        if (transfer->handle != nullptr)
        {
            setMemoryOptions (transfer->handle.get(), transfer->memory, transfer->headers, fetch.url, stallSeconds, connectTimeoutSeconds,
                              fetch.deadlineSeconds);
            transfer->submitted = true;
            engine->submit (*transfer);
        }
        transfers.push_back (std::move (transfer));
    }
}

MemoryFetches::~MemoryFetches()
{
    // At once, ended or not: after this the engine's thread touches none of the reads.
    for (auto& transfer : transfers)
        if (transfer->submitted)
            engine->withdraw (*transfer);
}

bool MemoryFetches::waitForAll (juce::Thread* thread)
{
    for (;;)
    {
        const bool allEnded = std::all_of (transfers.begin(), transfers.end(), [] (const auto& t)
                                           {
                                               return ! t->submitted || t->ended.load (std::memory_order_acquire);
                                           });
        if (allEnded)
            break;
        if (thread != nullptr && thread->threadShouldExit())
            return false;
        anyEnded.wait (50); // an exit request is seen within this much
    }

    for (auto& t : transfers)
    {
        if (! t->submitted)
            continue;
        t->fetch.result = memoryFetchResult (t->handle.get(), t->memory, (CURLcode) t->curlCode, t->fetch.announcedLength,
                                             &t->fetch.httpStatus, &t->fetch.unverifiedReason);
        // a busy server may say when to ask again (seconds, or a date libcurl turns into seconds)
        curl_off_t retryAfter = 0;
        if (curl_easy_getinfo (t->handle.get(), CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
            t->fetch.retryAfterSeconds = (int) juce::jmin ((curl_off_t) 24 * 3600, retryAfter);
    }
    return true;
}

struct CurlTransfer : EngineTransfer
{
    CurlTransfer (velMarineDownloadTask& t, FileDescriptor file) : task (t), fd (std::move (file))
    {
        handle.reset (curl_easy_init());
        easy = handle.get();
        easyHandle = easy;
        struct stat info
        {
        };
        if (fd.isOpen() && ::fstat (fd.get(), &info) == 0)
            fileIdentity = { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
    }

    void transferEnded (int curlCode) override { task.finish (task.outcomeAtEnd (curlCode)); }

    velMarineDownloadTask& task;
    EasyHandle handle;
    CURL* easy = nullptr;
    FileDescriptor fd;
    HeaderList headers;
    long status = 0;
    int writeErrno = 0;
    bool writeFailed = false;
    bool refused = false;        // an answer this transfer can't append to or write: a wrong range, an encoded body
    bool encoded = false;        // refused for its encoding
    bool tooLarge = false;       // more than the task's bound
    juce::int64 writeOffset = 0; // where the body's next byte goes in the file
    size_t errorPageBytes = 0;
    juce::String etag, lastModified, contentRange, contentEncoding;
    // Fed with every body byte of an answer that writes the file from its first byte; none for an
    // appended range or a refused answer.
    std::unique_ptr<Sha256Stream> digest;
    juce::int64 digestedBytes = 0;
    std::pair<juce::uint64, juce::uint64> fileIdentity { 0, 0 }; // device and inode of the file written

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<CurlTransfer*> (user);
        const size_t bytes = size * count;
        const auto line = juce::String::fromUTF8 (data, (int) bytes).trimEnd();

        if (line.startsWithIgnoreCase ("HTTP/"))
        {
            // a new header block, after a redirect: nothing of the last one counts
            t.etag.clear();
            t.lastModified.clear();
            t.contentRange.clear();
            t.contentEncoding.clear();
        }
        else if (line.isEmpty())
            t.endOfHeaders();
        else if (! headerValue (line, "etag", t.etag) && ! headerValue (line, "last-modified", t.lastModified)
                 && ! headerValue (line, "content-range", t.contentRange))
            headerValue (line, "content-encoding", t.contentEncoding);

        return bytes;
    }

    void endOfHeaders()
    {
        long code = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
        char* location = nullptr;
        curl_easy_getinfo (easy, CURLINFO_REDIRECT_URL, &location);
        if (code >= 300 && code < 400 && location != nullptr)
            return; // curl follows it; the next header block is the answer

        status = code;
        curl_off_t length = -1;
        curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const auto& resume = task.resume;

        // An ETag beginning "W/" is weak and can't ask for a range; Last-Modified can.
        juce::String validator;
        if (etag.isNotEmpty() && ! etag.startsWith ("W/"))
            validator = etag;
        else if (lastModified.isNotEmpty())
            validator = lastModified;

        if (code == 206 && resume.offset > 0)
        {
            // Appended only when the server sends exactly the rest that was asked for, of the file whose
            // start is on disk: a server that ignores If-Range may send the rest of a changed file.
            juce::int64 first = 0, last = 0, total = 0;
            if (parseContentRange (contentRange, first, last, total) && first == resume.offset && last == total - 1
                && validator == resume.validator && total == resume.totalLength)
            {
                writeOffset = first;
                task.received = first;
                task.total = total;
                digest = nullptr; // the start on disk came from another answer: the check reads the file whole
            }
            else
            {
                refuse();
            }
        }
        else if (isCompleteAnswerStatus ((int) code))
        {
            // the whole file: a changed file, or a server that ignores ranges; it starts from zero
            writeOffset = 0;
            task.received = 0;
            digest = task.hashWhileWriting ? std::make_unique<Sha256Stream>() : nullptr;
            digestedBytes = 0;
            if (fd.isOpen() && resume.offset > 0 && ::ftruncate (fd.get(), 0) != 0)
                refuse();
            task.total = length >= 0 ? (juce::int64) length : -1;
        }

        if (isEncodedBody (contentEncoding) && (isCompleteAnswerStatus ((int) code) || code == 206))
        {
            encoded = true;
            refuse();
        }
        else if (task.maxBytes >= 0 && task.total > task.maxBytes && (isCompleteAnswerStatus ((int) code) || code == 206))
        {
            tooLarge = true;
            refuse();
        }

        {
            std::lock_guard<std::mutex> lock (task.infoLock);
            task.validatorText = validator;
        }
        task.status = (int) code;
        task.answered = true;
    }

    /** Nothing of this answer is written, and the file holds nothing another answer could be spliced to. */
    void refuse()
    {
        refused = true;
        digest = nullptr;
        task.startOver = true;
        task.received = 0;
        if (fd.isOpen() && ::ftruncate (fd.get(), 0) != 0)
            writeFailed = true, writeErrno = errno;
    }

    static size_t onWrite (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<CurlTransfer*> (user);
        const size_t bytes = size * count;
        if (t.heldBack (bytes))
            return CURL_WRITEFUNC_PAUSE; // the piece comes again once the run's speed limit lets it

        // An error page is never written into the target file, and neither is a range that doesn't fit.
        if (t.refused)
            return 0;
        if (! (isCompleteAnswerStatus ((int) t.status) || (t.status == 206 && t.task.resume.offset > 0)))
        {
            // It is read to its end and dropped, so that its connection stays for the next request; a long one
            // isn't worth the wait.
            t.errorPageBytes += bytes;
            return t.errorPageBytes <= MemoryTransfer::maxErrorPageBytes ? bytes : 0;
        }

        // An endless body must not fill the disk.
        if (t.task.maxBytes >= 0 && t.writeOffset + (juce::int64) bytes > t.task.maxBytes)
        {
            t.tooLarge = true;
            t.refuse();
            return 0;
        }

        if (! writeAll (t.fd.get(), data, bytes, (off_t) t.writeOffset))
        {
            t.writeErrno = errno;
            t.writeFailed = true;
            return 0;
        }
        if (t.digest != nullptr && t.digestedBytes == t.writeOffset && t.digest->add (data, bytes))
            t.digestedBytes += (juce::int64) bytes;
        else
            t.digest = nullptr;
        t.writeOffset += (juce::int64) bytes;
        t.task.received = t.writeOffset;
        allDownloadBytes.fetch_add ((juce::int64) bytes, std::memory_order_relaxed);
        return bytes;
    }
};

velMarineDownloadTask::velMarineDownloadTask (const juce::String& u, const juce::File& target, int stall, int connectTimeout,
                                              ResumePoint resumeFrom, std::function<void()> whenEnded, juce::int64 bound, bool hashing,
                                              SpeedFloor speedFloor)
    : url (u), stallSeconds (stall), connectTimeoutSeconds (connectTimeout), maxBytes (bound), lowSpeed (speedFloor), hashWhileWriting (hashing),
      resume (std::move (resumeFrom)),
      onEnd (std::move (whenEnded)), startedAt (juce::Time::getMillisecondCounter())
{
    targetLocation = target;
    if (auto failure = start(); ! failure.ok())
        finish (std::move (failure)); // nothing was sent: the driver retries at its own pace, without a wake
}

velMarineDownloadTask::~velMarineDownloadTask()
{
    // At once, ended or not: after this the engine's thread never touches the transfer or this task.
    if (engine != nullptr && transfer != nullptr)
        engine->withdraw (*transfer);
    transfer = nullptr;
}

TransferOutcome velMarineDownloadTask::outcome() const
{
    std::lock_guard<std::mutex> lock (infoLock);
    return result;
}

juce::String velMarineDownloadTask::validator() const
{
    std::lock_guard<std::mutex> lock (infoLock);
    return validatorText;
}

ResumePoint velMarineDownloadTask::resumePoint() const
{
    // Only the file of a real answer with a validator can be continued; the caller reads its length
    // once this task is gone and the file is closed.
    // An answer that couldn't be appended (a range other than asked for, say one past the end of a
    // file already whole) is never asked for again: the next start is from zero.
    ResumePoint point;
    // The whole file's length must be known too: a 206 is appended only when it names the same.
    if (answered && ! startOver && validator().isNotEmpty() && total >= 0 && (isCompleteAnswerStatus (status) || status == 206))
    {
        point.url = url;
        point.validator = validator();
        point.totalLength = total;
    }
    // A resumed transfer that got no answer at all (the line was gone) left the file as it was: the next
    // one goes on from the same point, however long the line stays away.
    else if (! answered && ended.load() && resume.offset > 0)
    {
        point = resume;
        point.offset = 0; // the caller reads the length on disk
    }
    return point;
}

StreamedDigest velMarineDownloadTask::streamedDigest() const
{
    if (! ended.load() || failed.load())
        return {};
    std::lock_guard<std::mutex> lock (infoLock);
    return streamed;
}

void velMarineDownloadTask::finish (TransferOutcome outcomeOfTransfer)
{
    const bool failure = ! outcomeOfTransfer.ok();
    {
        std::lock_guard<std::mutex> lock (infoLock);
        result = std::move (outcomeOfTransfer);
    }
    failed = failure;
    ended = true; // release: the outcome and the figures are there before the end is seen

    // A transfer that fails at once (a refused connection) is retried at the driver's own pace, not
    // in a tight loop; one that ends well, or breaks after a while, wakes the driver now.
    if (onEnd != nullptr && (! failure || juce::Time::getMillisecondCounter() - startedAt >= 1000))
        onEnd();
}

TransferOutcome velMarineDownloadTask::start()
{
    const auto path = targetLocation.getFullPathName();
    const bool resuming = resume.offset > 0 && resume.validator.isNotEmpty() && resume.url == url;
    if (! resuming)
        resume = {};

    // never through a link that an archive placed where a chunk goes
    FileDescriptor fd (::open (path.toRawUTF8(), O_WRONLY | O_CREAT | (resuming ? 0 : O_TRUNC) | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (! fd.isOpen())
        return { errno == ENOSPC ? TransferFailure::diskFull : TransferFailure::cannotWrite,
                 "couldn't write " + path + ": " + juce::String (std::strerror (errno)) };

    transfer = std::make_unique<CurlTransfer> (*this, std::move (fd));
    auto* easy = transfer->easy;
    if (easy == nullptr)
        return { TransferFailure::transportError, "couldn't start the transfer" };

    setCommonOptions (easy, encodeUrlForRequest (url), stallSeconds, connectTimeoutSeconds);
    // A transfer that moves, but only a trickle, is cut like a stall: it ends as a transport error after its
    // answer, so the next start asks for the rest on a new connection.
    if (lowSpeed.bytesPerSecond > 1 || lowSpeed.seconds > 0)
    {
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) juce::jmax (1, lowSpeed.bytesPerSecond));
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) (lowSpeed.seconds > 0 ? lowSpeed.seconds : stallSeconds));
    }
    // Several transfers to one server wait to share its HTTP/2 connection rather than open one each.
    curl_easy_setopt (easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, transfer.get());

    // The file's own bytes, not a compressed form; and the rest of the file, but only if it is still
    // the file whose start is on disk.
    transfer->headers = identityOnlyHeaders();
    if (resuming)
    {
        transfer->headers.reset (curl_slist_append (transfer->headers.release(), ("If-Range: " + resume.validator).toRawUTF8()));
        curl_easy_setopt (easy, CURLOPT_RANGE, (juce::String (resume.offset) + "-").toRawUTF8()); // curl copies it
    }
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, transfer->headers.get());

    engine = TransferEngine::shared();
    engine->submit (*transfer);
    return {};
}

TransferOutcome velMarineDownloadTask::outcomeAtEnd (int curlCode)
{
    // On the engine's thread, the handle already out of the multi handle: nothing writes the file any more.
    const auto path = targetLocation.getFullPathName();
    const auto& t = *transfer;
    const bool resuming = resume.offset > 0;
    long finalStatus = 0;
    curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &finalStatus);
    const bool closedOk = transfer->fd.close();

    if (t.writeFailed)
        return { t.writeErrno == ENOSPC ? TransferFailure::diskFull : TransferFailure::cannotWrite,
                 "couldn't write " + path + ": " + juce::String (std::strerror (t.writeErrno)) };
    if (! closedOk)
        return { TransferFailure::cannotWrite, "couldn't write " + path };
    if (t.tooLarge)
        return { TransferFailure::tooLarge, "the file is larger than " + juce::String (maxBytes) + " bytes" };
    if (t.refused)
        return { TransferFailure::refusedAnswer,
                 t.encoded ? "the server sent an encoded body" : "the server sent another range than asked for" };
    // Only the final answer counts: a bodiless 304, a 302 without a place to go, an unasked 206. An error page
    // isn't written, which ends its transfer early: it is the answer that says what went wrong.
    const bool rangeAnswer = finalStatus == 206 && resuming;
    if (finalStatus > 0 && ! isCompleteAnswerStatus ((int) finalStatus) && ! rangeAnswer)
        return { TransferFailure::errorStatus, "the server answered " + juce::String (finalStatus) };
    if (isServerIdentityFailure (curlCode))
        return { TransferFailure::unverifiedServer, unverifiedReason (t.easy, curlCode) };
    if (curlCode != CURLE_OK)
        return { curlCode == CURLE_PARTIAL_FILE ? TransferFailure::cutShort : TransferFailure::transportError,
                 juce::String (curl_easy_strerror ((CURLcode) curlCode)) };
    if (finalStatus <= 0)
        return { TransferFailure::errorStatus, "the server answered " + juce::String (finalStatus) };
    if (total >= 0 && received != total)
        return { TransferFailure::cutShort, "the body ended short" };

    if (total < 0)
        total = received.load();
    if (transfer->digest != nullptr && transfer->digestedBytes == received)
    {
        // Its last pieces may still be hashing: the check that reads it waits for them, not the engine's thread.
        StreamedDigest whole { std::shared_ptr<Sha256Stream> (std::move (transfer->digest)), transfer->digestedBytes,
                               t.fileIdentity.first, t.fileIdentity.second };
        std::lock_guard<std::mutex> lock (infoLock);
        streamed = std::move (whole); // before finish() sets the end
    }
    return {};
}

DownloadState readDownloadState (const juce::URL::DownloadTask& task)
{
    DownloadState state;
    if (auto* ours = dynamic_cast<const velMarineDownloadTask*> (&task))
    {
        state.finished = ours->isFinished();
        state.error = ours->hadError();
        return state;
    }
    state.finished = task.isFinished();
    state.error = task.hadError();
    return state;
}

juce::int64 downloadedBytes (const juce::URL::DownloadTask& task)
{
    if (auto* ours = dynamic_cast<const velMarineDownloadTask*> (&task))
        return ours->getLengthDownloaded();
    return task.getLengthDownloaded();
}

juce::int64 totalLength (const juce::URL::DownloadTask& task)
{
    if (auto* ours = dynamic_cast<const velMarineDownloadTask*> (&task))
        return ours->getTotalLength();
    return task.getTotalLength();
}

bool isServerIdentityFailure (int curlCode)
{
    switch (curlCode)
    {
        case CURLE_PEER_FAILED_VERIFICATION: // untrusted, expired, not yet valid, another name (CURLE_SSL_CACERT too)
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return true;
        default:
            return false;
    }
}

juce::String serverIdentityMessage (const juce::String& reason)
{
    // A clock far off, or a network filter or proxy that answers in the server's place, is what usually lies behind
    // it: the Internet itself works, so the no-Internet words would send the user to the wrong place.
    return "The download server's identity could not be verified (" + reason
           + "), so the installer does not talk to it. Please check this computer's date and time, and whether a network filter, "
             "firewall or proxy intercepts secure connections.";
}

#if VELMARINE_TEST_CERTIFICATE_AUTHORITY
juce::Result trustCertificateAuthorityForTests (const juce::File& pemFile)
{
    const auto path = pemFile == juce::File() ? juce::String() : pemFile.getFullPathName();
    if (path.isNotEmpty() && ! pemFile.existsAsFile())
        return juce::Result::fail ("no test certificate authority at " + path);
    std::lock_guard<std::mutex> guard (testAuthorityLock);
    testAuthorityFile = path;
    return juce::Result::ok();
}
#endif
