// aurn-sofa-reader: reads SOFA files and addresses for the host, in a process of its own, and
// writes each answer (the set, or the loader's refusal) to descriptor 3. Started by the host's
// SOFA loader (SOFAReadingProcess), never by hand.
//
// usage: aurn-sofa-reader --serve [--cpu-seconds <s>] [--parent <pid>]
//          requests on standard input: u32 flags (1: no SOFA reports on standard error), u32
//          length, the path or address; each answer: u64 length, then the answer, after notices
//          of the data the read declared (SOFASetTransfer::noticeBit). Ends at the end
//          of its input, when the host that writes the requests is gone (also while it reads),
//          and after answering a refusal. Each read may take <s> seconds of CPU time (15 unless
//          given); with --parent it also ends when that process, its parent, ends.
//        aurn-sofa-reader [--quiet] -- <path or address>
//          one answer, without its length.
// exit status: 0, or 2 for a usage error or a failed read or write of the pipes.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hrtf/AurnSOFAReading.h"
#include "sofa/SOFAException.h"

// Under AddressSanitizer or ThreadSanitizer the address-space limit cannot be set (the shadow
// memory alone is larger): allocations are capped instead, and a refused one returns null as
// under the limit. Fresh memory is zeroed as glibc's usually is, so that netCDF and HDF5 take the
// same roads on damaged files as in a release build.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024:malloc_fill_byte=0";
}

// A crash inside netCDF or HDF5 on a damaged file ends the process by its signal, as in a
// release build, rather than as ThreadSanitizer's own error status: the host tells the two apart.
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024:handle_segv=0:handle_abort=0:handle_sigbus=0";
}

// What Debian's HDF5 and netCDF leak while they refuse damaged files is not ours to mend; leaks
// in our own code stay reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libhdf5_serial.so\nleak:libnetcdf.so\nleak:libcurl.so\n";
}

namespace
{
constexpr int answerDescriptor = 3;
// The CPU time each read may take unless the host says otherwise: a read that spins longer is
// stopped by the system (SIGXCPU). The host's own limit stops a read that makes no progress.
constexpr double defaultCpuSeconds = 15.0;

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

/// Reads count bytes; false at the end of the input or on an error.
bool readAll(int fd, void* to, std::size_t count)
{
    char* at = static_cast<char*>(to);
    while (count > 0)
    {
        const ssize_t got = read(fd, at, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

/// Ends this process as soon as the request pipe has no writer left: the host has ended, even
/// while a read blocks (on a FIFO) or spins.
void* watchHost(void*)
{
    for (;;)
    {
        pollfd p = {0, 0, 0};
        if (poll(&p, 1, -1) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            _exit(0);
    }
}

/// Tells the host the size of the data a read declared, ahead of its answer.
void noticeData(std::uint64_t bytes)
{
    const std::uint64_t notice = Aurn::SOFASetTransfer::noticeBit | bytes;
    writeAll(answerDescriptor, reinterpret_cast<const char*>(&notice), sizeof notice);
}

int serve(double cpuSeconds)
{
    pthread_t watcher;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_create(&watcher, &attributes, watchHost, nullptr);
    pthread_attr_destroy(&attributes);
    Aurn::SOFAReading::SetDataNotice(noticeData);
    // Started ahead of need: ready itself while the host has no request yet.
    Aurn::SOFAReading::WarmUp(0);
    for (;;)
    {
        std::uint32_t head[2] = {};
        if (!readAll(0, head, sizeof head))
            return 0;
        if (head[1] > (1u << 20))
            return 2;
        std::string text(head[1], '\0');
        if (!readAll(0, text.data(), text.size()))
            return 2;
        sofa::Exception::LogToCerr((head[0] & 1u) == 0);
        Aurn::SOFAReading::BudgetNextRead(cpuSeconds);
        const Aurn::SOFASetTransfer::Answer answer = Aurn::SOFAReading::Answer(text);
        const std::uint64_t length = answer.size;
        if (!writeAll(answerDescriptor, reinterpret_cast<const char*>(&length), sizeof length) ||
            !writeAll(answerDescriptor, answer.bytes.get(), answer.size))
            return 2;
        Aurn::SOFAReading::LowerLimit();
        // Kind 1 is a set; after a refusal netCDF or HDF5 may be unsound: this process ends.
        if (answer.size < 16 || answer.bytes[12] != 1)
            return 0;
    }
}
} // namespace

int main(int argc, char** argv)
{
    // A read stopped by its CPU budget or killed leaves no core file in the host's folder.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    Aurn::SOFAReading::ApplyLimits();
    if (argc >= 2 && std::strcmp(argv[1], "--serve") == 0)
    {
        double cpuSeconds = defaultCpuSeconds;
        for (int i = 2; i + 1 < argc; i += 2)
        {
            if (std::strcmp(argv[i], "--cpu-seconds") == 0)
                cpuSeconds = std::atof(argv[i + 1]);
            else if (std::strcmp(argv[i], "--parent") == 0)
            {
                // Ends with the host; a host that ended before this line leaves this process to
                // another parent, and it ends at once.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != static_cast<pid_t>(std::atol(argv[i + 1])))
                    return 2;
            }
        }
        return serve(cpuSeconds > 0.0 ? cpuSeconds : defaultCpuSeconds);
    }
    bool quiet = false;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--quiet") == 0)
    {
        quiet = true;
        ++at;
    }
    if (at + 2 != argc || std::strcmp(argv[at], "--") != 0)
    {
        std::fprintf(stderr, "usage: %s --serve | [--quiet] -- <path or address>\n", argv[0]);
        return 2;
    }
    if (quiet)
        sofa::Exception::LogToCerr(false);
    const Aurn::SOFASetTransfer::Answer answer = Aurn::SOFAReading::Answer(argv[at + 1]);
    if (!writeAll(answerDescriptor, answer.bytes.get(), answer.size))
        return 2;
    close(answerDescriptor);
    return 0;
}
