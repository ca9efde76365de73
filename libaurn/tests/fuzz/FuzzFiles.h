// What the file-reading fuzz targets of the library share: a folder of their own for the files
// they write, the abort that reports a finding, and silent stand-ins for the C library's log calls
// (the toolkit reports every Exception to the system log; the fuzzer makes thousands). Included by
// one source of each fuzz program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" void openlog(const char*, int, int) {}
extern "C" void syslog(int, const char*, ...) {}
extern "C" void closelog() {}

namespace fuzzfiles
{

/// A folder made once per process under /tmp, named after the target.
inline const std::string& Folder(const char* target)
{
    static const std::string folder = [target] {
        std::string pattern = std::string("/tmp/aurn-") + target + "-fuzz-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return folder;
}

[[noreturn]] inline void Finding(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

} // namespace fuzzfiles
