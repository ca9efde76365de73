// A host of the SOFA reading process for the test of the reader's end with its host
// (hrtf_sofa_hostile_test.cpp): a process of its own, started with posix_spawn, that starts the
// reading process in the way asked for and then waits to be killed.
// Usage: aurn_sofa_host <reading program> reading <path>
//          reads the path on the main thread (a FIFO that nobody writes holds the reader in it);
//        aurn_sofa_host <reading program> waiting
//          starts the reading process ahead of need from the main thread: it waits for a request;
//        aurn_sofa_host <reading program> thread <path>
//          starts it ahead of need from a second thread, which then waits for a byte on standard
//          input and ends; once the system has done with that thread's end, writes "thread ended"
//          to standard output, and after another byte reads the path on the main thread, with
//          the reading process that the thread started.
// Exit status 2 for a usage error; otherwise the host ends only when it is killed.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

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

} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc >= 3 ? argv[2] : "";
    if (!(argc == 4 && (how == "reading" || how == "thread")) && !(argc == 3 && how == "waiting"))
    {
        std::fprintf(stderr, "usage: %s <reading program> reading <path> | waiting | thread <path>\n", argv[0]);
        return 2;
    }
    Aurn::SOFAReadingProcess::SetProgram(argv[1]);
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
