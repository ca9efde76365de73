#pragma once

// SOFA test files made at test time: CDL text (a committed fixture, or a textual mutation of
// one) turned into a netCDF-4 file by Debian's ncgen. Every test program that includes this
// runs in a scratch folder of its own with HOME pointing there, so no user's .ncrc, .daprc or
// .dodsrc reaches netCDF.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace sofatest
{

inline const std::string& ScratchDir()
{
    static const std::string dir = [] {
        std::string pattern = "/tmp/velom-sofa-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        setenv("HOME", pattern.c_str(), 1);
        if (chdir(pattern.c_str()) != 0)
            throw std::runtime_error("cannot enter the scratch folder");
        return pattern;
    }();
    return dir;
}

// Made when the program starts, before any test reads a path.
inline const bool scratchReady = !ScratchDir().empty();

inline std::string ReadText(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

/// A committed CDL fixture ("hrir" or "sos").
inline std::string Fixture(const std::string& name)
{
    return ReadText(std::string(SOFA_FIXTURES_DIR) + "/" + name + ".cdl");
}

/// The text with the first occurrence of from replaced; throws when from is absent, so a
/// mutation that no longer applies cannot pass silently.
inline std::string Replace(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("mutation does not apply: " + from);
    return text.substr(0, at) + to + text.substr(at + from.size());
}

/// Renames a variable of a fixture: its declaration, its attributes and its data.
inline std::string Rename(std::string text, const std::string& from, const std::string& to)
{
    text = Replace(text, " " + from + "(", " " + to + "(");
    for (const std::string& pattern : {"\t" + from + ":", "\n " + from + " ="})
    {
        std::string replacement = pattern;
        replacement.replace(pattern.find(from), from.size(), to);
        for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
            text.replace(at, pattern.size(), replacement);
    }
    return text;
}

/// Makes <scratch>/<name>.sofa for every (cdl, name) pair, running up to four ncgen processes at
/// once; the paths in the same order.
inline std::vector<std::string> MakeSofas(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<std::string> paths;
    std::vector<pid_t> running;
    const auto waitOne = [&running] {
        int status = 0;
        const pid_t done = waitpid(running.front(), &status, 0);
        running.erase(running.begin());
        if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("ncgen refused a fixture");
    };
    for (const auto& file : files)
    {
        const std::string base = ScratchDir() + "/" + file.second;
        {
            std::ofstream out(base + ".cdl", std::ios::binary);
            out << file.first;
        }
        paths.push_back(base + ".sofa");
        std::string program = VELOM_NCGEN, kind = "-k", nc4 = "nc4", o = "-o", output = base + ".sofa",
                    input = base + ".cdl";
        char* argv[] = {program.data(), kind.data(), nc4.data(), o.data(), output.data(), input.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start ncgen");
        running.push_back(pid);
        if (running.size() >= 4)
            waitOne();
    }
    while (!running.empty())
        waitOne();
    return paths;
}

/// Writes the CDL and makes <scratch>/<name>.sofa from it with ncgen -k nc4; the file's path.
inline std::string MakeSofa(const std::string& cdl, const std::string& name)
{
    const std::string base = ScratchDir() + "/" + name;
    {
        std::ofstream out(base + ".cdl", std::ios::binary);
        out << cdl;
    }
    const std::string command = std::string(VELOM_NCGEN) + " -k nc4 -o '" + base + ".sofa' '" + base + ".cdl'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ncgen refused " + base + ".cdl");
    return base + ".sofa";
}

} // namespace sofatest
