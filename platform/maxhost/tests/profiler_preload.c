// What a sampling profiler preloaded into a program (LD_PRELOAD) does at its start: a SIGPROF
// handler that takes the samples and a timer that sends SIGPROF every millisecond of CPU time. At
// the program's exit it writes how many samples it took to stderr.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static volatile sig_atomic_t samples;

static void takeSample(int sig) {
  (void)sig;
  ++samples;
}

__attribute__((constructor)) static void startProfiling(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = takeSample;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPROF, &sa, NULL);
  struct itimerval every = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_PROF, &every, NULL);
}

__attribute__((destructor)) static void stopProfiling(void) {
  char line[64];
  int n = snprintf(line, sizeof line, "profiler: %ld samples\n", (long)samples);
  if (n > 0) (void)!write(2, line, (size_t)n);
}
