// The download task that every large download runs on: libcurl on a worker thread, streaming the
// body straight into the target file, with the reply's status, length and stalls checked.
#include "MainComponent.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
void initialiseCurlOnce()
{
    static const bool done = [] { return curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    juce::ignoreUnused (done);
}

// Writes a whole buffer, resuming after interrupted or partial writes.
bool writeAll (int fd, const char* data, size_t size, int& errorNumber)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return false;
        }
        data += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

namespace
{
/** The options every transfer shares: web protocols only, redirects, time-outs and stall limit. */
void setCommonOptions (CURL* easy, const juce::String& requestUrl, int stallSeconds, int connectTimeoutSeconds)
{
    curl_easy_setopt (easy, CURLOPT_URL, requestUrl.toRawUTF8());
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
    curl_easy_setopt (easy, CURLOPT_USERAGENT, "velMarineInstaller/1.20");
}

struct MemoryTransfer
{
    juce::MemoryBlock* body = nullptr;
    CURL* easy = nullptr;
    size_t maxBytes = 0;
    bool tooLarge = false;

    static size_t onWrite (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<MemoryTransfer*> (user);
        long code = 0;
        curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &code);
        if (! isCompleteAnswerStatus ((int) code))
            return 0; // an error page is no list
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
} // namespace

FetchResult fetchIntoMemory (const juce::String& url, juce::MemoryBlock& body, juce::int64& announcedLength, int stallSeconds,
                             int connectTimeoutSeconds, size_t maxBytes)
{
    initialiseCurlOnce();
    body.reset();
    announcedLength = -1;

    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return FetchResult::unreachable;

    MemoryTransfer transfer { &body, easy, maxBytes };
    setCommonOptions (easy, encodeUrlForRequest (url), stallSeconds, connectTimeoutSeconds);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &MemoryTransfer::onWrite);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (easy, CURLOPT_XFERINFOFUNCTION, &MemoryTransfer::onProgress);

    const CURLcode result = curl_easy_perform (easy);
    long code = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_cleanup (easy);

    if (transfer.tooLarge)
        return FetchResult::tooLarge;
    if (! isCompleteAnswerStatus ((int) code))
        return FetchResult::unreachable;

    announcedLength = length >= 0 ? (juce::int64) length : -1;
    if (result == CURLE_OK)
        return FetchResult::ok;

    // The answer was the file, but its body ended before its end (with or without an announced length).
    if (result == CURLE_PARTIAL_FILE)
        return FetchResult::cutShort;
    return FetchResult::unreachable;
}

struct CurlTransfer
{
    velMarineDownloadTask& task;
    CURL* easy = nullptr;
    int fd = -1;
    long status = 0;
    int writeErrno = 0;
    bool writeFailed = false;

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<CurlTransfer*> (user);
        const size_t bytes = size * count;

        // The blank line ends one header block; a redirect is followed by another.
        if (bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n'))
        {
            long code = 0;
            curl_easy_getinfo (t.easy, CURLINFO_RESPONSE_CODE, &code);
            char* location = nullptr;
            curl_easy_getinfo (t.easy, CURLINFO_REDIRECT_URL, &location);
            if (code >= 300 && code < 400 && location != nullptr)
                return bytes; // curl follows it; the next header block is the answer

            t.status = code;
            t.task.httpCode = (int) code;
            if (isCompleteAnswerStatus ((int) code))
            {
                curl_off_t length = -1;
                curl_easy_getinfo (t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                t.task.contentLength = length >= 0 ? (juce::int64) length : -1;
            }
            t.task.answered = true;
        }
        return bytes;
    }

    static size_t onWrite (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<CurlTransfer*> (user);
        const size_t bytes = size * count;

        // An error page is never written into the target file.
        if (! isCompleteAnswerStatus ((int) t.status))
            return 0;

        if (! writeAll (t.fd, data, bytes, t.writeErrno))
        {
            t.writeFailed = true;
            return 0;
        }
        t.task.downloaded += (juce::int64) bytes;
        return bytes;
    }
};

velMarineDownloadTask::velMarineDownloadTask (const juce::String& u, const juce::File& target, int stall, int connectTimeout)
    : juce::Thread ("download"), url (u), stallSeconds (stall), connectTimeoutSeconds (connectTimeout)
{
    targetLocation = target;
    initialiseCurlOnce();
    startThread();
}

velMarineDownloadTask::~velMarineDownloadTask()
{
    signalThreadShouldExit();
    {
        std::lock_guard<std::mutex> lock (multiLock);
        if (multi != nullptr)
            curl_multi_wakeup (static_cast<CURLM*> (multi));
    }
    waitForThreadToExit (-1);
}

juce::String velMarineDownloadTask::getErrorText() const
{
    std::lock_guard<std::mutex> lock (errorLock);
    return errorText;
}

void velMarineDownloadTask::run()
{
    auto fail = [this] (const juce::String& why)
    {
        {
            std::lock_guard<std::mutex> lock (errorLock);
            errorText = why;
        }
        error = true;
        std::atomic_thread_fence (std::memory_order_release); // the outcome before the end
        finished = true;
    };

    const auto path = targetLocation.getFullPathName();
    // never through a link that an archive placed where a chunk goes
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
    {
        diskFull = (errno == ENOSPC);
        fail ("couldn't write " + path + ": " + juce::String (std::strerror (errno)));
        return;
    }

    CurlTransfer transfer { *this };
    transfer.fd = fd;
    transfer.easy = curl_easy_init();
    CURLM* multiHandle = curl_multi_init();
    if (transfer.easy == nullptr || multiHandle == nullptr)
    {
        ::close (fd);
        if (transfer.easy != nullptr)
            curl_easy_cleanup (transfer.easy);
        if (multiHandle != nullptr)
            curl_multi_cleanup (multiHandle);
        fail ("couldn't start the transfer");
        return;
    }

    const auto requestUrl = encodeUrlForRequest (url);
    CURL* easy = transfer.easy;
    setCommonOptions (easy, requestUrl, stallSeconds, connectTimeoutSeconds);
    curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &transfer);

    curl_multi_add_handle (multiHandle, easy);
    {
        std::lock_guard<std::mutex> lock (multiLock);
        multi = multiHandle;
    }

    // The multi interface lets the destructor wake the transfer at once instead of waiting for curl.
    bool aborted = false;
    int running = 1;
    while (running > 0)
    {
        if (curl_multi_perform (multiHandle, &running) != CURLM_OK)
            break;
        if (running == 0)
            break;
        if (threadShouldExit())
        {
            aborted = true;
            break;
        }
        curl_multi_poll (multiHandle, nullptr, 0, 1000, nullptr);
    }

    CURLcode result = CURLE_FAILED_INIT;
    int pending = 0;
    while (auto* message = curl_multi_info_read (multiHandle, &pending))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    long finalStatus = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &finalStatus);

    {
        std::lock_guard<std::mutex> lock (multiLock);
        multi = nullptr;
    }
    curl_multi_remove_handle (multiHandle, easy);
    curl_easy_cleanup (easy);
    curl_multi_cleanup (multiHandle);

    const bool closedOk = ::close (fd) == 0;

    if (aborted)
        return fail ("cancelled");
    if (transfer.writeFailed)
    {
        diskFull = (transfer.writeErrno == ENOSPC);
        return fail ("couldn't write " + path + ": " + juce::String (std::strerror (transfer.writeErrno)));
    }
    if (! closedOk)
        return fail ("couldn't write " + path);
    if (result != CURLE_OK)
        return fail (juce::String (curl_easy_strerror (result)));
    // Only the final answer counts: a bodiless 304, a 302 without a place to go, an unasked 206.
    if (! isCompleteAnswerStatus ((int) finalStatus))
        return fail ("the server answered " + juce::String (finalStatus));
    if (contentLength >= 0 && downloaded != contentLength)
        return fail ("the body ended short");

    if (contentLength < 0)
        contentLength = downloaded;
    std::atomic_thread_fence (std::memory_order_release);
    finished = true;
}

DownloadState readDownloadState (const juce::URL::DownloadTask& task)
{
    DownloadState state;
    state.finished = task.isFinished();
    std::atomic_thread_fence (std::memory_order_acquire);
    state.error = task.hadError();
    return state;
}
