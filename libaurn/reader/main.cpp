// aurn-sofa-reader: reads one SOFA file or address for the host, in a process of its own, and
// writes the answer (the set, or the loader's refusal) to descriptor 3. Started by the host's
// SOFA loader (SOFAReadingProcess), never by hand.
//
// usage: aurn-sofa-reader [--quiet] -- <path or address>
//   --quiet  the SOFA interface writes no reports to standard error
// exit status: 0 once the answer is written, 2 for a usage error or a failed write.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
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
// The host's time limit; the process's own CPU limit lies a little above it.
constexpr double seconds = 10.0;

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    Aurn::SOFAReading::ApplyLimits(seconds);
    bool quiet = false;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at)
    {
        if (std::strcmp(argv[at], "--quiet") == 0)
            quiet = true;
        else
            break;
    }
    if (at + 2 != argc || std::strcmp(argv[at], "--") != 0)
    {
        std::fprintf(stderr, "usage: %s [--quiet] -- <path or address>\n", argv[0]);
        return 2;
    }
    if (quiet)
        sofa::Exception::LogToCerr(false);
    const std::string answer = Aurn::SOFAReading::Answer(argv[at + 1]);
    if (!writeAll(answerDescriptor, answer))
        return 2;
    close(answerDescriptor);
    return 0;
}
