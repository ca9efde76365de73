/*
 * Test helpers that tie process-wide state to an object's lifetime: a temporary folder deleted on
 * destruction, and an environment variable and a working directory restored on destruction. There
 * are also whole-file byte reads and writes, and a way to capture a shell command's standard
 * output. Each scoped class saves the old state in its constructor and puts it back in its
 * destructor. Nested instances touching the same state therefore restore correctly only when they
 * are destroyed in reverse order.
 */
#include "TestFolders.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace velomtest
{
TemporaryFolder::TemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is unset or not absolute falls back to /tmp; mkdtemp overwrites the six X's in
    // place, which is why the buffer must be writable.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/velomtest.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Owner permissions are added back to the folder first, so a test that removed them does not
    // stop remove_all; errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name_, const char* value) : name(name_)
{
    // The old value is captured before it is changed; a variable that was unset leaves hadValue
    // false and is unset again on destruction.
    if (const char* old = std::getenv(name_))
    {
        hadValue = true;
        oldValue = old;
    }
    if (value != nullptr)
        setenv(name_, value, 1);
    else
        unsetenv(name_);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (hadValue)
        setenv(name.c_str(), oldValue.c_str(), 1);
    else
        unsetenv(name.c_str());
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& folder)
{
    // The old directory is kept as a descriptor, so going back does not depend on its path; -1 on
    // failure makes the destructor do nothing.
    previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (chdir(folder.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + folder);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    if (previous >= 0)
    {
        // Staying in the wrong directory would affect every later test, so a failed return ends
        // the process.
        if (fchdir(previous) != 0)
            std::abort();
        close(previous);
    }
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // Copying the whole rdbuf reads binary content in one step; a file that cannot be opened gives
    // an empty string.
    content << in.rdbuf();
    return content.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RunCommand(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        if (status != nullptr)
            *status = -1;
        return output;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    const int result = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}
} // namespace velomtest
