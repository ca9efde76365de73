#pragma once

#include "text/VelomDspString.h"

namespace velomdsp
{

class StringArray;

class Backtrace
{
public:
    /// Fills frames with the function names of the current call stack, innermost first:
    /// entry 0 is GetStack itself. Up to depth + 1 frames are taken and the outermost one taken
    /// is not kept. A frame without a name gives the empty text.
    [[gnu::noinline]] static void GetStack(StringArray& frames, unsigned int depth);

    /// The name of the function that called the function asking, or the empty text. Never
    /// throws; safe to call inside an allocation-failure handler (it then gives its best, or
    /// the empty text).
    [[gnu::noinline]] static String GetCallerFunctionName();
};

class Demangling
{
public:
    /// The readable form of a mangled name; a name that does not demangle is returned unchanged.
    static String Demangle(const String& symbol);
};

} // namespace velomdsp
