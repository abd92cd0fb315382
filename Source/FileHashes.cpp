// SHA-256 of files and bytes through OpenSSL's libcrypto, and the hashing thread that keeps a large
// file's hash away from the message thread.
#include "FileHashes.h"

#include <openssl/evp.h>

#include <memory>
#include <sys/stat.h>

namespace
{
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)>;

juce::String hexDigest (EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (context, digest, &length) != 1)
        return {};
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace

juce::String sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    DigestContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    auto* thread = juce::Thread::getCurrentThread();
    constexpr int blockBytes = 1 << 20;
    juce::HeapBlock<char> buffer (blockBytes);
    for (;;)
    {
        if (thread != nullptr && thread->threadShouldExit())
            return {};
        const int got = in.read (buffer.get(), blockBytes);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate (context.get(), buffer.get(), (size_t) got) != 1)
            return {};
    }
    if (in.getStatus().failed())
        return {};
    return hexDigest (context.get());
}

juce::String sha256OfBytes (const void* data, size_t size)
{
    DigestContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate (context.get(), data, size) != 1)
        return {};
    return hexDigest (context.get());
}

void Sha256Stream::ContextDeleter::operator() (evp_md_ctx_st* c) const noexcept
{
    EVP_MD_CTX_free (c);
}

Sha256Stream::Sha256Stream() : context (EVP_MD_CTX_new())
{
    if (context != nullptr && EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        context = nullptr;
}

bool Sha256Stream::add (const void* data, size_t size)
{
    if (context != nullptr && EVP_DigestUpdate (context.get(), data, size) != 1)
        context = nullptr;
    return context != nullptr;
}

juce::String Sha256Stream::finish()
{
    if (context == nullptr)
        return {};
    auto digest = hexDigest (context.get());
    context = nullptr;
    return digest;
}

juce::String StreamedDigest::coveringFile (const juce::File& file) const
{
    if (sha256.isEmpty())
        return {};
    struct stat info
    {
    };
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || (juce::uint64) info.st_dev != device
        || (juce::uint64) info.st_ino != inode || (juce::int64) info.st_size != size)
        return {};
    return sha256;
}

FileHashJob::FileHashJob (const juce::File& fileToHash, std::function<void()> done_)
    : juce::Thread ("file hash"), file (fileToHash), whenDone (std::move (done_))
{
    startThread();
}

FileHashJob::~FileHashJob()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void FileHashJob::run()
{
    hash = sha256OfFile (file);
    if (threadShouldExit())
        return;
    done.store (true, std::memory_order_release);
    if (whenDone)
        whenDone();
}
