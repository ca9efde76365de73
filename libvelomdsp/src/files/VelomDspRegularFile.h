#pragma once

#include "files/VelomDspFile.h"

#include <string>

namespace velomdsp
{
// The check every loader of a user-named file makes before it reads: the loaders read to the end of
// what they open, so a path that is not a regular file once links are followed would hang or flood
// them (the open of a FIFO waits for a writer, /dev/zero never ends) and is refused: "<path> is a
// FIFO, not a file", and likewise "is a folder", "is a device", "is a socket". So is a file larger
// than its format can sensibly be. A path that names nothing (missing, or a link loop) passes the
// check and meets the loader's own refusal when it opens it.
// Open and ReadAll check the opened descriptor itself, so a path swapped after the check cannot make
// them wait; Check alone is for readers that open the path themselves.
class RegularFile
{
public:
    // The refusal, or an empty text when the path is a regular file of at most maxBytes or names
    // nothing. what names the format in the refusal of a file too large ("a coll file").
    static String Refusal(const File& file, unsigned long long maxBytes, const char* what);
    // Throws the refusal as a velomdsp::Exception.
    static void Check(const File& file, unsigned long long maxBytes, const char* what);
    // A descriptor open for reading (blocking reads), or -1 when the path cannot be opened; throws
    // the refusal. The caller closes the descriptor.
    static int Open(const File& file, unsigned long long maxBytes, const char* what);
    // The whole content, read through Open; false when the path cannot be opened or read. A file that
    // grows past maxBytes while it is read is refused too.
    static bool ReadAll(const File& file, unsigned long long maxBytes, const char* what, std::string& bytes);
};
} // namespace velomdsp
