/*
 * Accepts a path only when it names a regular file no larger than a limit, and throws an Exception
 * naming the path otherwise. refusalFor classifies a stat result; the path-based Refusal uses it,
 * and so does Open on the descriptor it actually opened. Open opens without blocking, examines
 * that descriptor and then clears O_NONBLOCK so the caller's reads block. ReadAll reads through
 * Open and applies the limit again to the bytes actually read.
 */
#include "files/VelomDspRegularFile.h"

#include "text/VelomDspException.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomdsp
{
namespace
{
// Serves both the stat size and the running total of bytes read in ReadAll.
String tooLarge(const String& path, unsigned long long size, unsigned long long maxBytes, const char* what)
{
    return path + " is too large for " + what + " (" + String(std::to_string(size).c_str()) + " bytes, at most " +
           String(std::to_string(maxBytes).c_str()) + ")";
}

// The refusal for what status describes; empty for a regular file of at most maxBytes.
String refusalFor(const String& path, const struct stat& status, unsigned long long maxBytes, const char* what)
{
    // Each non-regular kind gets its own wording and anything else that is not regular gets the
    // generic one; size is checked only for regular files.
    if (S_ISFIFO(status.st_mode))
        return path + " is a FIFO, not a file";
    if (S_ISDIR(status.st_mode))
        return path + " is a folder, not a file";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return path + " is a device, not a file";
    if (S_ISSOCK(status.st_mode))
        return path + " is a socket, not a file";
    if (!S_ISREG(status.st_mode))
        return path + " is not a file";
    // With maxBytes 4096, a 4096-byte file passes and a 5000-byte file gets the too-large message.
    const auto size = static_cast<unsigned long long>(status.st_size);
    if (size > maxBytes)
        return tooLarge(path, size, maxBytes, what);
    return String();
}

[[noreturn]] void refuse(const String& message)
{
    throw Exception(message, "VelomDspRegularFile", __LINE__, true, false);
}
} // namespace

String RegularFile::Refusal(const File& file, unsigned long long maxBytes, const char* what)
{
    const String& path = file.GetFullPathName();
    struct stat status{};
    // stat follows links, so a link to a FIFO is refused as a FIFO; a missing path or a failing
    // stat gives empty text, leaving the failure to the loader's own open.
    if (path.IsEmpty() || stat(path.C_Str(), &status) != 0)
        return String();
    return refusalFor(path, status, maxBytes, what);
}

void RegularFile::Check(const File& file, unsigned long long maxBytes, const char* what)
{
    const String refusal = Refusal(file, maxBytes, what);
    if (!refusal.IsEmpty())
        refuse(refusal);
}

int RegularFile::Open(const File& file, unsigned long long maxBytes, const char* what)
{
    const String& path = file.GetFullPathName();
    // An empty path gives -1 with neither an open nor a throw.
    if (path.IsEmpty())
        return -1;
    // Without O_NONBLOCK the open of a FIFO waits for a writer; a regular file does not care.
    int fd;
    // The open is repeated while a signal interrupts it; O_NOCTTY keeps a terminal device from
    // becoming the controlling terminal before it is refused.
    do
        fd = open(path.C_Str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        // A folder cannot be opened for reading everywhere; name it rather than the failure.
        Check(file, maxBytes, what);
        // Reached when Check finds nothing to refuse, for example a missing file or one without
        // read permission.
        return -1;
    }
    struct stat status{};
    String refusal;
    // Examining the open descriptor rather than the path means the object checked is the one that
    // will be read.
    if (fstat(fd, &status) != 0)
        refusal = path + " cannot be examined";
    else
        refusal = refusalFor(path, status, maxBytes, what);
    // The flags are read only when nothing was refused; clearing O_NONBLOCK makes later reads
    // block, and a failure here is reported like a failed fstat.
    const int flags = refusal.IsEmpty() ? fcntl(fd, F_GETFL) : -1;
    if (refusal.IsEmpty() && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        refusal = path + " cannot be examined";
    if (!refusal.IsEmpty())
    {
        // The caller never receives this descriptor, so it is closed before the throw.
        close(fd);
        refuse(refusal);
    }
    return fd;
}

bool RegularFile::ReadAll(const File& file, unsigned long long maxBytes, const char* what, std::string& bytes)
{
    const int fd = Open(file, maxBytes, what);
    if (fd < 0)
        return false;
    std::string read;
    // Reading into a local string leaves bytes untouched unless the whole read succeeds.
    char chunk[65536];
    bool ok = true;
    for (;;)
    {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // The limit is tested before appending, so a file that grew after fstat is refused once
        // its total passes maxBytes, for example 4097 bytes against 4096.
        if (read.size() + static_cast<unsigned long long>(got) > maxBytes)
        {
            close(fd);
            refuse(tooLarge(file.GetFullPathName(), read.size() + static_cast<unsigned long long>(got), maxBytes,
                            what));
        }
        read.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    if (ok)
        bytes.swap(read);
    return ok;
}
} // namespace velomdsp
