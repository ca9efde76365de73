#pragma once

#include <cstdint>
#include <string>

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
    /// up to mostBytes only through MayRead; CPU time a little above the host's time limit, in
    /// case the host is gone. Under AddressSanitizer or ThreadSanitizer no address-space limit is
    /// set (their shadow memory is reserved address space): the program's sanitizer options cap
    /// each allocation at baseBytes instead.
    static void ApplyLimits(double seconds);

    /// Whether the loader may read data that takes that many bytes in this process: yes within
    /// half the starting limit (the rest is for the libraries); beyond it only when the file
    /// holds the data (a local file at least as large as its values) and the limit could be
    /// raised to fit.
    static bool MayRead(std::uint64_t bytes, bool fileHoldsData);
    /// Brings a raised address-space limit back to baseBytes, after an answer.
    static void LowerLimit();

    /// Makes this process ready for its first read while it waits for it: netCDF's and HDF5's own
    /// initialisation, and a heap that keeps the blocks of a set (large ones included) and has
    /// been touched once, so that the first read costs about what a later one does. Stops early
    /// when the descriptor the requests come on (when not negative) has one waiting.
    static void WarmUp(int requests);

    /// Reads the local path or address in this process and answers the set or the refusal.
    /// Never throws.
    static std::string Answer(const std::string& text);
};

} // namespace Aurn
