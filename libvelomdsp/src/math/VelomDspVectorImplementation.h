#pragma once

#include <vector>

#include "math/VelomDspBacktrace.h"
#include "text/VelomDspException.h"
#include "text/VelomDspString.h"

namespace velomdsp
{

/// Called inside a catch handler: throws the failure being handled again as an Exception without
/// location whose message ends with the caller's name:
///   std::bad_alloc       "out of memory occured in <caller>"
///   std::exception e     "exception <e.what()> occured in <caller>"
///   anything else        "unknown exception occured in <caller>"
/// An Exception passes unchanged.
[[noreturn]] void ThrowStorageFailure(const String& caller);

/// Makes the list exactly count elements long: new elements are value-initialised, surplus ones
/// dropped from the back, the capacity is kept when shrinking. A failure throws Exception naming
/// the function that called ResizeVector; the list is then unchanged.
template <typename T>
[[gnu::noinline]] void ResizeVector(std::vector<T>& list, unsigned long count)
{
    if (list.size() == count)
        return;
    try
    {
        list.resize(count);
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
}

/// Makes room for count elements without changing the size; failures as ResizeVector.
template <typename T>
[[gnu::noinline]] void ReserveVector(std::vector<T>& list, unsigned long count)
{
    try
    {
        list.reserve(count);
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
}

} // namespace velomdsp
