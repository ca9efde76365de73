#include "hrtf/AurnSOFAReadingProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "hrtf/AurnSOFAReading.h"
#include "hrtf/AurnSOFASetTransfer.h"

extern char** environ;

namespace Aurn
{

const char* const SOFAReadingProcess::programName = "aurn-sofa-reader";

namespace
{
using Clock = std::chrono::steady_clock;

// The answer of the largest set the loader takes, with room for its texts.
constexpr std::uint64_t maxAnswer = SOFASetTransfer::maxAnswer;
// How long a reading process that has answered may take to end by itself.
constexpr double graceSeconds = 1.0;
// How much of a reading process's standard output and error the host holds back for its read.
constexpr std::size_t heldMost = std::size_t(64) << 10;

/// The reading process that serves the loads, one at a time: the program, its request pipe
/// (its standard input), its answer pipe (its descriptor 3) and its output pipe (its standard
/// output and error). It stays after a set was read
/// and ends by itself after a refusal; every read holds the mutex.
struct Server
{
    std::mutex mutex;
    std::string programSet;
    std::string program;
    pid_t pid = 0;
    // The process's descriptor, opened right after the start: every signal and wait goes
    // through it, so that a pid reaped elsewhere (a host's own SIGCHLD handler) and reused is
    // never signalled. -1 on a kernel without them.
    int process = -1;
    int request = -1;
    int answer = -1;
    // Whether the process has served a request or waited idle before the current one: its heap
    // is no longer the fresh, zeroed memory of a new process.
    bool used = false;
    // The read end of the process's standard output and error (non-blocking), -1 once every
    // writer has closed it; what came of it since it was last shown (at most heldMost bytes) and
    // how many bytes more were left out.
    int output = -1;
    std::string held;
    std::uint64_t dropped = 0;
};

// Made on first use, so that a static initialiser elsewhere may call SetProgram.
Server& server()
{
    static Server* s = new Server();
    return *s;
}

std::atomic<double> timeLimit{10.0};
std::atomic<double> timeCap{30.0};
std::atomic<double> cpuLimit{15.0};
// How fast the time cap grows with the data a read declares: a second per this many bytes.
constexpr double capBytesPerSecond = 16.0 * 1024 * 1024;
// The most declared data the cap grows for: the values of the largest set the host takes, as
// the doubles a file holds them in (an SOS file holds six values for the host's four or five,
// and a reading program may declare anything).
constexpr std::uint64_t capMostBytes = SOFASetTransfer::maxValues * sizeof(double);
std::atomic<bool> prestartEnabled{true};
// How many bytes of the readers' output the host's standard error has not taken (told with the
// next output it takes).
std::atomic<std::uint64_t> notTaken{0};

// An address inside this code: dladdr names the module (external or program) that holds it.
void anchor() {}

std::string moduleFolder()
{
    Dl_info info = {};
    std::string module;
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0')
        module = info.dli_fname;
    char* real = module.empty() ? nullptr : realpath(module.c_str(), nullptr);
    if (real == nullptr)
        real = realpath("/proc/self/exe", nullptr);
    if (real == nullptr)
        return module;
    module = real;
    std::free(real);
    const std::size_t slash = module.rfind('/');
    return slash == std::string::npos ? std::string(".") : module.substr(0, slash);
}

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

void signalReader(const Server& s, int number)
{
    if (s.process >= 0)
        syscall(SYS_pidfd_send_signal, s.process, number, nullptr, 0);
    else if (s.pid > 0)
        kill(s.pid, number);
}

/// Whether the child has ended (reaped now, or elsewhere: status -1).
bool ended(Server& s, int& status)
{
    if (s.process >= 0)
    {
        // The system call itself: glibc's waitid may not know P_PIDFD.
        siginfo_t info = {};
        if (syscall(SYS_waitid, P_PIDFD, s.process, &info, WEXITED | WNOHANG, nullptr) != 0)
        {
            status = -1;
            return errno != EINTR;
        }
        if (info.si_pid == 0)
            return false;
        status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : (info.si_status & 0x7f);
        return true;
    }
    const pid_t r = waitpid(s.pid, &status, WNOHANG);
    if (r == s.pid)
        return true;
    if (r < 0 && errno != EINTR)
    {
        status = -1;
        return true;
    }
    return false;
}

/// Takes what the process has written to its standard output and error so far, without waiting:
/// the first heldMost bytes are held, the rest only counted.
void drainOutput(Server& s)
{
    char buffer[4096];
    while (s.output >= 0)
    {
        const ssize_t got = read(s.output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0)
        {
            // Every writer has closed it (or it failed): nothing more comes.
            close(s.output);
            s.output = -1;
            return;
        }
        const std::size_t kept = std::min(heldMost - std::min(heldMost, s.held.size()), static_cast<std::size_t>(got));
        s.held.append(buffer, kept);
        s.dropped += static_cast<std::uint64_t>(got) - kept;
    }
}

/// Forgets what was held of the process's output (its read is asked again).
void dropOutput(Server& s)
{
    s.held.clear();
    s.dropped = 0;
}

/// What was held of a process's output, taken from the server to be shown once its lock is
/// released: the bytes, and how many more were left out.
struct Output
{
    std::string held;
    std::uint64_t dropped = 0;
};

Output takeOutput(Server& s)
{
    Output output;
    output.held.swap(s.held);
    output.dropped = s.dropped;
    s.dropped = 0;
    return output;
}

/// Holds SIGPIPE in this thread while it writes to a pipe whose reader may be gone (a write
/// there must not end the host), and takes back one that a write raised (Raised); one that was
/// pending before stays.
class PipeSignalHeld
{
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld()
    {
        if (raised && !wasPending)
        {
            const timespec none = {0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

    /// A write failed: it may have raised SIGPIPE.
    void Raised() { raised = true; }

private:
    sigset_t pipeSignal;
    sigset_t old;
    bool wasPending = false;
    bool raised = false;
};

/// Writes to the host's standard error what it takes at once; how many bytes it took. It never
/// waits for it (a pipe nobody reads, a terminal whose output is held), never ends the host (a
/// pipe whose reader has gone), and leaves the file status flags of descriptor 2, which every
/// thread and process that shares it sees, as they are: a socket is sent to with MSG_DONTWAIT, a
/// pipe or a terminal written through an open file description of its own that is non-blocking
/// (a pipe with no reader takes nothing, and one that cannot be opened so takes nothing either),
/// and anything else (a file) never keeps a write waiting.
std::size_t writeToStandardError(const std::string& bytes)
{
    struct stat status = {};
    if (bytes.empty() || fstat(2, &status) != 0)
        return 0;
    PipeSignalHeld held;
    const bool socket = S_ISSOCK(status.st_mode);
    int fd = 2;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
    {
        fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return 0;
    }
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const char* from = bytes.data() + done;
        const std::size_t size = bytes.size() - done;
        const ssize_t wrote = socket ? send(fd, from, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, from, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            held.Raised();
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (fd != 2)
        close(fd);
    return done;
}

/// Writes what was held of a process's output to the host's standard error, with a line for
/// what was left out; called without the server's lock. What the standard error does not take
/// is dropped and counted, and the count is told with the next output it takes.
void showOutput(const Output& output) noexcept
{
    if (output.held.empty() && output.dropped == 0)
        return;
    try
    {
        std::string text;
        const std::uint64_t before = notTaken.exchange(0);
        if (before > 0)
            text = std::string("[") + SOFAReadingProcess::programName + ": " + std::to_string(before) +
                   " bytes of its output not shown: the standard error took no more]\n";
        const std::size_t told = text.size();
        text += output.held;
        if (output.dropped > 0)
        {
            if (!output.held.empty() && output.held.back() != '\n')
                text += '\n';
            text += std::string("[") + SOFAReadingProcess::programName + ": " + std::to_string(output.dropped) +
                    " bytes more of its output left out]\n";
        }
        const std::size_t taken = writeToStandardError(text);
        notTaken += taken < told ? before + (text.size() - told) : text.size() - taken;
    }
    catch (...)
    {
        // No memory for the text: the output is dropped, and so is its count.
    }
}

/// Waits for the child to end, killing it once the deadline has passed, and takes its output
/// meanwhile; its wait status, or -1 when the process was reaped elsewhere (a host that ignores
/// SIGCHLD). Woken by the child's end through its process descriptor or by its output; without
/// a process descriptor (an older kernel), by polling.
int reap(Server& s, Clock::time_point deadline, bool& killed)
{
    long pauseNs = 200000;
    int status = -1;
    while (!ended(s, status))
    {
        const Clock::time_point now = Clock::now();
        if (now >= deadline && !killed)
        {
            signalReader(s, SIGKILL);
            killed = true;
        }
        drainOutput(s);
        if (s.process >= 0)
        {
            const long long left =
                killed ? 1000 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd p[2] = {{s.process, POLLIN, 0}, {s.output, POLLIN, 0}};
            poll(p, 2, static_cast<int>(left < 1000 ? left : 1000));
        }
        else
        {
            const timespec pause = {0, pauseNs};
            nanosleep(&pause, nullptr);
            pauseNs = pauseNs < 10000000 ? pauseNs * 2 : pauseNs;
        }
    }
    return status;
}

/// A close-on-exec pipe whose ends are above descriptor 3 (the child's answer descriptor: a dup2
/// onto itself would keep the close-on-exec flag).
bool pipeAbove3(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i)
    {
        if (fds[i] <= 3)
        {
            const int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 4);
            close(fds[i]);
            fds[i] = moved;
        }
    }
    if (fds[0] < 0 || fds[1] < 0)
    {
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
        return false;
    }
    return true;
}

/// Closes the pipes and reaps the process (killed when it does not end within the time); what
/// it wrote until then stays held.
int stop(Server& s, double within, bool& killed)
{
    if (s.request >= 0)
        close(s.request);
    if (s.answer >= 0)
        close(s.answer);
    s.request = -1;
    s.answer = -1;
    int status = 0;
    if (s.pid > 0)
        status = reap(s, Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(within)), killed);
    // What is left in the pipe; a process of its own that still holds it open is not waited for.
    drainOutput(s);
    if (s.output >= 0)
        close(s.output);
    s.output = -1;
    if (s.process >= 0)
        close(s.process);
    s.process = -1;
    s.pid = 0;
    s.used = false;
    return status;
}

bool start(Server& s, const std::string& program, std::string& cause)
{
    int request[2];
    int answer[2];
    int output[2];
    if (!pipeAbove3(request))
    {
        cause = "the reading process could not be started: no pipe";
        return false;
    }
    if (!pipeAbove3(answer))
    {
        close(request[0]);
        close(request[1]);
        cause = "the reading process could not be started: no pipe";
        return false;
    }
    if (!pipeAbove3(output))
    {
        for (const int fd : {request[0], request[1], answer[0], answer[1]})
            close(fd);
        cause = "the reading process could not be started: no pipe";
        return false;
    }
    // The host drains it while a read lasts and before the next, and never waits for it; a
    // larger pipe lets an idle process write more before it would wait for the host.
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
    // A set's answer takes megabytes: a larger pipe spares the two processes a turn per 64 KB
    // (the system's limit may refuse it; the default then serves).
    fcntl(answer[0], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, request[0], 0);
    // Whatever the program and its libraries print comes to the host, which shows it on its own
    // standard error once the read has ended, unless the read is asked again.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_adddup2(&actions, answer[1], 3);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string arg0 = program;
    std::string serve = "--serve";
    std::string cpuOption = "--cpu-seconds";
    std::string cpu = seconds(cpuLimit.load());
    // The reader ends when its parent does; the parent is the thread that starts it, so only a
    // start from the host's main thread names it (one from a thread that may end first must not).
    std::string parentOption = "--parent";
    std::string parent = std::to_string(getpid());
    const bool mainThread = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    char* argv[] = {arg0.data(), serve.data(), cpuOption.data(), cpu.data(),
                    mainThread ? parentOption.data() : nullptr, parent.data(), nullptr};
    // The host's environment, with the reader's heap on large pages where the system has them: a
    // set touches megabytes of fresh memory, and a fault per small page costs about as much as
    // the read itself in a virtual machine. A choice of the user's own stays.
    const char* tunablesName = "GLIBC_TUNABLES=";
    std::string tunables = std::string(tunablesName) + "glibc.malloc.hugetlb=1";
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        if (std::strncmp(*e, tunablesName, std::strlen(tunablesName)) != 0)
            environment.push_back(*e);
        else if (std::strstr(*e, "glibc.malloc.hugetlb") != nullptr)
            tunables = *e;
        else
            tunables = std::string(*e) + ":glibc.malloc.hugetlb=1";
    }
    environment.push_back(tunables.data());
    environment.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(request[0]);
    close(answer[1]);
    close(output[1]);
    if (spawned != 0)
    {
        close(request[1]);
        close(answer[0]);
        close(output[0]);
        cause = "the reading process could not be started: error " + std::to_string(spawned);
        return false;
    }
    s.pid = pid;
    s.process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (s.process >= 0)
        fcntl(s.process, F_SETFD, FD_CLOEXEC);
    s.request = request[1];
    s.answer = answer[0];
    s.output = output[0];
    s.program = program;
    return true;
}

/// Writes the request with SIGPIPE held (a reading process that has died must not end the host).
bool writeRequest(int fd, const std::string& bytes)
{
    PipeSignalHeld held;
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            held.Raised();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

enum class Got
{
    All,
    Ended,
    Late,
    Capped,
    TooMuch,
    Malformed
};

/// The process's state letter and the CPU time it has used (clock ticks); false when they
/// cannot be read.
bool readStat(pid_t pid, char& state, unsigned long long& ticks)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* end = std::strrchr(text, ')');
    if (end == nullptr)
        return false;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (std::sscanf(end + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system) != 3)
        return false;
    ticks = user + system;
    return true;
}

/// Whether the process shows it is working: the CPU time it has used (clock ticks), and whether
/// it is running or waiting for a processor. False when it cannot be read.
bool working(pid_t pid, unsigned long long& cpuTicks)
{
    char state = 0;
    unsigned long long ticks = 0;
    if (!readStat(pid, state, ticks))
        return false;
    const bool progressed = ticks != cpuTicks || state == 'R';
    cpuTicks = ticks;
    return progressed;
}

Clock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// The time cap of one load, from its start: its base seconds, grown by a second per
/// capBytesPerSecond of the data its reads declare (up to capMostBytes). A read asked again in a
/// fresh process has what is left of it.
struct LoadCap
{
    Clock::time_point start;
    double base = 0.0;
    double total = 0.0;

    Clock::time_point End() const { return start + toDuration(total); }
    void Declared(std::uint64_t bytes)
    {
        total = std::max(total, base + double(std::min(bytes, capMostBytes)) / capBytesPerSecond);
    }
    std::string Cause() const
    {
        return "the reading process did not answer within " + seconds(std::round(total)) + " s";
    }
};

/// Reads the answer (its 8-byte length, then the answer) into the decoder as it comes, and the
/// process's output meanwhile. The process is given up when it makes no progress for the time
/// limit (no answer bytes, no CPU time, not waiting for a processor), and in any case at the end
/// of the load's cap, which grows with the data the read declares in its notices.
Got readAnswer(Server& s, double limit, LoadCap& cap, SOFASetTransfer::Decoder& decoder)
{
    const auto window = toDuration(limit);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    unsigned long long cpuTicks = 0;
    working(s.pid, cpuTicks);
    std::uint64_t length = 0;
    char head[8];
    std::size_t headRead = 0;
    std::uint64_t done = 0;
    constexpr std::size_t piece = std::size_t(1) << 20;
    std::unique_ptr<char[]> buffer;
    for (;;)
    {
        if (headRead == 8 && done == length)
            return Got::All;
        const Clock::time_point now = Clock::now();
        if (now - lastProgress >= window)
            return Got::Late;
        if (now >= cap.End())
            return Got::Capped;
        const Clock::time_point until = std::min(lastProgress + window, cap.End());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        pollfd p[2] = {{s.answer, POLLIN, 0}, {s.output, POLLIN, 0}};
        const int ready = poll(p, 2, static_cast<int>(std::min<long long>(left, 250)));
        if (ready < 0 && errno != EINTR)
            return Got::Ended;
        if (ready > 0 && p[1].revents != 0)
            drainOutput(s);
        if (ready <= 0 || p[0].revents == 0)
        {
            if (working(s.pid, cpuTicks))
                lastProgress = Clock::now();
            continue;
        }
        ssize_t got = 0;
        if (headRead < 8)
        {
            got = read(s.answer, head + headRead, 8 - headRead);
            if (got > 0)
            {
                headRead += static_cast<std::size_t>(got);
                if (headRead == 8)
                {
                    std::memcpy(&length, head, 8);
                    if ((length & SOFASetTransfer::noticeBit) != 0)
                    {
                        // The data the read is about to read: the cap grows with it.
                        cap.Declared(length & ~SOFASetTransfer::noticeBit);
                        headRead = 0;
                        length = 0;
                    }
                    else if (length > maxAnswer)
                        return Got::TooMuch;
                }
            }
        }
        else
        {
            if (!buffer)
                buffer.reset(new char[piece]);
            got = read(s.answer, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done)));
            if (got > 0)
            {
                done += static_cast<std::uint64_t>(got);
                if (!decoder.Take(buffer.get(), static_cast<std::size_t>(got)))
                    return Got::Malformed;
            }
        }
        if (got == 0)
            return Got::Ended;
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Got::Ended;
        }
        lastProgress = Clock::now();
    }
}

/// The CPU time the process has used, in seconds; negative when it cannot be read.
double cpuSecondsOf(pid_t pid)
{
    char state = 0;
    unsigned long long ticks = 0;
    if (!readStat(pid, state, ticks))
        return -1.0;
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

/// The CPU time the reader lets a read reach under the finite hard CPU limit that the host and
/// its readers inherited (a second below it), in seconds; 0 when the hard limit is infinite.
double cpuCeiling()
{
    rlimit time = {};
    if (getrlimit(RLIMIT_CPU, &time) != 0 || time.rlim_max == RLIM_INFINITY)
        return 0.0;
    return double(SOFAReading::CpuCeiling(time.rlim_max));
}

/// Whether a process that has served reads has too little left below its CPU ceiling for the
/// next read's whole budget (in whole seconds, as the reader sets it; a fresh process has at most
/// the ceiling): a fresh process then serves the read, so that no read is cut short by what
/// earlier reads used.
bool nearHardCpuLimit(const Server& s)
{
    const double ceiling = cpuCeiling();
    if (ceiling <= 0.0)
        return false;
    const double budget = std::min(std::ceil(std::max(cpuLimit.load(), 1.0)), ceiling);
    const double used = cpuSecondsOf(s.pid);
    return used >= 0.0 && std::ceil(used) + budget > ceiling;
}

/// How a reading process ended, decided in one place: whether the host killed it, whether it
/// stopped for its CPU time, whether its read may be asked again in a fresh process, and the
/// cause the host tells (empty when it ended well, and when the host killed it: the host tells
/// why). Only its own CPU limit (SIGXCPU, a second before a finite hard limit) stops it for its
/// CPU time; any SIGKILL the host did not send (another process, the system's out-of-memory
/// killer) is only a signal, whatever CPU time it had used.
struct End
{
    bool byHost = false;
    bool cpuTime = false;
    bool askAgain = false;
    std::string cause;
};

/// status: the wait status (-1 when reaped elsewhere); killed: whether the host killed it;
/// reused: whether it had served or waited before the read, which has not been asked again yet
/// (only then a death of its own is asked again: some damaged files take netCDF or HDF5 down only
/// in a heap that is no longer fresh).
End endOf(int status, bool killed, bool reused)
{
    End end;
    end.byHost = killed;
    if (killed || status == -1)
        return end;
    if (WIFSIGNALED(status))
    {
        end.cpuTime = WTERMSIG(status) == SIGXCPU;
        end.askAgain = reused && !end.cpuTime;
        const double ceiling = cpuCeiling();
        const double allowed = ceiling > 0.0 ? std::min(cpuLimit.load(), ceiling) : cpuLimit.load();
        end.cause = end.cpuTime ? "the reading process used more than " + seconds(allowed) + " s of processor time"
                                : "the reading process stopped: signal " + std::to_string(WTERMSIG(status));
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        end.cause = "the reading process stopped: exit status " + std::to_string(WEXITSTATUS(status));
    return end;
}
} // namespace

void SOFAReadingProcess::SetProgram(const std::string& path)
{
    Server& s = server();
    Output output;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.programSet = path;
        bool killed = false;
        stop(s, 1.0, killed);
        output = takeOutput(s);
    }
    showOutput(output);
}

void SOFAReadingProcess::Restart()
{
    Server& s = server();
    Output output;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        bool killed = false;
        stop(s, 1.0, killed);
        output = takeOutput(s);
    }
    showOutput(output);
}

void SOFAReadingProcess::SetPrestart(bool enabled)
{
    prestartEnabled.store(enabled);
}

void SOFAReadingProcess::Prestart()
{
    if (!prestartEnabled.load())
        return;
    Server& s = server();
    std::unique_lock<std::mutex> lock(s.mutex, std::try_to_lock);
    if (!lock.owns_lock() || s.pid > 0)
        return;
    const std::string program = s.programSet.empty() ? moduleFolder() + "/" + programName : s.programSet;
    if (access(program.c_str(), X_OK) != 0)
        return;
    std::string cause;
    start(s, program, cause);
}

void SOFAReadingProcess::SetTimeLimit(double limit)
{
    timeLimit.store(limit);
}

void SOFAReadingProcess::SetTimeCap(double seconds)
{
    timeCap.store(seconds);
}

std::string SOFAReadingProcess::FindProgram(std::string& looked)
{
    std::string path;
    {
        Server& s = server();
        const std::lock_guard<std::mutex> lock(s.mutex);
        path = s.programSet;
    }
    if (path.empty())
        path = moduleFolder() + "/" + programName;
    if (access(path.c_str(), X_OK) == 0)
        return path;
    looked = path;
    return std::string();
}

namespace
{
/// One read in the process that the server holds (the caller holds its mutex). A process that
/// had served or waited before and dies of a signal of its own (not for its CPU time; never one
/// the host killed: see endOf) is asked again once in a fresh process, with what is left of the
/// load's time cap: netCDF and HDF5 take some damaged files down only in a heap that is no longer
/// fresh (freeing what they never set), and the fresh process's answer stands. What the first
/// process wrote is then left out; the output of the process whose end is told is held, all of
/// what it wrote before its read ended, for the caller to show. What an idle process wrote
/// before the read goes into idle.
SOFAReadingProcess::Outcome readIn(Server& s, const std::string& program, const std::string& request,
                                   SOFASetTransfer::Decoder& decoder, Output& idle)
{
    SOFAReadingProcess::Outcome outcome;
    const double limit = timeLimit.load();
    bool killed = false;
    if (s.pid > 0 && (s.program != program || (s.used && nearHardCpuLimit(s))))
        stop(s, 1.0, killed);
    // What an idle process wrote belongs to no read: it is shown before the read's own.
    drainOutput(s);
    idle = takeOutput(s);
    LoadCap cap;
    cap.start = Clock::now();
    cap.base = timeCap.load();
    cap.total = cap.base;
    for (int round = 0;; ++round)
    {
        // A process that served before may have ended meanwhile: one fresh start is tried.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const bool fresh = s.pid <= 0;
            if (fresh && !start(s, program, outcome.cause))
                return outcome;
            if (writeRequest(s.request, request))
                break;
            killed = false;
            const int status = stop(s, 1.0, killed);
            if (fresh || attempt == 1)
            {
                outcome.cause = endOf(status, killed, false).cause;
                if (outcome.cause.empty())
                    outcome.cause = "the reading process took no request";
                return outcome;
            }
        }
        const bool used = s.used;
        s.used = true;
        const Got got = readAnswer(s, limit, cap, decoder);
        outcome.cap = cap.total;
        killed = false;
        if (got != Got::All)
        {
            if (got != Got::Ended)
            {
                signalReader(s, SIGKILL);
                killed = true;
            }
            // A process that closed its answer is ending: it is given a moment to end by itself,
            // so that its own end (a signal, a status) is what is reported.
            const int status = stop(s, got == Got::Ended ? graceSeconds : 0.0, killed);
            const End end = endOf(status, killed, used && round == 0);
            if (end.askAgain)
            {
                decoder.Reset();
                dropOutput(s);
                if (Clock::now() < cap.End())
                    continue;
                outcome.cause = cap.Cause();
                return outcome;
            }
            if (got == Got::Late)
                outcome.cause = "the reading process was stopped after " + seconds(limit) + " s";
            else if (got == Got::Capped)
                outcome.cause = cap.Cause();
            else if (got == Got::TooMuch)
                outcome.cause = "the reading process answered too much";
            else if (got == Got::Ended && end.byHost)
                outcome.cause = "the reading process closed its answer and did not end";
            else if (got == Got::Ended)
                outcome.cause = end.cause;
            // Malformed, or ended with status 0: whatever came is checked as it is.
            outcome.answered = outcome.cause.empty();
            return outcome;
        }
        // After a refusal the process ends by itself (the file may have left netCDF or HDF5
        // unsound); one that does not is killed after a moment, and its answer stands.
        if (decoder.IsRefusal())
        {
            const int status = stop(s, graceSeconds, killed);
            const End end = endOf(status, killed, false);
            if (!end.cause.empty())
            {
                outcome.cause = end.cause;
                return outcome;
            }
            // The process refused and ended: the next one gets ready meanwhile.
            std::string unused;
            if (prestartEnabled.load())
                start(s, program, unused);
        }
        else
        {
            // What the process wrote before its answer is in the pipe by now: it is this read's.
            drainOutput(s);
        }
        outcome.answered = true;
        return outcome;
    }
}
} // namespace

SOFAReadingProcess::Outcome SOFAReadingProcess::Read(const std::string& text, bool reports,
                                                     SOFASetTransfer::Decoder& decoder)
{
    Outcome outcome;
    std::string looked;
    const std::string program = FindProgram(looked);
    if (program.empty())
    {
        outcome.cause = "no SOFA reading program at " + looked;
        return outcome;
    }

    // The request: flags (1: no reports), the text's length and the text.
    std::string request;
    const std::uint32_t flags = reports ? 0u : 1u;
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    request.append(reinterpret_cast<const char*>(&flags), sizeof flags);
    request.append(reinterpret_cast<const char*>(&length), sizeof length);
    request += text;

    Server& s = server();
    Output idle;
    Output own;
    std::exception_ptr failed;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        try
        {
            outcome = readIn(s, program, request, decoder, idle);
        }
        catch (...)
        {
            // A read left half done (no room for its answer) ends its process: the rest of that
            // answer must never reach the next read.
            failed = std::current_exception();
            if (s.pid > 0)
            {
                signalReader(s, SIGKILL);
                bool killed = true;
                stop(s, 0.0, killed);
            }
        }
        own = takeOutput(s);
    }
    // The read has ended: what its process wrote reaches the host's standard error, without the
    // lock (a standard error that takes nothing holds no other read up).
    showOutput(idle);
    showOutput(own);
    if (failed)
        std::rethrow_exception(failed);
    return outcome;
}

void SOFAReadingProcess::SetCpuLimit(double seconds)
{
    cpuLimit.store(seconds);
    Restart();
}

} // namespace Aurn
