/*
 * Reads a regular file through a shared descriptor with positioned reads, keeping its own read
 * position, and decodes fixed-size integers in either byte order. The constructor checks, opens
 * and measures the file in that order; each read advances the position by the bytes it got.
 */
#include "files/VelomDspFileReader.h"

#include "files/VelomDspRegularFile.h"
#include "text/VelomDspException.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace velomdsp
{
FileReader::Descriptor::~Descriptor()
{
    // Runs when the last FileReader sharing this descriptor goes away.
    close(fd);
}

FileReader::FileReader(const File& file_) : file(file_)
{
    // A FIFO, a device, a folder or a socket is refused by name before anything waits on it.
    RegularFile::Check(file, std::numeric_limits<unsigned long long>::max(), "a file");
    if (!file.ExistsAsFile())
        throw Exception("File : " + file.GetFullPathName() + " does not exist", "VelomDspFileReader", 57, true, false);
    const int fd = RegularFile::Open(file, std::numeric_limits<unsigned long long>::max(), "a file");
    if (fd < 0)
        throw Exception("Could not open file : " + file.GetFullPathName() + " for reading", "VelomDspFileReader", 66,
                        true, false);
    descriptor = std::make_shared<Descriptor>(fd);
    struct stat status{};
    if (fstat(fd, &status) == 0)
        size = status.st_size;
}

bool FileReader::SetPosition(long long newPosition)
{
    // Clamped into 0..size: on a 100-byte file, -5 gives 0 and 250 gives 100; it never fails.
    position = newPosition < 0 ? 0 : (newPosition > size ? size : newPosition);
    return true;
}

long long FileReader::Read(void* buffer, unsigned long count)
{
    if (!descriptor)
        return 0;
    ssize_t got;
    // pread leaves the descriptor's own offset alone, so readers sharing it do not disturb each
    // other; interrupted reads are retried.
    do
        got = pread(descriptor->fd, buffer, count, static_cast<off_t>(position));
    while (got < 0 && errno == EINTR);
    if (got > 0)
        position += got;
    return got;
}

bool FileReader::readExactly(unsigned char* bytes, unsigned long count)
{
    return Read(bytes, count) == static_cast<long long>(count);
}

template <typename T, bool bigEndian>
T FileReader::readValue()
{
    unsigned char bytes[sizeof(T)];
    // A short read returns 0, and the position has still advanced by whatever was read.
    if (!readExactly(bytes, sizeof(T)))
        return 0;
    unsigned long long value = 0;
    for (unsigned long i = 0; i < sizeof(T); ++i)
        value = (value << 8) | bytes[bigEndian ? i : sizeof(T) - 1 - i];
    return static_cast<T>(value);
}

char FileReader::ReadByte()
{
    return readValue<char, false>();
}

short FileReader::ReadShort()
{
    return readValue<short, false>();
}

short FileReader::ReadShortBigEndian()
{
    return readValue<short, true>();
}

int FileReader::ReadInt()
{
    return readValue<int, false>();
}

unsigned int FileReader::ReadUnsignedInt()
{
    return readValue<unsigned int, false>();
}

int FileReader::ReadIntBigEndian()
{
    return readValue<int, true>();
}

unsigned int FileReader::ReadUnsignedIntBigEndian()
{
    return readValue<unsigned int, true>();
}

long long FileReader::ReadInt64()
{
    return readValue<long long, false>();
}

void FileReader::SkipNextBytes(unsigned long count)
{
    // Reads byte by byte; at end of file, the remaining reads return nothing and the position
    // stops moving.
    for (unsigned long i = 0; i < count; ++i)
        ReadByte();
}
} // namespace velomdsp
