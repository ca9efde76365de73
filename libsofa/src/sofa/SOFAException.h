#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace sofa
{

/// The one failure of the SOFA reading interface: a broken rule of a file, with the source file
/// and line that found it. While the process-wide report switch is on (it is at start-up),
/// building an exception writes a two-line report to standard error.
/// The switch is atomic; the validity functions turn it off for the time of their test while
/// holding the netCDF lock (NetCDFLock), so concurrent loads see a consistent switch.
class Exception : public std::exception
{
public:
    Exception(const std::string& message, const std::string& file, std::uint64_t line);
    ~Exception() override;

    const char* what() const noexcept override;

    /// Sets the report switch.
    static void LogToCerr(bool on);
    /// Reads the report switch.
    static bool IsLoggedToCerr();

    const std::string& GetFile() const { return file; }
    std::uint64_t GetLine() const { return line; }

private:
    std::string file;
    std::string message;
    std::uint64_t line;
};

} // namespace sofa

/// Throws sofa::Exception with the message, this source file and the throwing line.
#define SOFA_THROW(message) throw ::sofa::Exception((message), __FILE__, __LINE__)
