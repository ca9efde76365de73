/*
 * Each constructor stores the message and line, keeps only the last component of the source path,
 * then writes its report before returning, so the report exists even if the exception is later
 * caught. The allocation wrappers and the precision query simply pass through.
 */
#include "text/VelomDspException.h"

#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "text/VelomDspConsoleLog.h"

namespace velomdsp
{

Exception::Exception(const String& message_, const char* file, unsigned long line_, bool withLocation,
                     bool exitProcess)
    : message(message_), line(line_)
{
    setFileName(file);
    handleIt(withLocation, exitProcess);
}

Exception::Exception(const std::exception& e, const char* file, unsigned long line_, bool withLocation,
                     bool exitProcess)
    : message(e.what()), line(line_)
{
    setFileName(file);
    handleIt(withLocation, exitProcess);
}

Exception::Exception(const Exception& e, const char* file, unsigned long line_, bool withLocation,
                     bool exitProcess)
    : message(e.what()), line(line_)
{
    setFileName(file);
    handleIt(withLocation, exitProcess);
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return message.C_Str();
}

void Exception::setFileName(const char* file)
{
    if (file == nullptr)
        return;
    // For example "src/text/a.cpp" keeps "a.cpp"; a path with no slash is kept whole, and null
    // leaves the name empty.
    const char* slash = std::strrchr(file, '/');
    fileName = slash != nullptr ? slash + 1 : file;
}

void Exception::handleIt(bool withLocation, bool exitProcess)
{
    std::ostringstream report;
    // The classic locale keeps the line number free of digit grouping whatever the global locale
    // is.
    report.imbue(std::locale::classic());
    if (withLocation)
        report << "Exception occured in : " << fileName << " at line " << line << " : " << "\n"
               << "  " << message << "\n\n";
    else
        report << "Exception occured : " << message << "\n\n";
    ConsoleLog::Print(report);
    if (exitProcess)
        std::exit(1);
}

UnknownException::UnknownException(const char* file, unsigned long line, bool withLocation, bool exitProcess)
    : Exception(String("unknown exception"), file, line, withLocation, exitProcess)
{
}

UnknownException::~UnknownException() = default;

void* Malloc(unsigned long size)
{
    return std::malloc(size);
}

void* Realloc(void* p, unsigned long size)
{
    return std::realloc(p, size);
}

void Free(void* p)
{
    std::free(p);
}

int ApiInfos::GetFloatingPointPrecision()
{
    return 32;
}

} // namespace velomdsp
