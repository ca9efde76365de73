#pragma once

#include "files/VelomDspFile.h"

#include <memory>

namespace velomdsp
{
// Reads a file through a descriptor at the reader's own position. Copies share the open file
// (closed once, by the last of them) and each reads at its own position. Reads never throw:
// a typed read gives 0 when fewer bytes than its width were read.
class FileReader
{
public:
    explicit FileReader(const File& file);
    FileReader(const FileReader& other) = default;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader() = default;

    long long GetSize() const { return size; }
    long long GetPosition() const { return position; }
    bool IsExhausted() const { return position >= size; }
    // Clamps to 0..size; always true.
    bool SetPosition(long long newPosition);

    // Bytes read (0 at the end of the file or without a file), or -1 on a read error.
    long long Read(void* buffer, unsigned long count);
    char ReadByte();
    short ReadShort();
    short ReadShortBigEndian();
    int ReadInt();
    unsigned int ReadUnsignedInt();
    int ReadIntBigEndian();
    unsigned int ReadUnsignedIntBigEndian();
    long long ReadInt64();
    void SkipNextBytes(unsigned long count);

    String GetFileName() const { return file.GetFullPathName(); }

private:
    struct Descriptor
    {
        explicit Descriptor(int fd) : fd(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        const int fd;
    };

    bool readExactly(unsigned char* bytes, unsigned long count);
    // A value of sizeof(T) bytes, most significant first when bigEndian; 0 after a short read.
    template <typename T, bool bigEndian> T readValue();

    File file;
    long long size = 0;
    long long position = 0;
    std::shared_ptr<Descriptor> descriptor;
};
} // namespace velomdsp
