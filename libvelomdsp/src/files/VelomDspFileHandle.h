#pragma once

#include "files/VelomDspFile.h"

namespace velomdsp
{
// Opens files as POSIX descriptors; failures throw "Couldnt open file " + path.
class FileHandle
{
public:
    static long long OpenFileForReading(const File& file);
    // An existing file is opened for reading and writing at its end (writing appends); a missing
    // one is created with mode 0644 less the creation mask.
    static long long OpenFileForWriting(const File& file);
};
} // namespace velomdsp
