/*
 * Opens files as raw descriptors returned as long long. Reading goes through RegularFile::Open;
 * writing opens an existing file at its end or creates a new one. Every failure, whatever its
 * type, is rethrown as an Exception tagged with this source and a position.
 */
#include "files/VelomDspFileHandle.h"

#include "files/VelomDspRegularFile.h"
#include "text/VelomDspException.h"

#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace velomdsp
{
long long FileHandle::OpenFileForReading(const File& file)
{
    try
    {
        // Refuses what is not a regular file (a FIFO would make the open wait for a writer).
        const int fd = RegularFile::Open(file, std::numeric_limits<unsigned long long>::max(), "a file");
        if (fd < 0)
            throw Exception("Couldnt open file " + file.GetFullPathName(), "VelomDspFileHandle", 78, true, false);
        return fd;
    }
    catch (const Exception& e)
    {
        throw Exception(e, "VelomDspFileHandle", 87, true, false);
    }
    catch (const std::exception& e)
    {
        throw Exception(e, "VelomDspFileHandle", 93, true, false);
    }
    catch (...)
    {
        throw UnknownException("VelomDspFileHandle", 99, true, false);
    }
}

long long FileHandle::OpenFileForWriting(const File& file)
{
    try
    {
        const char* path = file.GetFullPathName().C_Str();
        if (file.ExistsAsFile())
        {
            const int fd = open(path, O_RDWR | O_CLOEXEC);
            if (fd < 0)
                throw Exception("Couldnt open file " + file.GetFullPathName(), "VelomDspFileHandle", 145, true, false);
            // The offset moves to the end, so writes extend the file instead of overwriting its
            // start.
            lseek(fd, 0, SEEK_END);
            return fd;
        }
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            throw Exception("Couldnt open file " + file.GetFullPathName(), "VelomDspFileHandle", 163, true, false);
        return fd;
    }
    catch (const Exception& e)
    {
        // Exceptions thrown inside the try also land here and are wrapped once more with this
        // location.
        throw Exception(e, "VelomDspFileHandle", 172, true, false);
    }
    catch (const std::exception& e)
    {
        throw Exception(e, "VelomDspFileHandle", 178, true, false);
    }
    catch (...)
    {
        throw UnknownException("VelomDspFileHandle", 184, true, false);
    }
}
} // namespace velomdsp
