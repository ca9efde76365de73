#pragma once

// Byte builders for crafted WAV and AIFF files: chunks with their lengths and pad bytes, little-
// or big-endian numbers, and the 80-bit rate of AIFF. Header-only; used by the audio-file tests.
#include <cstdint>
#include <string>

namespace velomtest
{
class Bytes
{
public:
    Bytes& id(const char* fourCharacters)
    {
        text.append(fourCharacters, 4);
        return *this;
    }
    Bytes& raw(const std::string& bytes)
    {
        text += bytes;
        return *this;
    }
    Bytes& u8(unsigned value)
    {
        text.push_back(static_cast<char>(value & 0xFF));
        return *this;
    }
    Bytes& le16(unsigned value) { return u8(value).u8(value >> 8); }
    Bytes& le32(std::uint32_t value) { return le16(value & 0xFFFF).le16(value >> 16); }
    Bytes& le64(std::uint64_t value) { return le32(static_cast<std::uint32_t>(value)).le32(value >> 32); }
    Bytes& be16(unsigned value) { return u8(value >> 8).u8(value); }
    Bytes& be32(std::uint32_t value) { return be16(value >> 16).be16(value & 0xFFFF); }
    Bytes& zeros(std::size_t n)
    {
        text.append(n, '\0');
        return *this;
    }
    const std::string& str() const { return text; }
    operator const std::string&() const { return text; }

private:
    std::string text;
};

// A RIFF chunk: identifier, little-endian length, payload, pad byte when odd.
inline std::string RiffChunk(const char* id, const std::string& payload)
{
    Bytes b;
    b.id(id).le32(static_cast<std::uint32_t>(payload.size())).raw(payload);
    if (payload.size() & 1)
        b.u8(0);
    return b;
}

// An IFF chunk: identifier, big-endian length, payload, pad byte when odd.
inline std::string IffChunk(const char* id, const std::string& payload)
{
    Bytes b;
    b.id(id).be32(static_cast<std::uint32_t>(payload.size())).raw(payload);
    if (payload.size() & 1)
        b.u8(0);
    return b;
}

// A plain "fmt " payload (16 bytes).
inline std::string WavFormat(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits)
{
    const std::uint32_t frame = channels * bits / 8;
    return Bytes().le16(tag).le16(channels).le32(rate).le32(frame * rate).le16(frame).le16(bits);
}

// An extensible "fmt " payload (40 bytes) with the given 16-byte sub-format.
inline std::string WavExtensibleFormat(unsigned channels, std::uint32_t rate, unsigned bits,
                                       const std::string& subFormat)
{
    return Bytes().raw(WavFormat(0xFFFE, channels, rate, bits)).le16(22).le16(bits).le32(0).raw(subFormat);
}

// "RIFF" + size + "WAVE" + body; the size is the body's + 4 unless given.
inline std::string RiffWave(const std::string& body, long long riffSize = -1)
{
    const auto size = riffSize < 0 ? static_cast<std::uint32_t>(body.size() + 4) : static_cast<std::uint32_t>(riffSize);
    return Bytes().id("RIFF").le32(size).id("WAVE").raw(body);
}

// The 80-bit extended form of an integer rate.
inline std::string Extended80(std::uint32_t rate)
{
    unsigned p = 31;
    while ((rate >> p) == 0)
        --p;
    return Bytes().be16(0x3FFF + p).be32(rate << (31 - p)).be32(0);
}

// A "COMM" payload; with a compression type for AIFC.
inline std::string AiffCommon(int channels, int frames, int bits, const std::string& rate80,
                              const char* compression = nullptr)
{
    Bytes b;
    b.be16(static_cast<unsigned>(channels) & 0xFFFF).be32(static_cast<std::uint32_t>(frames));
    b.be16(static_cast<unsigned>(bits) & 0xFFFF).raw(rate80);
    if (compression != nullptr)
        b.id(compression).u8(0).u8(0);
    return b;
}

// "FORM" + size + type + body.
inline std::string Form(const char* type, const std::string& body)
{
    return Bytes().id("FORM").be32(static_cast<std::uint32_t>(body.size() + 4)).id(type).raw(body);
}
} // namespace velomtest
