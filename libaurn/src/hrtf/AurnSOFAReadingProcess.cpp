#include "hrtf/AurnSOFAReadingProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "hrtf/AurnSOFASetTransfer.h"

extern char** environ;

namespace Aurn
{

const char* const SOFAReadingProcess::programName = "aurn-sofa-reader";

namespace
{
using Clock = std::chrono::steady_clock;

// The program set by SetProgram; made on first use, so that a static initialiser elsewhere may
// set it.
struct ProgramSetting
{
    std::mutex mutex;
    std::string path;
};

ProgramSetting& programSetting()
{
    static ProgramSetting setting;
    return setting;
}

std::atomic<double> timeLimit{10.0};

// The answer of the largest set the loader takes, with room for its texts.
constexpr std::size_t maxAnswer = std::size_t(SOFASetTransfer::maxValues) * 6 + (std::size_t(64) << 20);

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

/// Waits for the child to end, killing it once the deadline has passed; its wait status, or -1
/// when the process was reaped elsewhere (a host that ignores SIGCHLD).
int reap(pid_t pid, Clock::time_point deadline, bool& killed)
{
    long pauseNs = 200000;
    for (;;)
    {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        if (r == 0 && Clock::now() >= deadline && !killed)
        {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (r == 0)
        {
            const timespec pause = {0, pauseNs};
            nanosleep(&pause, nullptr);
            pauseNs = pauseNs < 10000000 ? pauseNs * 2 : pauseNs;
        }
    }
}

/// A close-on-exec pipe whose write end is not descriptor 3 (the child's answer descriptor: a
/// dup2 onto itself would keep the close-on-exec flag).
bool answerPipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    if (fds[1] == 3)
    {
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 4);
        close(fds[1]);
        fds[1] = moved;
        if (moved < 0)
        {
            close(fds[0]);
            return false;
        }
    }
    return true;
}
} // namespace

void SOFAReadingProcess::SetProgram(const std::string& path)
{
    ProgramSetting& setting = programSetting();
    const std::lock_guard<std::mutex> lock(setting.mutex);
    setting.path = path;
}

void SOFAReadingProcess::SetTimeLimit(double s)
{
    timeLimit.store(s);
}

std::string SOFAReadingProcess::FindProgram(std::string& looked)
{
    std::string path;
    {
        ProgramSetting& setting = programSetting();
        const std::lock_guard<std::mutex> lock(setting.mutex);
        path = setting.path;
    }
    if (path.empty())
        path = moduleFolder() + "/" + programName;
    if (access(path.c_str(), X_OK) == 0)
        return path;
    looked = path;
    return std::string();
}

SOFAReadingProcess::Outcome SOFAReadingProcess::Read(const std::string& text, bool reports)
{
    Outcome outcome;
    std::string looked;
    const std::string program = FindProgram(looked);
    if (program.empty())
    {
        outcome.cause = "no SOFA reading program at " + looked;
        return outcome;
    }
    int fds[2];
    if (!answerPipe(fds))
    {
        outcome.cause = "the reading process could not be started: no pipe";
        return outcome;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Whatever the libraries print goes where the host's own reports go.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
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
    std::string quiet = "--quiet";
    std::string end = "--";
    std::string target = text;
    std::vector<char*> argv = {arg0.data()};
    if (!reports)
        argv.push_back(quiet.data());
    argv.push_back(end.data());
    argv.push_back(target.data());
    argv.push_back(nullptr);

    const double limit = timeLimit.load();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        outcome.cause = "the reading process could not be started: error " + std::to_string(spawned);
        return outcome;
    }

    bool late = false;
    bool oversized = false;
    char buffer[65536];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
        {
            late = true;
            break;
        }
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (outcome.answer.size() + static_cast<std::size_t>(got) > maxAnswer)
        {
            oversized = true;
            break;
        }
        outcome.answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    bool killed = false;
    if (late || oversized)
    {
        kill(pid, SIGKILL);
        killed = true;
    }
    const int status = reap(pid, deadline, killed);
    if (late || (killed && !oversized))
        outcome.cause = "the reading process was stopped after " + seconds(limit) + " s";
    else if (oversized)
        outcome.cause = "the reading process answered too much";
    else if (status != -1 && WIFSIGNALED(status))
        outcome.cause = "the reading process stopped: signal " + std::to_string(WTERMSIG(status));
    else if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        outcome.cause = "the reading process stopped: exit status " + std::to_string(WEXITSTATUS(status));
    else
        outcome.answered = true;
    if (!outcome.answered)
        outcome.answer.clear();
    return outcome;
}

} // namespace Aurn
