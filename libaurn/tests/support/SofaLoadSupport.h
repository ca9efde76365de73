/*
 * Gives the SOFA load tests their helpers: the loader's error text, a parser for mysofa2json's
 * JSON and a local DAP2 server process. LoadError builds an Aurn::Hrtf from a file and turns a
 * velomdsp::Exception into its message. JsonReader walks the text once with a single cursor and
 * builds a Json tree whose fields depend on the kind of value. CommandOutput captures a command's
 * standard output. Responder starts a Python script, reads the port from its first output line,
 * and kills the process when the Responder is destroyed.
 */
#pragma once

// Support of the SOFA load tests: the loader's message, a small JSON reader for mysofa2json's
// output, and a DAP2 responder process on the loopback interface.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/VelomDspFile.h"
#include "hrtf/AurnHrtf.h"
#include "support/SofaFixtures.h"
#include "SofaReaderProgram.h"
#include "text/VelomDspException.h"

// posix_spawn hands this environment to the responder, so the child sees the proxy variables as
// loopbackOnly left them.
extern char** environ;

namespace sofaload
{

// Loopback only: no proxy may stand between the tests and 127.0.0.1.
inline const bool loopbackOnly = [] {
    // Runs once during static initialization; both lower and upper case spellings are cleared
    // because programs differ in which one they read.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    return true;
}();

/// The message of a failed load, or "loaded" when the set loads.
inline std::string LoadError(const velomdsp::File& file)
{
    try
    {
        // Building the set is the load itself; the object is dropped at once, and exceptions other
        // than velomdsp::Exception pass through to the test.
        const Aurn::Hrtf set(file);
        return "loaded";
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().Str();
    }
}

inline std::string TestDataDir()
{
    return std::string(VELOM_TESTDATA_DIR) + "/sofa";
}

inline bool Exists(const std::string& path)
{
    // R_OK makes this true only for a file the process may read, not merely one that is present.
    return access(path.c_str(), R_OK) == 0;
}

/// A JSON value as mysofa2json writes it: texts pass bytes above 0x7F through unchanged, and
/// arrays of numbers are kept as doubles.
struct Json
{
    // Which fields a value fills depends on its kind: strings fill text, objects fill members,
    // arrays of numbers fill numbers, other arrays fill items, and bare numbers fill number. true,
    // false and null leave every field empty.
    std::string text;
    double number = 0.0;
    std::vector<double> numbers;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Linear search in document order, so with duplicate names the first one wins; a missing name
    // throws.
    const Json& operator[](const std::string& name) const
    {
        for (const auto& member : members)
        {
            if (member.first == name)
                return member.second;
        }
        throw std::runtime_error("no JSON member " + name);
    }
    bool Has(const std::string& name) const
    {
        for (const auto& member : members)
        {
            if (member.first == name)
                return true;
        }
        return false;
    }
};

class JsonReader
{
public:
    // Keeps only a reference, so the source string must outlive the reader.
    explicit JsonReader(const std::string& source) : s(source) {}

    Json Read()
    {
        Json value = readValue();
        skip();
        // Anything but whitespace after the one top-level value is an error.
        if (at != s.size())
            throw std::runtime_error("trailing JSON text");
        return value;
    }

private:
    void skip()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }
    char peek()
    {
        skip();
        if (at >= s.size())
            throw std::runtime_error("JSON ends early");
        return s[at];
    }
    void expect(char c)
    {
        if (peek() != c)
            throw std::runtime_error(std::string("JSON expects ") + c);
        ++at;
    }
    std::string readString()
    {
        expect('"');
        std::string out;
        while (at < s.size() && s[at] != '"')
        {
            // An unterminated string ends the loop at the end of the text, and the closing expect
            // then throws "JSON ends early".
            char c = s[at++];
            if (c == '\\')
            {
                // at() throws when a backslash is the last character; escaped quote, backslash and
                // slash fall to the default case and map to themselves.
                const char e = s.at(at++);
                switch (e)
                {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u':
                {
                    const unsigned long code = std::stoul(s.substr(at, 4), nullptr, 16);
                    at += 4;
                    c = static_cast<char>(code);
                    break;
                }
                default: c = e; break;
                }
            }
            out.push_back(c);
        }
        expect('"');
        return out;
    }
    double readNumber()
    {
        skip();
        const char* begin = s.c_str() + at;
        char* end = nullptr;
        // strtod reads as far as it can, and the cursor moves by exactly the characters it
        // consumed.
        const double v = std::strtod(begin, &end);
        if (end == begin)
            throw std::runtime_error("JSON number expected");
        at += static_cast<std::size_t>(end - begin);
        return v;
    }
    Json readValue()
    {
        Json value;
        const char c = peek();
        if (c == '{')
        {
            ++at;
            if (peek() == '}')
            {
                ++at;
                return value;
            }
            for (;;)
            {
                std::string name = readString();
                expect(':');
                value.members.emplace_back(std::move(name), readValue());
                if (peek() == ',')
                {
                    ++at;
                    continue;
                }
                expect('}');
                return value;
            }
        }
        if (c == '[')
        {
            ++at;
            if (peek() == ']')
            {
                ++at;
                return value;
            }
            // The first element alone decides the array's kind: [-0.5, 3] fills numbers with
            // {-0.5, 3}, while ["a", 1] goes to items. A later string in a numeric array makes
            // readNumber throw.
            const bool numeric = peek() == '-' || (peek() >= '0' && peek() <= '9');
            for (;;)
            {
                if (numeric)
                    value.numbers.push_back(readNumber());
                else
                    value.items.push_back(readValue());
                if (peek() == ',')
                {
                    ++at;
                    continue;
                }
                expect(']');
                return value;
            }
        }
        if (c == '"')
        {
            value.text = readString();
            return value;
        }
        // The literals are matched without checking what follows them, and they leave value empty.
        if (s.compare(at, 4, "true") == 0 || s.compare(at, 4, "null") == 0)
        {
            at += 4;
            return value;
        }
        if (s.compare(at, 5, "false") == 0)
        {
            at += 5;
            return value;
        }
        // Any other first character must start a number; otherwise readNumber throws.
        value.number = readNumber();
        return value;
    }

    const std::string& s;
    std::size_t at = 0;
};

/// Standard output of a command.
inline std::string CommandOutput(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    // A non-zero status, from a failing exit or a signal, discards the output that was read.
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed");
    return out;
}

/// The DAP2 responder (support/dap2_responder.py) serving the .sofa files of a folder on
/// 127.0.0.1, a separate process ended by its id.
class Responder
{
public:
    Responder(const std::string& folder, const std::string& mode)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, so the script's first printed
        // line, its port, reaches this process.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string python = "/usr/bin/python3";
        std::string script = std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/support/dap2_responder.py";
        std::string dir = folder, m = mode;
        char* argv[] = {python.data(), script.data(), dir.data(), m.data(), nullptr};
        const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end so that read returns 0 once the child exits, instead of
        // blocking.
        close(fds[1]);
        if (spawned != 0)
        {
            close(fds[0]);
            throw std::runtime_error("cannot start the responder");
        }
        std::string line;
        pollfd p{fds[0], POLLIN, 0};
        // Reads until a newline arrives; each poll waits at most 20 seconds, and a timeout or
        // error ends the loop with a partial line.
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0)
        {
            char buffer[64];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        // atoi yields 0 for an empty or non-numeric line, which counts as a failed start.
        port = std::atoi(line.c_str());
        if (port <= 0)
        {
            // The child may already be running, so it is killed before the throw, because the
            // destructor never runs for a constructor that throws.
            stop();
            throw std::runtime_error("the responder did not start");
        }
    }
    ~Responder() { stop(); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    std::string Address(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    }

private:
    void stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            int status = 0;
            // Reaping the killed child keeps it from lingering as a zombie; resetting pid lets
            // stop run again safely.
            waitpid(pid, &status, 0);
            pid = 0;
        }
    }

    pid_t pid = 0;
    int port = 0;
};

} // namespace sofaload
