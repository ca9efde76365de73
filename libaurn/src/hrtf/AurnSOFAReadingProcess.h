#pragma once

#include <string>

namespace Aurn
{

/// Runs the SOFA reading program ("aurn-sofa-reader") for one file or address and collects its
/// answer (see SOFASetTransfer). netCDF and HDF5 parse damaged files unsafely (a heap corrupted
/// inside HDF5 aborts the process; a 2 KB header can make netCDF allocate gigabytes), so the host
/// never opens a SOFA file itself: the program reads it, started with posix_spawn (no fork of a
/// host that runs audio threads), with at most about 1 GB of address space (more only for a set
/// whose declared size needs it and that the file can hold) and killed after the time limit
/// (10 s unless set). The answer is read from a pipe with a deadline; the child is always reaped;
/// the pipe's ends are close-on-exec and the child inherits no other descriptor.
///
/// The program is looked for at the path set with SetProgram, else next to the module that holds
/// this code (the externals' folder, where it is built and installed). Control threads only; any
/// number of reads may run at once.
class SOFAReadingProcess
{
public:
    /// The program's file name.
    static const char* const programName;

    /// What a read gave.
    struct Outcome
    {
        /// True when the program ran to its end with status 0; answer holds what it wrote.
        bool answered = false;
        std::string answer;
        /// Otherwise why not, for the refusal: "the reading process stopped: signal 6", ...
        std::string cause;
    };

    /// Reads the local path or address. reports: whether the SOFA interface's reports reach
    /// standard error (the program writes them to the host's standard error).
    static Outcome Read(const std::string& text, bool reports);

    /// The program to run (a test program sets the one in its build tree); an empty path
    /// restores the search next to the module.
    static void SetProgram(const std::string& path);
    /// The program's path when it exists and is executable; empty otherwise, with where it was
    /// looked for in looked.
    static std::string FindProgram(std::string& looked);
    /// The time a read may take before the program is killed, in seconds (10 unless set).
    static void SetTimeLimit(double seconds);
};

} // namespace Aurn
