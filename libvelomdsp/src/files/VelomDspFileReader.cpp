#include "files/VelomDspFileReader.h"

#include "files/VelomDspFileHandle.h"
#include "text/VelomDspException.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velomdsp
{
FileReader::Descriptor::~Descriptor()
{
    close(fd);
}

FileReader::FileReader(const File& file_) : file(file_)
{
    if (!file.ExistsAsFile())
        throw Exception("File : " + file.GetFullPathName() + " does not exist", "VelomDspFileReader", 57, true, false);
    struct stat status{};
    if (stat(file.GetFullPathName().C_Str(), &status) == 0)
        size = status.st_size;
    const long long fd = FileHandle::OpenFileForReading(file);
    if (fd < 0)
        throw Exception("Could not open file : " + file.GetFullPathName() + " for reading", "VelomDspFileReader", 66,
                        true, false);
    descriptor = std::make_shared<Descriptor>(static_cast<int>(fd));
}

bool FileReader::SetPosition(long long newPosition)
{
    position = newPosition < 0 ? 0 : (newPosition > size ? size : newPosition);
    return true;
}

long long FileReader::Read(void* buffer, unsigned long count)
{
    if (!descriptor)
        return 0;
    ssize_t got;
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
    for (unsigned long i = 0; i < count; ++i)
        ReadByte();
}
} // namespace velomdsp
