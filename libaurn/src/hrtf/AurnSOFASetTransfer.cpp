/*
 * Encodes a read's answer, either a set of measurements or a refusal, into one byte buffer, and
 * decodes such an answer from pieces as they arrive. A set's answer is a fixed part (magic,
 * version, kind, head length, filter type and counts), then the four header texts and the
 * attribute pairs, zero padding to a multiple of 8, one record of four floats per point, and every
 * coefficient as a double. A refusal is magic, version, kind and one text. BeginSet lays out the
 * fixed and text parts and returns where the caller writes the point records and values. The
 * Decoder's State moves from Head to Values, or to Failed at the first fault, and Finish turns
 * what it holds into a set, a refusal or a malformed answer.
 */
#include "hrtf/AurnSOFASetTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Aurn
{

namespace
{
const char magic[8] = {'A', 'U', 'R', 'N', 'S', 'O', 'F', 'A'};
constexpr std::uint32_t version = 2;
constexpr std::uint32_t kindSet = 1;
constexpr std::uint32_t kindRefusal = 2;
// A text longer than this is no header text nor message of the loader.
constexpr std::uint32_t maxText = 1u << 20;
constexpr std::uint32_t maxAttributes = 4096;
// What a set's head may take besides its points: the texts and attributes.
constexpr std::uint64_t maxHeadTexts = std::uint64_t(64) << 20;
// magic, version, kind, head length, filter type, points, channels, coefficients, rate.
constexpr std::size_t fixedHead = 8 + 8 * 4;

std::size_t textBytes(const std::string& text)
{
    // A text is a 4-byte length followed by its bytes, with no terminator, so "abc" takes 7 bytes.
    return 4 + text.size();
}

std::size_t roundUp8(std::size_t n)
{
    // Rounds up to the next multiple of 8: 41 becomes 48, and 48 stays 48.
    return (n + 7) & ~std::size_t(7);
}

/// Writes an answer front to back.
class Writer
{
public:
    // Writes with no bounds check, so the caller must size the buffer for everything written, as
    // BeginSet and EncodeRefusal do; numbers are copied in the host's byte order.
    explicit Writer(char* to) : at(to) {}
    void U32(std::uint32_t v)
    {
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
    }
    void Text(const std::string& text)
    {
        U32(static_cast<std::uint32_t>(text.size()));
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void Bytes(const char* bytes, std::size_t count)
    {
        std::memcpy(at, bytes, count);
        at += count;
    }
    char* Here() const { return at; }

private:
    char* at;
};

/// Reads an answer's head front to back; every read checks the room left.
class Reader
{
public:
    // Each check compares against size - at, which cannot wrap while at stays at most size; Skip
    // does not check, so callers skip only bytes they know are there.
    Reader(const char* bytes, std::size_t count) : data(bytes), size(count) {}

    bool U32(std::uint32_t& v)
    {
        if (size - at < sizeof v)
            return false;
        std::memcpy(&v, data + at, sizeof v);
        at += sizeof v;
        return true;
    }
    bool Text(std::string& text)
    {
        std::uint32_t length = 0;
        // A length over maxText is refused even when that many bytes are present.
        if (!U32(length) || length > maxText || size - at < length)
            return false;
        text.assign(data + at, length);
        at += length;
        return true;
    }
    bool Bytes(const char* expected, std::size_t count)
    {
        // Used for the zero padding: the bytes must equal expected, not merely be present.
        if (size - at < count || std::memcmp(data + at, expected, count) != 0)
            return false;
        at += count;
        return true;
    }
    std::size_t At() const { return at; }
    std::size_t Left() const { return size - at; }
    const char* Here() const { return data + at; }
    void Skip(std::size_t count) { at += count; }

private:
    const char* data;
    std::size_t size;
    std::size_t at = 0;
};
} // namespace

std::string SOFASetTransfer::Oversize(std::uint64_t points, std::uint64_t channels, std::uint64_t coefficients)
{
    // Computed in long double: the counts come from a file and their product may pass 2^64.
    const long double bytes = static_cast<long double>(points) * channels * coefficients * sizeof(float);
    // Two bounds apply: the number of points, and the coefficient bytes counted as floats; either
    // one alone makes the set oversize.
    if (points <= maxPoints && bytes <= static_cast<long double>(maxCoefficientBytes))
        return std::string();
    // In MiB with one decimal, or with as many as show that it passes the limit: a size is a
    // whole number of floats, and six decimals show 4 bytes.
    const long double limitMib = static_cast<long double>(maxCoefficientBytes >> 20);
    char mib[64] = {};
    // One decimal can round a size a few bytes over the limit to the limit's own figure, so
    // decimals are added until the printed MiB exceed it. A set over only on points stops at one
    // decimal, because its bytes are within the limit.
    for (int decimals = 1; decimals <= 6; ++decimals)
    {
        std::snprintf(mib, sizeof mib, "%.*Lf", decimals, bytes / (1024.0L * 1024.0L));
        if (bytes <= static_cast<long double>(maxCoefficientBytes) || std::strtold(mib, nullptr) > limitMib)
            break;
    }
    return "a set of " + std::to_string(points) + " measurements x " + std::to_string(channels) + " receivers x " +
           std::to_string(coefficients) + " coefficients (" + mib +
           " MiB as the host keeps them) is larger than the host takes (" + std::to_string(maxPoints) +
           " measurements, " + std::to_string(maxCoefficientBytes >> 20) + " MiB)";
}

SOFASetTransfer::Answer SOFASetTransfer::BeginSet(const HrtfHeaderInfos& header, std::uint32_t numPoints)
{
    const std::string texts[4] = {header.owner.Str(), header.subject.Str(), header.copyright.Str(), header.date.Str()};
    const unsigned long attributes = header.sofaAttributeNames.Size();
    std::size_t head = fixedHead;
    for (const std::string& text : texts)
        head += textBytes(text);
    head += 4;
    for (unsigned long i = 0; i < attributes; ++i)
    {
        head += textBytes(header.sofaAttributeNames[i].Str());
        // A name without a matching value gets an empty value, so the names and values always come
        // in pairs.
        head += textBytes(i < header.sofaAttributeValues.Size() ? header.sofaAttributeValues[i].Str() : std::string());
    }
    const std::size_t textsEnd = head;
    // Padding makes the point records start at a multiple of 8, and each record is 16 bytes (x, y,
    // z, ITD as floats), so the doubles start 8-aligned. Example: texts ending at 141 with 3
    // points give 144 + 48 = 192.
    head = roundUp8(head) + std::size_t(numPoints) * 16;
    const std::size_t values = std::size_t(numPoints) * header.numChannels * header.numCoefficients;

    Answer answer;
    answer.size = head + values * sizeof(double);
    // Left unwritten: the loader writes the heads and the values.
    answer.bytes.reset(new char[answer.size]);
    Writer out(answer.bytes.get());
    out.Bytes(magic, sizeof magic);
    out.U32(version);
    out.U32(kindSet);
    out.U32(static_cast<std::uint32_t>(head));
    out.U32(static_cast<std::uint32_t>(header.filterType));
    out.U32(numPoints);
    out.U32(header.numChannels);
    out.U32(header.numCoefficients);
    out.U32(header.samplingRate);
    for (const std::string& text : texts)
        out.Text(text);
    out.U32(static_cast<std::uint32_t>(attributes));
    for (unsigned long i = 0; i < attributes; ++i)
    {
        out.Text(header.sofaAttributeNames[i].Str());
        out.Text(i < header.sofaAttributeValues.Size() ? header.sofaAttributeValues[i].Str() : std::string());
    }
    // The padding must be zeros, because the decoder refuses any other bytes there.
    std::memset(out.Here(), 0, roundUp8(textsEnd) - textsEnd);
    answer.heads = reinterpret_cast<float*>(answer.bytes.get() + roundUp8(textsEnd));
    answer.values = reinterpret_cast<double*>(answer.bytes.get() + head);
    return answer;
}

SOFASetTransfer::Answer SOFASetTransfer::EncodeRefusal(const std::string& message)
{
    // A message quotes the file (an attribute's text may hold a zero byte): the host takes no
    // zero byte in a message, which it posts as a C string.
    std::string text = message.size() > maxText ? message.substr(0, maxText) : message;
    // Zero bytes are replaced, and the text is cut to maxText before this, so Finish's checks
    // accept the message.
    for (char& c : text)
    {
        if (c == '\0')
            c = '?';
    }
    Answer answer;
    // 16 bytes of magic, version and kind, then the text; Take refuses a refusal longer than this
    // same 16 + 4 + maxText.
    answer.size = 16 + textBytes(text);
    answer.bytes.reset(new char[answer.size]);
    Writer out(answer.bytes.get());
    out.Bytes(magic, sizeof magic);
    out.U32(version);
    out.U32(kindRefusal);
    out.Text(text);
    return answer;
}

/// What the decoder knows so far.
struct SOFASetTransfer::Decoder::State
{
    enum class Phase
    {
        Head,
        Values,
        Failed
    };
    Phase phase = Phase::Head;
    // The bytes of the head (a refusal's whole answer), up to headLength once it is known.
    std::string head;
    std::size_t headLength = 0;
    std::uint32_t kind = 0;
    std::string fault;
    std::string message;

    HrtfHeaderInfos header;
    std::vector<HrtfPoint> points;
    std::uint32_t numCoefficients = 0;
    std::uint32_t numChannels = 0;
    bool fir = true;
    std::uint64_t valuesTotal = 0;
    std::uint64_t valuesDone = 0;
    // A value split between two pieces.
    char partial[8] = {};
    std::size_t partialBytes = 0;

    // Keeps only the first fault, so a later check cannot hide the cause, and frees the head's
    // bytes because nothing more is read from them. Returns false so callers can return its result
    // directly.
    bool Fail(const std::string& why)
    {
        if (phase != Phase::Failed)
            fault = why;
        phase = Phase::Failed;
        head.clear();
        head.shrink_to_fit();
        return false;
    }

    /// Checks the complete head of a set and makes its points.
    bool ReadSetHead()
    {
        Reader in(head.data(), head.size());
        // Skips magic, version, kind and head length (20 bytes). The fixed fields after them were
        // checked by CheckFixed and are all present, because headLength is at least fixedHead.
        in.Skip(20);
        std::uint32_t filterType = 0, numPoints = 0, rate = 0;
        in.U32(filterType);
        in.U32(numPoints);
        in.U32(numChannels);
        in.U32(numCoefficients);
        in.U32(rate);
        std::string texts[4];
        for (std::string& text : texts)
        {
            if (!in.Text(text))
                return Fail("a set with a broken text");
        }
        std::uint32_t attributes = 0;
        if (!in.U32(attributes) || attributes > maxAttributes)
            return Fail("a set with a broken attribute list");
        velomdsp::StringArray names;
        velomdsp::StringArray attributeValues;
        for (std::uint32_t i = 0; i < attributes; ++i)
        {
            std::string name;
            std::string value;
            if (!in.Text(name) || !in.Text(value) || name.empty())
                return Fail("a set with a broken attribute list");
            names.PushBack(name);
            attributeValues.PushBack(value);
        }
        const std::size_t pad = roundUp8(in.At()) - in.At();
        const char zeros[8] = {};
        // What remains after the padding must be exactly the point records; 3 points, for example,
        // need 48 bytes.
        if (!in.Bytes(zeros, pad) || in.Left() != std::size_t(numPoints) * 16)
            return Fail("a set whose values do not match its counts");
        const std::size_t perFilters = std::size_t(numChannels) * numCoefficients;
        // Every point's coefficient storage is allocated here, before any value arrives, and a
        // failed allocation becomes a fault instead of an exception.
        try
        {
            velomdsp::ResizeVector(points, numPoints);
            const char* at = in.Here();
            for (std::uint32_t i = 0; i < numPoints; ++i)
            {
                HrtfPoint& point = points[i];
                float xyzItd[4];
                std::memcpy(xyzItd, at, sizeof xyzItd);
                at += sizeof xyzItd;
                for (const float f : xyzItd)
                {
                    // Positions and ITDs must be finite, as every coefficient must be in
                    // TakeValues.
                    if (!std::isfinite(f))
                        return Fail("a set with a value that is not finite");
                }
                point.position = velomdsp::CartesianVector(xyzItd[0], xyzItd[1], xyzItd[2]);
                point.itd = xyzItd[3];
                point.numCoefficients = numCoefficients;
                point.numChannels = numChannels;
                point.index = i;
                velomdsp::ResizeVector(point.coefficients, perFilters);
            }
        }
        catch (...)
        {
            return Fail("a set the host has no room for");
        }
        // The filter type was checked in CheckFixed, so anything that is not FIR here is
        // BiquadCells.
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
        // The head is no longer needed once its contents are kept in header and points.
        head.clear();
        head.shrink_to_fit();
        phase = Phase::Values;
        return true;
    }

    /// Checks what is known of the head once its fixed part is there; false when malformed.
    bool CheckFixed()
    {
        Reader in(head.data(), head.size());
        std::uint32_t v = 0;
        // Runs once 16 bytes are there, to learn the kind, and again at 40 bytes for a set; the
        // counts are read only once the fixed part is complete.
        if (!in.Bytes(magic, sizeof magic) || !in.U32(v) || v != version || !in.U32(kind))
            return Fail("not an answer of this version");
        if (kind != kindSet && kind != kindRefusal)
            return Fail("an answer of unknown kind");
        if (kind == kindRefusal || head.size() < fixedHead)
            return true;
        std::uint32_t length = 0, filterType = 0, numPoints = 0, rate = 0;
        in.U32(length);
        in.U32(filterType);
        in.U32(numPoints);
        in.U32(numChannels);
        in.U32(numCoefficients);
        in.U32(rate);
        fir = filterType == static_cast<std::uint32_t>(Hrtfs::FIR);
        const bool biquads = filterType == static_cast<std::uint32_t>(Hrtfs::BiquadCells);
        valuesTotal = std::uint64_t(numPoints) * numChannels * numCoefficients;
        // Accepts only FIR or biquad cells. Biquads need 4k+1 coefficients, so 9 passes and 8
        // fails; there must be exactly two channels, and every count and the rate must be nonzero.
        if ((!fir && !biquads) || (biquads && numCoefficients % 4 != 1) || numPoints == 0 || numChannels != 2 ||
            numCoefficients == 0 || rate == 0)
            return Fail("a set with impossible counts");
        // Bounded before anything of the set is kept: the head alone may declare gigabytes.
        const std::string oversize = Oversize(numPoints, numChannels, numCoefficients);
        if (!oversize.empty())
            return Fail(oversize);
        // The head must hold at least the fixed part, end at a multiple of 8, and hold no more
        // than maxHeadTexts besides the point records; this bounds what Take buffers before
        // ReadSetHead runs.
        if (length < fixedHead || length % 8 != 0 || length > maxHeadTexts + std::uint64_t(numPoints) * 16)
            return Fail("a set whose values do not match its counts");
        headLength = length;
        return true;
    }

    /// Converts whole values to the points' floats.
    bool TakeValues(const char* bytes, std::size_t count)
    {
        const std::size_t perFilters = std::size_t(numChannels) * numCoefficients;
        // count must be whole doubles and may not pass the total the head declared.
        if (count % 8 != 0 || valuesTotal - valuesDone < count / 8)
            return Fail("a set whose values do not match its counts");
        std::uint64_t index = valuesDone;
        // valuesDone gives the place of the next value. With perFilters 256 (2 channels x 128),
        // value 300 goes to point 1 at offset 44.
        std::size_t point = static_cast<std::size_t>(index / perFilters);
        std::size_t offset = static_cast<std::size_t>(index % perFilters);
        for (std::size_t at = 0; at < count;)
        {
            // Each run fills as much of the current point as this piece holds, then moves on to
            // the next point.
            const std::size_t run = std::min(perFilters - offset, (count - at) / 8);
            float* to = points[point].coefficients.data() + offset;
            bool finite = true;
            for (std::size_t j = 0; j < run; ++j)
            {
                double v;
                std::memcpy(&v, bytes + at + j * 8, sizeof v);
                // A double beyond float's range becomes infinite here, so finiteness is checked
                // after the conversion.
                to[j] = static_cast<float>(v);
                finite = finite && std::isfinite(to[j]);
            }
            if (!finite)
                return Fail("a set with a value that is not finite");
            at += run * 8;
            offset += run;
            if (offset == perFilters)
            {
                offset = 0;
                ++point;
            }
        }
        valuesDone += count / 8;
        return true;
    }
};

SOFASetTransfer::Decoder::Decoder() : state(new State()) {}

SOFASetTransfer::Decoder::~Decoder() = default;

// Drops everything decoded so far, so one decoder can take another answer.
void SOFASetTransfer::Decoder::Reset()
{
    state.reset(new State());
}

bool SOFASetTransfer::Decoder::IsRefusal() const
{
    // Known once 16 bytes have come; until then kind is 0 and this is false.
    return state->kind == kindRefusal;
}

// Takes an answer in pieces of any size and split at any byte. It returns false once the answer is
// malformed, and every later call returns false too.
bool SOFASetTransfer::Decoder::Take(const char* bytes, std::size_t count)
{
    State& s = *state;
    while (count > 0)
    {
        if (s.phase == State::Phase::Failed)
            return false;
        if (s.phase == State::Phase::Head)
        {
            // Up to the fixed part, then up to the head's end (a refusal: all of it).
            std::size_t want = count;
            // Up to fixedHead the wanted count stops at the fixed part. After that, a set wants up
            // to headLength, and a refusal wants all of the piece.
            if (s.head.size() < fixedHead)
                want = fixedHead - s.head.size();
            else if (s.kind == kindSet)
                want = s.headLength - s.head.size();
            want = std::min(want, count);
            // Limits what a refusal may make the head buffer hold.
            if (s.kind == kindRefusal && s.head.size() + want > 16 + 4 + std::size_t(maxText))
                return s.Fail("a refusal of the wrong form");
            s.head.append(bytes, want);
            bytes += want;
            count -= want;
            // The first check learns the kind. The second reads a set's counts when the first ran
            // before all 40 bytes were there. The last builds the points when the head is
            // complete.
            if (s.head.size() >= 16 && s.kind == 0 && !s.CheckFixed())
                return false;
            if (s.kind == kindSet && s.head.size() == fixedHead && s.headLength == 0 && !s.CheckFixed())
                return false;
            if (s.kind == kindSet && s.headLength != 0 && s.head.size() == s.headLength && !s.ReadSetHead())
                return false;
            continue;
        }
        // Values: a value split between pieces first.
        if (s.partialBytes > 0)
        {
            const std::size_t want = std::min(count, 8 - s.partialBytes);
            std::memcpy(s.partial + s.partialBytes, bytes, want);
            s.partialBytes += want;
            bytes += want;
            count -= want;
            // The piece ended before the value was complete, so its bytes wait for the next piece.
            if (s.partialBytes < 8)
                return true;
            s.partialBytes = 0;
            if (!s.TakeValues(s.partial, 8))
                return false;
        }
        const std::size_t whole = count / 8 * 8;
        if (whole > 0 && !s.TakeValues(bytes, whole))
            return false;
        // The 0 to 7 trailing bytes of a value wait in partial for the next piece.
        std::memcpy(s.partial, bytes + whole, count - whole);
        s.partialBytes = count - whole;
        return true;
    }
    return s.phase != State::Phase::Failed;
}

SOFASetTransfer::Kind SOFASetTransfer::Decoder::Finish(HrtfHeaderInfos& header, std::vector<HrtfPoint>& points,
                                                      std::string& message, std::string& fault)
{
    State& s = *state;
    // A refusal stays in the Head phase, and its whole answer is held in head.
    if (s.phase == State::Phase::Head && s.kind == kindRefusal)
    {
        Reader in(s.head.data(), s.head.size());
        in.Skip(16);
        std::string text;
        // The text must fill the answer exactly, be non-empty and hold no zero byte.
        if (!in.Text(text) || in.Left() != 0 || text.empty() || text.find('\0') != std::string::npos)
            s.Fail("a refusal of the wrong form");
        else
        {
            message = text;
            return Kind::Refusal;
        }
    }
    if (s.phase == State::Phase::Head)
    {
        // The message depends on how far the answer got: nothing at all, less than magic, version
        // and kind, or a head not yet complete.
        if (s.head.empty())
            s.Fail("no answer");
        else if (s.head.size() < 16)
            s.Fail("not an answer of this version");
        else
            s.Fail("a set cut short");
    }
    // Values missing, or bytes of a value left over, make the set malformed.
    if (s.phase == State::Phase::Values && (s.valuesDone != s.valuesTotal || s.partialBytes != 0))
        s.Fail("a set whose values do not match its counts");
    if (s.phase == State::Phase::Failed)
    {
        fault = s.fault;
        return Kind::Malformed;
    }
    header.filterType = s.header.filterType;
    header.numPoints = s.header.numPoints;
    header.numChannels = s.header.numChannels;
    header.numCoefficients = s.header.numCoefficients;
    header.samplingRate = s.header.samplingRate;
    header.owner = s.header.owner;
    header.subject = s.header.subject;
    header.copyright = s.header.copyright;
    header.date = s.header.date;
    header.sofaAttributeNames = s.header.sofaAttributeNames;
    header.sofaAttributeValues = s.header.sofaAttributeValues;
    // Swapping hands over the points without copying their coefficients.
    points.swap(s.points);
    s.points.clear();
    // Marking the state Failed makes a second Finish report Malformed with this fault, instead of
    // handing out empty points.
    s.phase = State::Phase::Failed;
    s.fault = "the answer was taken already";
    return Kind::Set;
}

SOFASetTransfer::Kind SOFASetTransfer::Decode(const std::string& answer, HrtfHeaderInfos& header,
                                              std::vector<HrtfPoint>& points, std::string& message,
                                              std::string& fault)
{
    Decoder decoder;
    // Take's result is not needed here, because Finish reports any fault it recorded.
    decoder.Take(answer.data(), answer.size());
    return decoder.Finish(header, points, message, fault);
}

} // namespace Aurn
