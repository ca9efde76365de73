/*
 * Typed readers of one OSC argument. Each accessor first calls require, which throws when the
 * argument is missing or its tag is not among the accepted letters. It then decodes the value
 * bytes big-endian. Floats and doubles are rebuilt from their 32- or 64-bit patterns with memcpy.
 */
#include <cstring>

#include "osc/VelomDspOSC.h"
#include "osc/VelomDspOSCBytes.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

namespace
{
// Throws unless the argument exists and its tag is one of tags.
void require(const OSCReceivedMessageArgument& a, const char* tags)
{
    if (a.typeTag == nullptr)
        throw Exception("missing argument", "VelomDspOSCReceivedMessageArgument", __LINE__, true, false);
    if (*a.typeTag == '\0' || std::strchr(tags, *a.typeTag) == nullptr)
        throw Exception("wrong argument type", "VelomDspOSCReceivedMessageArgument", __LINE__, true, false);
}
} // namespace

bool OSCReceivedMessageArgument::AsBool() const
{
    require(*this, "TF");
    return *typeTag == 'T';
}

char OSCReceivedMessageArgument::AsChar() const
{
    require(*this, "c");
    // A char argument fills a 4-byte big-endian word, and its character is the low byte.
    return static_cast<char>(osc::ReadUInt32(value) & 0xff);
}

std::int32_t OSCReceivedMessageArgument::AsInt32() const
{
    require(*this, "i");
    // The unsigned word is reinterpreted as a signed value, so 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(osc::ReadUInt32(value));
}

std::int64_t OSCReceivedMessageArgument::AsInt64() const
{
    require(*this, "h");
    return static_cast<std::int64_t>(osc::ReadUInt64(value));
}

float OSCReceivedMessageArgument::AsFloat() const
{
    require(*this, "f");
    const std::uint32_t bits = osc::ReadUInt32(value);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double OSCReceivedMessageArgument::AsDouble() const
{
    require(*this, "d");
    const std::uint64_t bits = osc::ReadUInt64(value);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::uint64_t OSCReceivedMessageArgument::AsTimeTag() const
{
    require(*this, "t");
    return osc::ReadUInt64(value);
}

String OSCReceivedMessageArgument::AsString() const
{
    require(*this, "s");
    return String(value);
}

double OSCReceivedMessageArgument::AsNumber() const
{
    // Numbers of every width are widened to double. Large int64 values may lose low bits.
    require(*this, "ihfd");
    switch (*typeTag)
    {
    case 'i':
        return AsInt32();
    case 'h':
        return static_cast<double>(AsInt64());
    case 'f':
        return AsFloat();
    // require has already narrowed the tag to i, h, f or d, so the remaining case is d.
    default:
        return AsDouble();
    }
}

} // namespace velomdsp
