#pragma once

#include "text/VelomDspString.h"

#include <istream>

namespace velomdsp
{
class TextFileReader
{
public:
    // Reads one line without its line feed (or carriage return, when that ends lines too).
    // False, with line untouched, when the stream was already failed or at its end.
    static bool GetLine(std::istream& stream, String& line, bool carriageReturnEndsLine);
};
} // namespace velomdsp
