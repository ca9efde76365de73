#include "hrtf/AurnSOFASetTransfer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Aurn
{

namespace
{
const char magic[8] = {'A', 'U', 'R', 'N', 'S', 'O', 'F', 'A'};
constexpr std::uint32_t version = 1;
constexpr std::uint32_t kindSet = 1;
constexpr std::uint32_t kindRefusal = 2;
// A text longer than this is no header text nor message of the loader.
constexpr std::uint32_t maxText = 1u << 20;
constexpr std::uint32_t maxAttributes = 4096;

void putU32(std::string& out, std::uint32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void putText(std::string& out, const std::string& text)
{
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void putFloat(std::string& out, float v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

/// Reads an answer front to back; every read checks the room left.
class Reader
{
public:
    explicit Reader(const std::string& bytes) : data(bytes) {}

    bool U32(std::uint32_t& v)
    {
        if (data.size() - at < sizeof v)
            return false;
        std::memcpy(&v, data.data() + at, sizeof v);
        at += sizeof v;
        return true;
    }
    bool Text(std::string& text)
    {
        std::uint32_t length = 0;
        if (!U32(length) || length > maxText || data.size() - at < length)
            return false;
        text.assign(data, at, length);
        at += length;
        return true;
    }
    bool Bytes(const char* expected, std::size_t count)
    {
        if (data.size() - at < count || std::memcmp(data.data() + at, expected, count) != 0)
            return false;
        at += count;
        return true;
    }
    std::size_t Left() const { return data.size() - at; }
    const char* Here() const { return data.data() + at; }

private:
    const std::string& data;
    std::size_t at = 0;
};
} // namespace

std::string SOFASetTransfer::EncodeSet(const HrtfHeaderInfos& header, const std::vector<HrtfPoint>& points)
{
    std::string out(magic, sizeof magic);
    putU32(out, version);
    putU32(out, kindSet);
    putU32(out, static_cast<std::uint32_t>(header.filterType));
    putU32(out, static_cast<std::uint32_t>(points.size()));
    putU32(out, header.numChannels);
    putU32(out, header.numCoefficients);
    putU32(out, header.samplingRate);
    putText(out, header.owner.Str());
    putText(out, header.subject.Str());
    putText(out, header.copyright.Str());
    putText(out, header.date.Str());
    const unsigned long attributes = header.sofaAttributeNames.Size();
    putU32(out, static_cast<std::uint32_t>(attributes));
    for (unsigned long i = 0; i < attributes; ++i)
    {
        putText(out, header.sofaAttributeNames[i].Str());
        putText(out, i < header.sofaAttributeValues.Size() ? header.sofaAttributeValues[i].Str() : std::string());
    }
    out.reserve(out.size() + points.size() * (4 + std::size_t(header.numChannels) * header.numCoefficients) * 4);
    for (const HrtfPoint& point : points)
    {
        putFloat(out, point.position.x);
        putFloat(out, point.position.y);
        putFloat(out, point.position.z);
        putFloat(out, point.itd);
        out.append(reinterpret_cast<const char*>(point.coefficients.data()), point.coefficients.size() * sizeof(float));
    }
    return out;
}

std::string SOFASetTransfer::EncodeRefusal(const std::string& message)
{
    std::string out(magic, sizeof magic);
    putU32(out, version);
    putU32(out, kindRefusal);
    // A message quotes the file (an attribute's text may hold a zero byte): the host takes no
    // zero byte in a message, which it posts as a C string.
    std::string text = message.size() > maxText ? message.substr(0, maxText) : message;
    for (char& c : text)
    {
        if (c == '\0')
            c = '?';
    }
    putText(out, text);
    return out;
}

SOFASetTransfer::Kind SOFASetTransfer::Decode(const std::string& answer, HrtfHeaderInfos& header,
                                              std::vector<HrtfPoint>& points, std::string& message,
                                              std::string& fault)
{
    Reader in(answer);
    std::uint32_t v = 0;
    std::uint32_t kind = 0;
    if (!in.Bytes(magic, sizeof magic) || !in.U32(v) || v != version || !in.U32(kind))
    {
        fault = answer.empty() ? "no answer" : "not an answer of this version";
        return Kind::Malformed;
    }
    if (kind == kindRefusal)
    {
        std::string text;
        if (!in.Text(text) || in.Left() != 0 || text.empty() || text.find('\0') != std::string::npos)
        {
            fault = "a refusal of the wrong form";
            return Kind::Malformed;
        }
        message = text;
        return Kind::Refusal;
    }
    if (kind != kindSet)
    {
        fault = "an answer of unknown kind";
        return Kind::Malformed;
    }
    std::uint32_t filterType = 0, numPoints = 0, numChannels = 0, numCoefficients = 0, rate = 0;
    if (!in.U32(filterType) || !in.U32(numPoints) || !in.U32(numChannels) || !in.U32(numCoefficients) ||
        !in.U32(rate))
    {
        fault = "a set cut short";
        return Kind::Malformed;
    }
    const bool fir = filterType == static_cast<std::uint32_t>(Hrtfs::FIR);
    const bool biquads = filterType == static_cast<std::uint32_t>(Hrtfs::BiquadCells);
    const std::uint64_t values = std::uint64_t(numPoints) * numChannels * numCoefficients;
    if ((!fir && !biquads) || (biquads && numCoefficients % 4 != 1) || numPoints == 0 || numChannels != 2 ||
        numCoefficients == 0 || rate == 0 || values > maxValues)
    {
        fault = "a set with impossible counts";
        return Kind::Malformed;
    }
    std::string texts[4];
    for (std::string& text : texts)
    {
        if (!in.Text(text))
        {
            fault = "a set with a broken text";
            return Kind::Malformed;
        }
    }
    std::uint32_t attributes = 0;
    if (!in.U32(attributes) || attributes > maxAttributes)
    {
        fault = "a set with a broken attribute list";
        return Kind::Malformed;
    }
    velomdsp::StringArray names;
    velomdsp::StringArray attributeValues;
    for (std::uint32_t i = 0; i < attributes; ++i)
    {
        std::string name;
        std::string value;
        if (!in.Text(name) || !in.Text(value) || name.empty())
        {
            fault = "a set with a broken attribute list";
            return Kind::Malformed;
        }
        names.PushBack(name);
        attributeValues.PushBack(value);
    }
    const std::uint64_t perPoint = 4 + std::uint64_t(numChannels) * numCoefficients;
    if (in.Left() != numPoints * perPoint * sizeof(float))
    {
        fault = "a set whose values do not match its counts";
        return Kind::Malformed;
    }
    const std::size_t perFilters = std::size_t(numChannels) * numCoefficients;
    std::vector<HrtfPoint> read(numPoints);
    const char* at = in.Here();
    for (std::uint32_t i = 0; i < numPoints; ++i)
    {
        HrtfPoint& point = read[i];
        float head[4];
        std::memcpy(head, at, sizeof head);
        at += sizeof head;
        velomdsp::ResizeVector(point.coefficients, perFilters);
        std::memcpy(point.coefficients.data(), at, perFilters * sizeof(float));
        at += perFilters * sizeof(float);
        bool finite = true;
        for (const float f : head)
            finite = finite && std::isfinite(f);
        for (const float f : point.coefficients)
            finite = finite && std::isfinite(f);
        if (!finite)
        {
            fault = "a set with a value that is not finite";
            return Kind::Malformed;
        }
        point.position = velomdsp::CartesianVector(head[0], head[1], head[2]);
        point.itd = head[3];
        point.numCoefficients = numCoefficients;
        point.numChannels = numChannels;
        point.index = i;
    }
    header.filterType = fir ? Hrtfs::FIR : Hrtfs::BiquadCells;
    header.numPoints = numPoints;
    header.numChannels = numChannels;
    header.numCoefficients = numCoefficients;
    header.samplingRate = rate;
    header.owner = texts[0];
    header.subject = texts[1];
    header.copyright = texts[2];
    header.date = texts[3];
    header.sofaAttributeNames = names;
    header.sofaAttributeValues = attributeValues;
    points.swap(read);
    return Kind::Set;
}

} // namespace Aurn
