// A host of the SOFA reading process for the tests that need one of its own (hrtf_sofa_hostile_test.cpp):
// a process started with posix_spawn that starts the reading process in the way asked for and
// then waits to be killed, or that loads paths in turn under the limits it was started with.
// Usage: aurn_sofa_host <reading program> reading <path>
//          reads the path on the main thread (a FIFO that nobody writes holds the reader in it);
//        aurn_sofa_host <reading program> waiting
//          starts the reading process ahead of need from the main thread: it waits for a request;
//        aurn_sofa_host <reading program> thread <path>
//          starts it ahead of need from a second thread, which then waits for a byte on standard
//          input and ends; once the system has done with that thread's end, writes "thread ended"
//          to standard output, and after another byte reads the path on the main thread, with
//          the reading process that the thread started.
//        aurn_sofa_host <reading program> loads <path>...
//          loads each path in turn on the main thread with the loader's own limits, and writes a
//          line for each to standard output: "loaded", the refusal's message or the reading
//          process's cause; then ends (exit status 0).
// Exit status 2 for a usage error; otherwise, but for loads, the host ends only when it is killed.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hrtf/AurnHrtfHeaderInfos.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"

namespace
{

/// Waits for a byte from the test (or the end of its input).
void awaitTest()
{
    char byte = 0;
    if (read(0, &byte, 1) < 0)
        std::perror("aurn_sofa_host: standard input");
}

void read(const char* path)
{
    Aurn::SOFASetTransfer::Decoder decoder;
    const Aurn::SOFAReadingProcess::Outcome outcome = Aurn::SOFAReadingProcess::Read(path, false, decoder);
    std::fprintf(stderr, "aurn_sofa_host: the read ended (%s)\n",
                 outcome.answered ? "answered" : outcome.cause.c_str());
}

/// Loads the path as the loader does, without building the set: "loaded", the refusal's message,
/// or the cause of a read that gave no answer.
std::string load(const char* path)
{
    Aurn::SOFASetTransfer::Decoder decoder;
    const Aurn::SOFAReadingProcess::Outcome outcome = Aurn::SOFAReadingProcess::Read(path, false, decoder);
    if (!outcome.answered)
        return outcome.cause;
    Aurn::HrtfHeaderInfos header;
    std::vector<Aurn::HrtfPoint> points;
    std::string message;
    std::string fault;
    const Aurn::SOFASetTransfer::Kind kind = decoder.Finish(header, points, message, fault);
    if (kind == Aurn::SOFASetTransfer::Kind::Set)
        return "loaded";
    return kind == Aurn::SOFASetTransfer::Kind::Refusal ? message : "malformed: " + fault;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc >= 3 ? argv[2] : "";
    if (!(argc == 4 && (how == "reading" || how == "thread")) && !(argc == 3 && how == "waiting") &&
        !(argc >= 4 && how == "loads"))
    {
        std::fprintf(stderr, "usage: %s <reading program> reading <path> | waiting | thread <path> | loads <path>...\n",
                     argv[0]);
        return 2;
    }
    Aurn::SOFAReadingProcess::SetProgram(argv[1]);
    if (how == "loads")
    {
        for (int i = 3; i < argc; ++i)
        {
            std::printf("%s\n", load(argv[i]).c_str());
            std::fflush(stdout);
        }
        Aurn::SOFAReadingProcess::Restart();
        return 0;
    }
    // Only the host's end may end the reader: the host's own limit never stops a read that waits.
    Aurn::SOFAReadingProcess::SetTimeLimit(24.0 * 3600.0);
    Aurn::SOFAReadingProcess::SetPrestart(true);
    if (how == "reading")
    {
        read(argv[3]);
    }
    else if (how == "waiting")
    {
        Aurn::SOFAReadingProcess::Prestart();
    }
    else
    {
        std::atomic<long> task{0};
        std::thread starter([&task] {
            task.store(syscall(SYS_gettid));
            Aurn::SOFAReadingProcess::Prestart();
            awaitTest();
        });
        starter.join();
        // The join returns once the thread has left its code; its task is gone from /proc once
        // the system has also handed its children to another thread (with their death signal,
        // for one that asked for it).
        const std::string path = "/proc/self/task/" + std::to_string(task.load());
        while (access(path.c_str(), F_OK) == 0)
            usleep(1000);
        std::printf("thread ended\n");
        std::fflush(stdout);
        awaitTest();
        read(argv[3]);
    }
    for (;;)
        pause();
}
