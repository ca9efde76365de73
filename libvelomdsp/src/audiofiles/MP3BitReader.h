#pragma once

namespace MP3Decoder
{
// Reads bits most significant first from a byte array up to a limit; bits at or past the limit read
// as 0 and never touch memory beyond it.
class MP3BitReader
{
public:
    void start(const unsigned char* bytes, int byteOffset, int byteLimit)
    {
        data = bytes;
        position = byteOffset * 8;
        limit = byteLimit * 8;
    }

    // The next n bits (0 <= n <= 24), without moving.
    unsigned int peek(int n) const
    {
        if (n == 0)
            return 0;
        const int byte = position >> 3;
        unsigned int word;
        if (position + 32 <= limit)
            word = (static_cast<unsigned int>(data[byte]) << 24) | (static_cast<unsigned int>(data[byte + 1]) << 16) |
                   (static_cast<unsigned int>(data[byte + 2]) << 8) | static_cast<unsigned int>(data[byte + 3]);
        else
        {
            word = 0;
            for (int k = 0; k < 4; ++k)
            {
                const int index = byte + k;
                const unsigned int value = index * 8 < limit && index >= 0 ? data[index] : 0u;
                word |= value << (24 - 8 * k);
            }
        }
        return (word << (position & 7)) >> (32 - n);
    }
    unsigned int get(int n)
    {
        const unsigned int value = peek(n);
        position += n;
        return value;
    }
    // Up to 32 bits.
    unsigned int getLong(int n)
    {
        if (n <= 16)
            return get(n);
        const unsigned int high = get(n - 16);
        return (high << 16) | get(16);
    }
    void skip(int n) { position += n; }
    int getPosition() const { return position; }
    void setPosition(int bitPosition) { position = bitPosition; }
    int getLimit() const { return limit; }

private:
    const unsigned char* data = nullptr;
    int position = 0;
    int limit = 0;
};
} // namespace MP3Decoder
