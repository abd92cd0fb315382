// Small POSIX pieces shared by the transport, the unpacker and the command runner: one owner for a file
// descriptor, and the one loop that writes a whole buffer (at an offset, or at the descriptor's position).
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

/** Owns one file descriptor; close() reports the error that a deferred write can still bring. */
class FileDescriptor
{
public:
    explicit FileDescriptor (int d = -1) noexcept : fd (d) {}
    ~FileDescriptor() { close(); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;
    FileDescriptor (FileDescriptor&& other) noexcept : fd (other.release()) {}
    FileDescriptor& operator= (FileDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            close();
            fd = other.release();
        }
        return *this;
    }

    int get() const noexcept { return fd; }
    bool isOpen() const noexcept { return fd >= 0; }
    int release() noexcept
    {
        const int d = fd;
        fd = -1;
        return d;
    }

    bool close() noexcept
    {
        if (fd < 0)
            return true;
        const bool ok = ::close (fd) == 0;
        fd = -1;
        return ok;
    }

private:
    int fd;
};

/** Writes every byte, going on after interruptions; at offset when it is 0 or more, else at the descriptor's
    position. False with errno set when a write fails (a full disk: ENOSPC or EDQUOT). */
inline bool writeAll (int fd, const void* buffer, size_t size, off_t offset = -1) noexcept
{
    auto* data = static_cast<const char*> (buffer);
    while (size > 0)
    {
        const auto n = offset >= 0 ? ::pwrite (fd, data, size, offset) : ::write (fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t) n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}
