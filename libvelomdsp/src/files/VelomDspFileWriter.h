#pragma once

#include "files/VelomDspFile.h"

namespace velomdsp
{
// Writes a file through a descriptor: an existing file is appended to, a missing one created
// (folders first). Writes never throw; they return false when not every byte was written.
// Multi-byte values are written least significant byte first unless named big-endian.
class FileWriter
{
public:
    explicit FileWriter(const File& file);
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // -1 after a failed SetPosition.
    long long GetPosition() const { return position; }
    bool SetPosition(unsigned long long newPosition);

    bool Write(const void* data, unsigned long count);
    bool WriteRepeatedByte(unsigned char value, unsigned long count);
    bool WriteByte(char value);
    bool WriteShort(short value);
    bool WriteShortBigEndian(short value);
    bool WriteInt(int value);
    bool WriteIntBigEndian(int value);
    bool WriteInt64(long long value);
    bool WriteDouble(double value);

    // Closes the file; true when the close succeeded. Later writes write nothing.
    bool Close();

private:
    // The value's bytes, most significant first when bigEndian.
    template <typename T, bool bigEndian> bool writeValue(T value);

    File file;
    long long position = 0;
    int descriptor = -1;
};
} // namespace velomdsp
