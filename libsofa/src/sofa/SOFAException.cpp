/*
 * Builds the library's exception, reporting it to standard error as it is constructed while a
 * process-wide atomic switch is on. The switch is read at each construction. what() returns the
 * stored message's buffer, which is valid as long as the exception lives.
 */
#include "sofa/SOFAException.h"

#include <atomic>
#include <iostream>

namespace sofa
{

namespace
{
std::atomic<bool> logToCerr{true};
} // namespace

Exception::Exception(const std::string& message_, const std::string& file_, std::uint64_t line_)
    : file(file_), message(message_), line(line_)
{
    if (!logToCerr.load())
        return;
    // Only the text after the last '/' is printed, so "src/sofa/SOFAFile.cpp" shows as
    // "SOFAFile.cpp". A path without '/' is printed whole.
    const std::size_t slash = file.rfind('/');
    const std::string shortName = slash == std::string::npos ? file : file.substr(slash + 1);
    std::cerr << "Exception occured (in file " << shortName << " at line " << line << ") : " << std::endl;
    std::cerr << "        " << message << std::endl;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return message.c_str();
}

void Exception::LogToCerr(bool on)
{
    logToCerr.store(on);
}

bool Exception::IsLoggedToCerr()
{
    return logToCerr.load();
}

} // namespace sofa
