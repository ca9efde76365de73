#include "hrtf/AurnSOFAReading.h"

#include <malloc.h>
#include <netcdf.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "hrtf/AurnSOFASetTransfer.h"
#include "sofa/SOFANetCDFLock.h"
#include "text/VelomDspException.h"

// AddressSanitizer and ThreadSanitizer reserve more address space for their shadow memory than
// the limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AURN_SOFA_READING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AURN_SOFA_READING_SANITIZED 1
#endif
#endif

namespace Aurn
{

namespace
{
// Whether ApplyLimits set an address-space limit in this process.
std::atomic<bool> limited{false};
std::atomic<void (*)(std::uint64_t)> dataNotice{nullptr};
} // namespace

void SOFAReading::SetDataNotice(void (*notice)(std::uint64_t bytes))
{
    dataNotice.store(notice);
}

void SOFAReading::DeclareData(std::uint64_t bytes)
{
    if (void (*notice)(std::uint64_t) = dataNotice.load())
        notice(bytes);
}

void SOFAReading::ApplyLimits()
{
#if !defined(AURN_SOFA_READING_SANITIZED)
    const rlimit space = {baseBytes, mostBytes};
    if (setrlimit(RLIMIT_AS, &space) == 0)
        limited.store(true);
#endif
}

void SOFAReading::BudgetNextRead(double cpuSeconds)
{
    rusage used = {};
    rlimit time = {};
    if (getrusage(RUSAGE_SELF, &used) != 0 || getrlimit(RLIMIT_CPU, &time) != 0)
        return;
    // The limit counts whole seconds: what was used is rounded up.
    const double usedSeconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                               double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
    rlim_t soft = static_cast<rlim_t>(std::ceil(usedSeconds + (cpuSeconds > 1.0 ? cpuSeconds : 1.0)));
    // The hard limit stays as it is: a process may lower it but never raise it again. The read
    // stops itself a second before it (SIGXCPU), so that the system never kills it there.
    if (time.rlim_max != RLIM_INFINITY && soft > CpuCeiling(time.rlim_max))
        soft = CpuCeiling(time.rlim_max);
    time.rlim_cur = soft;
    setrlimit(RLIMIT_CPU, &time);
}

std::uint64_t SOFAReading::CpuCeiling(std::uint64_t hardSeconds)
{
    return hardSeconds > 1 ? hardSeconds - 1 : hardSeconds;
}

void SOFAReading::MakeRoom(std::uint64_t bytes)
{
    rlimit space = {};
    if (!limited.load() || getrlimit(RLIMIT_AS, &space) != 0)
        return;
    std::uint64_t wanted = baseBytes / 2 + bytes;
    if (wanted > mostBytes)
        wanted = mostBytes;
    if (space.rlim_cur >= wanted || (space.rlim_max != RLIM_INFINITY && wanted > space.rlim_max))
        return;
    space.rlim_cur = static_cast<rlim_t>(wanted);
    setrlimit(RLIMIT_AS, &space);
}

void SOFAReading::LowerLimit()
{
    rlimit space = {};
    if (!limited.load() || getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur <= baseBytes)
        return;
    space.rlim_cur = baseBytes;
    setrlimit(RLIMIT_AS, &space);
}

void SOFAReading::WarmUp(int requests)
{
    {
        // nc_open initialises netCDF (and through it HDF5) before it looks at the path; a folder
        // is no file, so nothing is opened.
        const sofa::NetCDFLock lock;
        int id = -1;
        if (nc_open("/", NC_NOWRITE, &id) == NC_NOERR)
            nc_close(id);
    }
    // The blocks of a set come from the heap and stay there between reads, rather than fresh
    // mappings whose every page faults on first touch (glibc takes at most 32 MB as the
    // threshold). The heap's first pages are touched here, a slice at a time, until a request
    // comes: the read would touch them itself.
    constexpr int threshold = 32 << 20;
    constexpr std::size_t heapBytes = std::size_t(24) << 20;
    constexpr std::size_t slice = std::size_t(1) << 20;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold * 2);
    char* block = static_cast<char*>(std::malloc(heapBytes));
    if (block == nullptr)
        return;
    // Zeros, a byte a page, through a volatile pointer (a plain zero fill of fresh memory may
    // become a calloc that touches nothing): the heap stays as a fresh process's, so that a
    // damaged file meets the same memory as in a process started for it.
    volatile char* pages = block;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < heapBytes; at += slice)
    {
        pollfd waiting = {requests, POLLIN, 0};
        if (requests >= 0 && poll(&waiting, 1, 0) != 0)
            break;
        for (std::size_t p = at; p < at + slice; p += page)
            pages[p] = 0;
    }
    std::free(block);
}

SOFASetTransfer::Answer SOFAReading::Answer(const std::string& text)
{
    try
    {
        return ReadSet(text);
    }
    catch (const velomdsp::Exception& e)
    {
        return SOFASetTransfer::EncodeRefusal(e.GetMessage().Str());
    }
    catch (const std::exception& e)
    {
        return SOFASetTransfer::EncodeRefusal(std::string(e.what()) + " occured when loading " + text);
    }
    catch (...)
    {
        return SOFASetTransfer::EncodeRefusal("unknown exception occured when loading " + text);
    }
}

} // namespace Aurn
