#pragma once

#include <string>

#include "hrtf/AurnSOFASetTransfer.h"

namespace Aurn
{

/// Runs the SOFA reading program ("aurn-sofa-reader") and hands it the files and addresses to read,
/// one at a time; collects its answers (see SOFASetTransfer). netCDF and HDF5 parse damaged files
/// unsafely (a heap corrupted inside HDF5 aborts the process; a 2 KB header can make netCDF
/// allocate gigabytes), so the host never opens a SOFA file itself: the program reads it, started
/// with posix_spawn (no fork of a host that runs audio threads), with about 1 GB of address space
/// (more, up to 6 GB, for a set whose data needs it), a CPU budget per read (the program's own
/// limit, raised before each request and kept a second below a finite hard CPU limit the host
/// inherited, so that a read stops itself with SIGXCPU before the system would kill it; a process
/// that has served reads serves the next only when what is left below that ceiling covers the
/// read's whole budget, a fresh one otherwise), no core file, and killed when a read makes no
/// progress for the time limit (10 s unless set) or when the load has lasted its time cap (30 s and
/// a second per 16 MiB of the data the file declares, counted up to the values of the largest set
/// the host takes as doubles, 1 GiB); it ends with the host (its request pipe's end, and its
/// parent's death signal when the host's main thread started it). The process serves the next read
/// after a set (a fresh process pays netCDF's and HDF5's start-up every time) and ends after a
/// refusal, so that a file that may have left netCDF or HDF5 unsound is never followed by another
/// in the same process. Only SIGXCPU names a read for its CPU time; any other signal the host did
/// not send (SIGKILL from another process or the out-of-memory killer included) is told as that
/// signal, and a process that had served or waited before and dies so is asked the same read again
/// once, in a fresh process with what is left of the load's time cap, whose answer stands: some
/// damaged files take HDF5 down only in a heap that is no longer fresh. A process the host killed
/// is never asked again. The program's standard output and error come to the host, which holds them
/// (the first 64 KiB) and writes them to its own standard error when the read has ended, all that
/// the process wrote before its answer, and leaves out those of a process whose read is asked again
/// (glibc's report of the heap HDF5 corrupted); what an idle process writes is shown at the next
/// read or when it is ended. That write never waits and never raises SIGPIPE (a pipe nobody reads,
/// or whose reader has gone), is made without the lock that reads take turns on, and leaves
/// descriptor 2's flags as they are; what the standard error does not take is dropped, and counted
/// in a line with the next output it takes. A read that throws (no room for its answer) ends the
/// process before the exception leaves. An object that will load sets calls Prestart when it is
/// made, and a refusal that ended the process starts the next one, so that a load mostly finds a
/// process that has started and made netCDF and HDF5 ready while the host did other things. Answers
/// are decoded as they come; an ended process is always reaped, and signalled and waited for only
/// through its process descriptor; the pipes are close-on-exec, the child inherits no other
/// descriptor, and a request to a process that died raises no SIGPIPE in the host.
///
/// The program is looked for at the path set with SetProgram, else next to the module that holds
/// this code (the externals' folder, where it is built and installed). Control threads only;
/// reads from several threads take their turns.
class SOFAReadingProcess
{
public:
    /// The program's file name.
    static const char* const programName;

    /// What a read gave.
    struct Outcome
    {
        /// True when the program answered (the decoder has what it wrote, to be finished),
        /// also when the decoder found the answer malformed.
        bool answered = false;
        /// Otherwise why not, for the refusal: "the reading process stopped: signal 6", ...
        std::string cause;
        /// The load's time cap in seconds as its reads' notices left it (0 when no read began).
        double cap = 0.0;
    };

    /// Reads the local path or address; the answer goes into the decoder as it comes.
    /// reports: whether the SOFA interface's reports reach standard error (the program writes
    /// them, and the host passes them on to its standard error when the read has ended).
    static Outcome Read(const std::string& text, bool reports, SOFASetTransfer::Decoder& decoder);

    /// Starts the reading process when none runs and returns at once (posix_spawn; the program
    /// gets ready by itself). Never waits: when a read or another start holds the process,
    /// nothing is done. Does nothing when the program cannot be found (the read says so). Any
    /// thread; an idle process ends when the host does (the end of its requests).
    static void Prestart();
    /// Whether Prestart starts anything (yes unless set): test programs, which make many
    /// configurations in short-lived processes and load few sets, switch it off.
    static void SetPrestart(bool enabled);
    /// Ends the reading process; the next read starts a fresh one (after an answer that failed
    /// the host's check).
    static void Restart();
    /// The program to run (a test program sets the one in its build tree); an empty path
    /// restores the search next to the module. Ends the reading process.
    static void SetProgram(const std::string& path);
    /// The program's path when it exists and is executable; empty otherwise, with where it was
    /// looked for in looked.
    static std::string FindProgram(std::string& looked);
    /// How long a read may go without progress (no answer bytes, no CPU time, not waiting for
    /// a processor) before the program is killed, in seconds (10 unless set).
    static void SetTimeLimit(double seconds);
    /// The longest a load may take in all, whatever its progress, in seconds (30 unless set); a
    /// second more per 16 MiB of the data the file declares (the program tells it before it
    /// reads the data), up to 1 GiB (64 s more). A read asked again has what is left of it.
    static void SetTimeCap(double seconds);
    /// The CPU time one read may take before the program stops itself, in seconds (15 unless
    /// set; whole seconds, at least 1). Ends the reading process: the next one has the limit.
    static void SetCpuLimit(double seconds);
};

} // namespace Aurn
