/*
 * Splits a stream into lines one character at a time.
 */
#include "files/VelomDspTextFileReader.h"

namespace velomdsp
{
bool TextFileReader::GetLine(std::istream& stream, String& line, bool carriageReturnEndsLine)
{
    // A stream whose last character was a line feed is still good, so the next call returns true
    // with an empty line; only the call after that returns false.
    if (!stream.good())
        return false;
    line.Clear();
    char c = 0;
    while (stream.get(c))
    {
        if (c == '\n' || (carriageReturnEndsLine && c == '\r'))
            break;
        line.Append(c);
    }
    return true;
}
} // namespace velomdsp
