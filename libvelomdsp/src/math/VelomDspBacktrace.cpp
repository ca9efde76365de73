#include "math/VelomDspBacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "text/VelomDspException.h"
#include "text/VelomDspStringArray.h"

namespace velomdsp
{

namespace
{

// Room for the frames a sanitizer runtime puts in front of its caller's own.
constexpr int extraFrames = 16;

// Set while a caller name is being looked up on this thread: a lookup that fails for want of
// memory must not start another one. Initial-exec: the flag lives in the static TLS block even
// when the toolkit is part of a loaded module, so reading it never goes through __tls_get_addr
// (whose sanitizer interceptor misrecords some modules' blocks and crashes the leak check).
thread_local bool lookingUp __attribute__((tls_model("initial-exec"))) = false;

// glibc writes "image(symbol+0xoffset) [address]"; the symbol is the text between "(" and "+",
// empty for a frame without a name.
std::string symbolOf(const char* line)
{
    const std::string s(line);
    const size_t open = s.find('(');
    if (open == std::string::npos)
        return std::string();
    const size_t plus = s.find('+', open + 1);
    const size_t close = s.find(')', open + 1);
    size_t end = plus != std::string::npos ? plus : close;
    if (end == std::string::npos)
        return std::string();
    if (close != std::string::npos && close < end)
        end = close;
    return s.substr(open + 1, end - open - 1);
}

// The demangler allocates its own buffer, so long names are never cut.
std::string readableName(const std::string& symbol)
{
    if (symbol.empty() || symbol == "main")
        return symbol;
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr)
    {
        std::free(demangled);
        return symbol;
    }
    std::string name(demangled);
    std::free(demangled);
    return name;
}

// The function names of the current stack, starting with the frame of the function at anchor:
// up to depth + 1 frames from there are taken and the outermost one taken is dropped. Sanitizer
// runtimes may put frames of their own in front; the anchor's frame is the one whose return
// address lies closest above the anchor's entry. Throws std::bad_alloc when memory runs out.
std::vector<std::string> namesFrom(const void* anchor, unsigned int depth)
{
    std::vector<void*> addresses(static_cast<size_t>(depth) + 1 + extraFrames);
    const int taken = backtrace(addresses.data(), static_cast<int>(addresses.size()));
    if (taken <= 0)
        return {};
    int first = -1;
    uintptr_t best = 0;
    const uintptr_t entry = reinterpret_cast<uintptr_t>(anchor);
    for (int i = 0; i < taken && i <= extraFrames; ++i)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(addresses[i]);
        if (address > entry && (first < 0 || address - entry < best))
        {
            first = i;
            best = address - entry;
        }
    }
    if (first < 0)
        first = 0;
    const int count = std::min(taken - first, static_cast<int>(depth) + 1);
    if (count <= 1)
        return {};
    char** lines = backtrace_symbols(addresses.data() + first, count);
    if (lines == nullptr)
        throw std::bad_alloc();
    std::vector<std::string> names;
    try
    {
        names.reserve(static_cast<size_t>(count) - 1);
        for (int i = 0; i < count - 1; ++i)
            names.push_back(readableName(symbolOf(lines[i])));
    }
    catch (...)
    {
        Free(lines);
        throw;
    }
    Free(lines);
    return names;
}

} // namespace

void Backtrace::GetStack(StringArray& frames, unsigned int depth)
{
    std::vector<std::string> names;
    try
    {
        names = namesFrom(reinterpret_cast<const void*>(&Backtrace::GetStack), depth);
    }
    catch (...)
    {
        names.clear();
    }
    frames = names;
}

String Backtrace::GetCallerFunctionName()
{
    if (lookingUp)
        return String();
    lookingUp = true;
    String name;
    try
    {
        // Entry 0 is this function, 1 the function asking, 2 its caller.
        std::vector<std::string> names =
            namesFrom(reinterpret_cast<const void*>(&Backtrace::GetCallerFunctionName), 3);
        if (names.size() >= 3)
            name = String(std::move(names[2])); // no allocation, so no report of its own
    }
    catch (...)
    {
        name = String();
    }
    lookingUp = false;
    return name;
}

String Demangling::Demangle(const String& symbol)
{
    std::string name;
    try
    {
        name = readableName(symbol.Str());
    }
    catch (const std::exception& e)
    {
        throw Exception(e, "VelomDspBacktrace", __LINE__, true, false);
    }
    return String(name);
}

} // namespace velomdsp
