#pragma once

#include <cstdint>
#include <exception>

#include "text/VelomDspString.h"

namespace velomdsp
{

/// The one exception type that leaves the toolkit. Every constructor writes a report of the
/// failure to the system log (echoed on standard error) before the exception is thrown:
///   with location:    "Exception occured in : <file> at line <line> : \n  <message>\n\n"
///   without location: "Exception occured : <message>\n\n"
/// With exitProcess true the process ends with status 1 after the report.
class Exception : public std::exception
{
public:
    Exception(const String& message, const char* file, unsigned long line, bool withLocation, bool exitProcess);
    Exception(const std::exception& e, const char* file, unsigned long line, bool withLocation, bool exitProcess);
    Exception(const Exception& e, const char* file, unsigned long line, bool withLocation, bool exitProcess);
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;
    ~Exception() override;

    const char* what() const noexcept override;

    /// The last component of the source path given at construction.
    const String& GetFileName() const { return fileName; }
    const String& GetMessage() const { return message; }
    std::uint64_t GetLine() const { return line; }

protected:
    void handleIt(bool withLocation, bool exitProcess);

private:
    void setFileName(const char* file);

    String fileName;
    String message;
    std::uint64_t line;
};

/// Thrown where a failure that is neither an Exception nor a standard exception is caught.
class UnknownException : public Exception
{
public:
    UnknownException(const char* file, unsigned long line, bool withLocation, bool exitProcess);
    UnknownException(const UnknownException& other) = default;
    ~UnknownException() override;
};

/// The C library's allocation functions, nothing added: they throw nothing and a failed
/// allocation returns null. Blocks obtained here are released with Free.
void* Malloc(unsigned long size);
void* Realloc(void* p, unsigned long size);
void Free(void* p);

class ApiInfos
{
public:
    /// Width in bits of the toolkit's samples: 32.
    static int GetFloatingPointPrecision();
};

} // namespace velomdsp
