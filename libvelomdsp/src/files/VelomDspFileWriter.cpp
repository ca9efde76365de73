/*
 * Writes bytes and fixed-width values to a file through a POSIX descriptor that the constructor
 * opens and that Close or the destructor releases. The constructor creates the parent folders,
 * opens the file and starts position at the offset the descriptor reports. Each typed write packs
 * its value into a byte array in writeValue and goes through Write, which loops until every byte
 * is out. A failed SetPosition sets position to -1, and Write then stops tracking it until a later
 * seek succeeds.
 */
#include "files/VelomDspFileWriter.h"

#include "files/VelomDspFileHandle.h"
#include "text/VelomDspException.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace velomdsp
{
namespace
{
// The unsigned integer that holds the bytes of an N-byte value.
template <unsigned long N>
using UnsignedOfSize = std::conditional_t<
    N == 1, std::uint8_t,
    std::conditional_t<N == 2, std::uint16_t, std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;
} // namespace

FileWriter::FileWriter(const File& file_) : file(file_)
{
    if (!file.CreateDirectoryFor())
        throw Exception("Couldnt create or write in folder : " + file.GetParentDirectory().GetFullPathName(),
                        "VelomDspFileWriter", 38, true, false);
    const int fd = static_cast<int>(FileHandle::OpenFileForWriting(file));
    // lseek also serves as a validity check: a descriptor it rejects is closed and the constructor
    // throws, so a constructed writer starts with a usable descriptor.
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset < 0)
    {
        close(fd);
        throw Exception("Couldnt open file " + file.GetFullPathName(), "VelomDspFileWriter", __LINE__, true, false);
    }
    descriptor = fd;
    position = offset;
}

FileWriter::~FileWriter()
{
    Close();
}

bool FileWriter::Close()
{
    // A second call, or the destructor after an explicit Close, finds -1 and reports success
    // without closing again.
    if (descriptor < 0)
        return true;
    const int fd = descriptor;
    // The descriptor is marked closed before close runs, so a failed close is never retried and
    // later writes return false.
    descriptor = -1;
    return close(fd) == 0;
}

bool FileWriter::SetPosition(unsigned long long newPosition)
{
    // The position >= 0 test keeps a -1 position from being cast to a huge unsigned value that
    // could match newPosition.
    if (position >= 0 && static_cast<unsigned long long>(position) == newPosition)
        return true;
    // Offsets above INT64_MAX are refused before the cast to off_t, and success needs lseek to
    // land exactly on the requested offset.
    if (descriptor >= 0 && newPosition <= static_cast<unsigned long long>(INT64_MAX) &&
        lseek(descriptor, static_cast<off_t>(newPosition), SEEK_SET) == static_cast<off_t>(newPosition))
    {
        position = static_cast<long long>(newPosition);
        return true;
    }
    // After any failure the real offset is unknown, so -1 replaces the old value.
    position = -1;
    return false;
}

bool FileWriter::Write(const void* data, unsigned long count)
{
    if (count == 0)
        return true;
    if (descriptor < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    unsigned long left = count;
    while (left > 0)
    {
        const ssize_t written = write(descriptor, bytes, left);
        // A write interrupted by a signal is retried; a zero result or any other error returns
        // false, possibly after part of the data was written.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // From offset 10, eight bytes written as 3 and then 5 leave position at 18.
        if (position >= 0)
            position += written;
        bytes += written;
        left -= static_cast<unsigned long>(written);
    }
    return true;
}

bool FileWriter::WriteRepeatedByte(unsigned char value, unsigned long count)
{
    // Writes from a fixed 4096-byte block, so 10000 bytes go out as 4096, 4096 and 1808.
    unsigned char block[4096];
    std::memset(block, value, sizeof(block));
    while (count > 0)
    {
        const unsigned long chunk = std::min<unsigned long>(count, sizeof(block));
        if (!Write(block, chunk))
            return false;
        count -= chunk;
    }
    return true;
}

template <typename T, bool bigEndian>
bool FileWriter::writeValue(T value)
{
    unsigned char bytes[sizeof(T)];
    UnsignedOfSize<sizeof(T)> raw;
    // Copying the bits into an unsigned integer of the same size lets the shifts below work for
    // signed types and double alike, with no sign extension.
    std::memcpy(&raw, &value, sizeof(T));
    const unsigned long long bits = raw;
    for (unsigned long i = 0; i < sizeof(T); ++i)
        bytes[bigEndian ? sizeof(T) - 1 - i : i] = static_cast<unsigned char>(bits >> (8 * i));
    return Write(bytes, sizeof(T));
}

bool FileWriter::WriteByte(char value)
{
    return Write(&value, 1);
}

bool FileWriter::WriteShort(short value)
{
    return writeValue<decltype(value), false>(value);
}

bool FileWriter::WriteShortBigEndian(short value)
{
    return writeValue<decltype(value), true>(value);
}

bool FileWriter::WriteInt(int value)
{
    return writeValue<decltype(value), false>(value);
}

bool FileWriter::WriteIntBigEndian(int value)
{
    return writeValue<decltype(value), true>(value);
}

bool FileWriter::WriteInt64(long long value)
{
    return writeValue<decltype(value), false>(value);
}

bool FileWriter::WriteDouble(double value)
{
    return writeValue<decltype(value), false>(value);
}
} // namespace velomdsp
