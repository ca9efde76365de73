#include "sofa/SOFAClassicHeader.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace sofa
{
namespace ClassicHeader
{

namespace
{
// The list tags of the classic grammar.
constexpr std::uint32_t dimensionTag = 0x0A;
constexpr std::uint32_t variableTag = 0x0B;
constexpr std::uint32_t attributeTag = 0x0C;

struct Closer
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

/// Reads the header front to back, big-endian, and knows how much of the file is left.
class Header
{
public:
    Header(std::FILE* f, std::uint64_t size) : file(f), size(size) {}

    bool Open()
    {
        unsigned char magic[4];
        if (!bytes(magic, 4) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F')
            return false;
        version = magic[3];
        return version == 1 || version == 2 || version == 5;
    }

    /// A count or length: 64 bits in CDF-5, 32 otherwise.
    bool Count(std::uint64_t& v) { return version == 5 ? u64(v) : u32(v); }
    /// A file offset: 32 bits in CDF-1, 64 otherwise.
    bool Offset(std::uint64_t& v) { return version == 1 ? u32(v) : u64(v); }
    bool Word(std::uint64_t& v) { return u32(v); }
    int Width() const { return version == 5 ? 8 : 4; }

    /// Skips n bytes and the padding to a multiple of four; false past the end.
    bool Skip(std::uint64_t n)
    {
        if (n > Left())
        {
            cut = true;
            return false;
        }
        const std::uint64_t pad = (4 - n % 4) % 4;
        at += n + (pad < Left() - n ? pad : Left() - n);
        return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0;
    }

    std::uint64_t Left() const { return size - at; }
    /// Whether the file ended inside a declaration.
    bool Cut() const { return cut; }

private:
    bool bytes(unsigned char* to, std::size_t n)
    {
        if (n > Left())
        {
            cut = true;
            return false;
        }
        if (std::fread(to, 1, n, file) != n)
            return false;
        at += n;
        return true;
    }
    bool u32(std::uint64_t& v)
    {
        unsigned char b[4];
        if (!bytes(b, 4))
            return false;
        v = (std::uint64_t(b[0]) << 24) | (std::uint64_t(b[1]) << 16) | (std::uint64_t(b[2]) << 8) | b[3];
        return true;
    }
    bool u64(std::uint64_t& v)
    {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        if (!u32(high) || !u32(low))
            return false;
        v = (high << 32) | low;
        return true;
    }

    std::FILE* file;
    std::uint64_t size;
    std::uint64_t at = 0;
    int version = 0;
    bool cut = false;
};

/// The bytes of one value of a classic type; 0 for a type the grammar does not know.
std::uint64_t typeSize(std::uint64_t type, bool cdf5)
{
    switch (type)
    {
    case 1: // byte
    case 2: // char
        return 1;
    case 3: // short
        return 2;
    case 4: // int
    case 5: // float
        return 4;
    case 6: // double
        return 8;
    case 7: // unsigned byte
        return cdf5 ? 1 : 0;
    case 8: // unsigned short
        return cdf5 ? 2 : 0;
    case 9: // unsigned int
        return cdf5 ? 4 : 0;
    case 10: // 64-bit integers
    case 11:
        return cdf5 ? 8 : 0;
    default:
        return 0;
    }
}

enum class Step
{
    Fine,    // read and within the file
    Over,    // declares more than the file holds: found says what
    Unknown  // the grammar breaks off here: netCDF judges
};

/// A list's tag and count: absent lists are two zero words. Each element takes at least
/// `least` bytes, so a count the rest of the file cannot hold is found here.
Step list(Header& h, std::uint32_t tag, const char* what, std::uint64_t least, std::uint64_t& count,
          std::string& found)
{
    std::uint64_t t = 0;
    if (!h.Word(t) || !h.Count(count))
        return Step::Unknown;
    if (t == 0 && count == 0)
        return Step::Fine;
    if (t != tag)
        return Step::Unknown;
    if (count > h.Left() / least)
    {
        found = "the header declares " + std::to_string(count) + " " + what + ", more than the file holds";
        return Step::Over;
    }
    return Step::Fine;
}

Step name(Header& h, std::string& found)
{
    std::uint64_t length = 0;
    if (!h.Count(length))
        return Step::Unknown;
    if (length > h.Left())
    {
        found = "the header declares a name of " + std::to_string(length) + " bytes, more than the file holds";
        return Step::Over;
    }
    return h.Skip(length) ? Step::Fine : Step::Unknown;
}

Step attributes(Header& h, bool cdf5, std::string& found)
{
    std::uint64_t count = 0;
    // A name's length, a type and a count at least.
    Step step = list(h, attributeTag, "attributes", 2 * h.Width() + 4, count, found);
    for (std::uint64_t i = 0; step == Step::Fine && i < count; ++i)
    {
        const Step named = name(h, found);
        if (named != Step::Fine)
            return named;
        std::uint64_t type = 0;
        std::uint64_t values = 0;
        if (!h.Word(type) || !h.Count(values))
            return Step::Unknown;
        const std::uint64_t size = typeSize(type, cdf5);
        if (size == 0)
            return Step::Unknown;
        if (values > h.Left() / size)
        {
            found = "the header declares an attribute of " + std::to_string(values) + " values of " +
                    std::to_string(size) + (size == 1 ? " byte" : " bytes") + ", more than the file holds";
            return Step::Over;
        }
        if (!h.Skip(values * size))
            return Step::Unknown;
    }
    return step;
}
} // namespace

std::string FindOversizedEntry(const std::string& path)
{
    const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0)
        return std::string();
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return std::string();
    Header h(file.get(), static_cast<std::uint64_t>(end));
    if (!h.Open())
        return std::string();
    const bool cdf5 = h.Width() == 8;
    std::string found;
    const auto verdict = [&](Step step) {
        if (step == Step::Over)
            return found;
        // netCDF reads past the end as zeros and takes what they make of a count.
        if (h.Cut())
            return std::string("the file ends inside its header");
        return std::string();
    };
    std::uint64_t records = 0;
    if (!h.Count(records))
        return verdict(Step::Unknown);

    // Dimensions: a name and a length each.
    std::uint64_t count = 0;
    Step step = list(h, dimensionTag, "dimensions", 2 * h.Width(), count, found);
    for (std::uint64_t i = 0; step == Step::Fine && i < count; ++i)
    {
        std::uint64_t length = 0;
        step = name(h, found);
        if (step == Step::Fine && !h.Count(length))
            step = Step::Unknown;
    }
    if (step == Step::Fine)
        step = attributes(h, cdf5, found);

    // Variables: a name, the dimension ids, attributes, a type, a size and an offset each.
    if (step == Step::Fine)
        step = list(h, variableTag, "variables", 4 * h.Width() + 8, count, found);
    for (std::uint64_t i = 0; step == Step::Fine && i < count; ++i)
    {
        std::uint64_t dimensions = 0;
        step = name(h, found);
        if (step != Step::Fine)
            break;
        if (!h.Count(dimensions))
            return verdict(Step::Unknown);
        if (dimensions > h.Left() / h.Width())
        {
            found = "the header declares a variable of " + std::to_string(dimensions) +
                    " dimensions, more than the file holds";
            return found;
        }
        if (!h.Skip(dimensions * h.Width()))
            return verdict(Step::Unknown);
        step = attributes(h, cdf5, found);
        std::uint64_t type = 0, size = 0, offset = 0;
        if (step == Step::Fine && (!h.Word(type) || !h.Count(size) || !h.Offset(offset)))
            step = Step::Unknown;
    }
    return verdict(step);
}

} // namespace ClassicHeader
} // namespace sofa
