#pragma once

#include <cstdint>
#include <string>

#include "hrtf/AurnSOFASetTransfer.h"

namespace Aurn
{

/// The code of the SOFA reading program (aurn-sofa-reader): reads one SOFA file or address in
/// its own process with the SOFA loader and turns the set, or the loader's refusal, into the
/// answer for the host (SOFASetTransfer). Its fuzz target runs the same code in process.
class SOFAReading
{
public:
    /// The address space the reading process starts with.
    static constexpr std::uint64_t baseBytes = std::uint64_t(1) << 30;
    /// The most it may grow to, for a set whose data needs it and that the file holds.
    static constexpr std::uint64_t mostBytes = std::uint64_t(6) << 30;

    /// Limits this process (the reading program, at its start): address space baseBytes, raised
    /// towards mostBytes only through MakeRoom. Under AddressSanitizer or ThreadSanitizer no
    /// address-space limit is set (their shadow memory is reserved address space): the program's
    /// sanitizer options cap each allocation at baseBytes instead.
    static void ApplyLimits();
    /// Gives the next read cpuSeconds of CPU time: the soft CPU limit becomes the time this
    /// process has used so far plus that (the system then stops a read that spins with SIGXCPU),
    /// at most CpuCeiling of a finite hard limit. Called before each request, so that a process
    /// that serves many reads never reaches it.
    static void BudgetNextRead(double cpuSeconds);
    /// The most CPU time a reading process lets its reads reach under a finite hard CPU limit of
    /// that many seconds: a second less (but for a limit of 1 s), so that a read stops itself
    /// (SIGXCPU) before the system kills it (SIGKILL, which tells nothing of the cause).
    static std::uint64_t CpuCeiling(std::uint64_t hardSeconds);

    /// Raises the address-space limit so that data of that many bytes fits besides the
    /// libraries (half the starting limit), at most to mostBytes; whether the data fits is then
    /// up to the allocations.
    static void MakeRoom(std::uint64_t bytes);
    /// Brings a raised address-space limit back to baseBytes, after an answer.
    static void LowerLimit();

    /// Where a read tells the size of the data it is about to read (bytes of doubles), once its
    /// counts are known and before it reads the values: the reading program sends it to the host,
    /// whose time cap grows with it. Unset (a read in the host), nothing is told.
    static void SetDataNotice(void (*notice)(std::uint64_t bytes));
    /// Tells the notice (the SOFA readers call it).
    static void DeclareData(std::uint64_t bytes);

    /// Makes this process ready for its first read while it waits for it: netCDF's and HDF5's own
    /// initialisation, and a heap that keeps the blocks of a set (large ones included) and has
    /// been touched once, so that the first read costs about what a later one does. Stops early
    /// when the descriptor the requests come on (when not negative) has one waiting.
    static void WarmUp(int requests);

    /// Reads the local path or address in this process and answers the set or the refusal.
    /// Never throws.
    static SOFASetTransfer::Answer Answer(const std::string& text);
    /// Reads the set in this process into its answer (the data read straight into the answer's
    /// values); throws the loader's refusal. Holds the process-wide netCDF lock.
    static SOFASetTransfer::Answer ReadSet(const std::string& text);
};

} // namespace Aurn
