/*
 * Produces SDIF file bytes in memory: big-endian numbers, four-character signatures and matrix
 * data padded to 8-byte multiples. Matrix and Frame are plain descriptions that MatrixBytes and
 * FrameBytes turn into bytes, and ValueBytes converts each double to the matrix's data type.
 * SdifTestWriter appends header, chunks, frames or raw pieces to one string through chained calls,
 * in the order they are called. MakeMeasurementFile and MakeBiquadMeasurementFile build whole
 * files on top of it.
 */
#include "SdifTestWriter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sdiftest
{

namespace
{

// Writes the lowest byte last and shifts right for each earlier one. For example, 0x0102 in 4
// bytes gives 00 00 01 02. Bytes above the requested width are dropped.
std::string BigEndian(uint64_t value, int bytes)
{
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i)
    {
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// Cuts the text to four characters or pads it with zero bytes: "XY" becomes "XY\0\0".
std::string Four(const std::string& signature)
{
    std::string s = signature.substr(0, 4);
    s.resize(4, '\0');
    return s;
}

// Zero bytes needed to reach the next multiple of 8: 13 needs 3, 16 needs 0.
size_t Padding(size_t n)
{
    return (8 - n % 8) % 8;
}

} // namespace

// Float codes copy the bits of the float or double. Signed integer codes pass through the signed
// type first, so -1 under 0x0102 becomes FF FF. Unsigned codes cast directly, 0x0101 and 0x0301
// both write one byte, and any other code throws.
std::string ValueBytes(uint32_t dataType, double value)
{
    switch (dataType)
    {
    case 0x0004:
    {
        const float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return BigEndian(bits, 4);
    }
    case 0x0008:
    {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return BigEndian(bits, 8);
    }
    case 0x0101:
    case 0x0301:
        return BigEndian(static_cast<uint8_t>(static_cast<int8_t>(value)), 1);
    case 0x0102:
        return BigEndian(static_cast<uint16_t>(static_cast<int16_t>(value)), 2);
    case 0x0104:
        return BigEndian(static_cast<uint32_t>(static_cast<int32_t>(value)), 4);
    case 0x0201:
        return BigEndian(static_cast<uint8_t>(value), 1);
    case 0x0202:
        return BigEndian(static_cast<uint16_t>(value), 2);
    case 0x0204:
        return BigEndian(static_cast<uint32_t>(value), 4);
    default:
        throw std::invalid_argument("SdifTestWriter: no conversion for this data type; give raw data");
    }
}

// Uses raw data, so the text's bytes are written without conversion; rows equal the byte count,
// and any zero terminator must already be part of the text.
Matrix Matrix::Text(const std::string& signature, const std::string& text)
{
    Matrix m;
    m.signature = signature;
    m.dataType = 0x0301;
    m.rows = static_cast<uint32_t>(text.size());
    m.columns = 1;
    m.rawData = text;
    return m;
}

Matrix Matrix::Of(const std::string& signature, uint32_t dataType, uint32_t rows, uint32_t columns,
                  std::vector<double> values)
{
    Matrix m;
    m.signature = signature;
    m.dataType = dataType;
    m.rows = rows;
    m.columns = columns;
    m.values = std::move(values);
    return m;
}

Frame Frame::Of(const std::string& signature, double time, uint32_t streamID, std::vector<Matrix> matrices)
{
    Frame f;
    f.signature = signature;
    f.time = time;
    f.streamID = streamID;
    f.matrices = std::move(matrices);
    return f;
}

// The 16-byte matrix header is a multiple of 8, so padding depends on the data size alone. Three
// 0x0004 values take 12 bytes plus 4 of padding, giving a 32-byte matrix.
std::string MatrixBytes(const Matrix& matrix)
{
    std::string out = Four(matrix.signature) + BigEndian(matrix.dataType, 4) + BigEndian(matrix.rows, 4) +
                      BigEndian(matrix.columns, 4);
    std::string data;
    if (matrix.rawData)
        data = *matrix.rawData;
    else
        for (double v : matrix.values)
            data += ValueBytes(matrix.dataType, v);
    out += data;
    if (matrix.pad)
        out.append(Padding(data.size()), '\0');
    return out;
}

// The size counts the bytes after the size field: 8 for the time, 4 for the stream ID, 4 for the
// count, then the matrices. One 32-byte matrix gives 48. sizeOverride wins over unknownSize.
std::string FrameBytes(const Frame& frame)
{
    std::string body;
    for (const Matrix& m : frame.matrices)
        body += MatrixBytes(m);
    uint64_t timeBits;
    // The time is stored as the big-endian bits of the double.
    std::memcpy(&timeBits, &frame.time, 8);
    const uint32_t size = frame.sizeOverride ? *frame.sizeOverride
                          : frame.unknownSize ? 0xFFFFFFFFu
                                              : static_cast<uint32_t>(16 + body.size());
    const uint32_t count = frame.countOverride ? *frame.countOverride : static_cast<uint32_t>(frame.matrices.size());
    return Four(frame.signature) + BigEndian(size, 4) + BigEndian(timeBits, 8) + BigEndian(frame.streamID, 4) +
           BigEndian(count, 4) + body;
}

// The chunk size counts the version and types version (8 bytes) plus the extra bytes.
SdifTestWriter& SdifTestWriter::Header(uint32_t version, uint32_t typesVersion, const std::string& extra)
{
    bytes_ += "SDIF" + BigEndian(8 + extra.size(), 4) + BigEndian(version, 4) + BigEndian(typesVersion, 4) + extra;
    return *this;
}

SdifTestWriter& SdifTestWriter::TextChunk(const std::string& signature, const std::vector<std::string>& texts,
                                          ChunkForm form, bool zeroEnd, std::optional<uint32_t> sizeOverride)
{
    Frame frame;
    frame.signature = signature;
    frame.sizeOverride = sizeOverride;
    // Standard form writes one text matrix per text, named with the chunk's signature, and appends
    // the zero byte when zeroEnd. The frame size and count then come from FrameBytes.
    if (form == ChunkForm::Standard)
    {
        for (const std::string& t : texts)
            frame.matrices.push_back(Matrix::Text(signature, zeroEnd ? t + std::string(1, '\0') : t));
        bytes_ += FrameBytes(frame);
        return *this;
    }
    // Intermediate form writes a frame header with no matrices (count 0), then the joined texts
    // padded to 8 bytes. A 7-byte "{\nab\n}\n" pads to 8, giving a size of 24.
    std::string text;
    for (const std::string& t : texts)
        text += t;
    text.append(Padding(text.size()), '\0');
    std::string head = FrameBytes(frame);
    // The intermediate form's text counts in the frame size.
    if (!sizeOverride)
        head.replace(4, 4, BigEndian(16 + text.size(), 4));
    bytes_ += head + text;
    return *this;
}

SdifTestWriter& SdifTestWriter::NameValueChunk(const std::vector<std::pair<std::string, std::string>>& entries,
                                               ChunkForm form)
{
    std::string lines;
    // Each entry becomes one "name<TAB>value" line. Standard form puts all lines in one text
    // matrix, and intermediate form wraps them in braces.
    for (const auto& [name, value] : entries)
        lines += name + "\t" + value + "\n";
    if (form == ChunkForm::Standard)
        return TextChunk("1NVT", {lines}, form);
    return TextChunk("1NVT", {"{\n" + lines + "}\n"}, form);
}

SdifTestWriter& SdifTestWriter::TypesChunk(const std::string& declarations, ChunkForm form)
{
    // Intermediate form wraps the declarations in braces, adding a newline before the closing one.
    if (form == ChunkForm::Standard)
        return TextChunk("1TYP", {declarations}, form);
    return TextChunk("1TYP", {"{\n" + declarations + "\n}\n"}, form);
}

SdifTestWriter& SdifTestWriter::StreamIDChunk(const std::string& declarations, ChunkForm form)
{
    if (form == ChunkForm::Standard)
        return TextChunk("1IDS", {declarations}, form);
    return TextChunk("1IDS", {"{\n" + declarations + "\n}\n"}, form);
}

SdifTestWriter& SdifTestWriter::AddFrame(const Frame& frame)
{
    bytes_ += FrameBytes(frame);
    return *this;
}

SdifTestWriter& SdifTestWriter::Raw(const std::string& bytes)
{
    bytes_ += bytes;
    return *this;
}

SdifTestWriter& SdifTestWriter::UInt4(uint32_t value)
{
    bytes_ += BigEndian(value, 4);
    return *this;
}

SdifTestWriter& SdifTestWriter::Signature(const std::string& four)
{
    bytes_ += Four(four);
    return *this;
}

SdifTestWriter& SdifTestWriter::Truncate(size_t length)
{
    // A length at or beyond the current size leaves the bytes unchanged.
    if (length < bytes_.size())
        bytes_.resize(length);
    return *this;
}

// Overwrites any existing file; the answer is false when opening or writing failed.
bool SdifTestWriter::WriteTo(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    return static_cast<bool>(out);
}

// Declares six matrix types and the "HRTF" frame type holding one of each.
std::string MeasurementTypes()
{
    return "1MTD XCAR {x, y, z}\n"
           "1MTD XAED {Azimuth, Elevation, Distance}\n"
           "1MTD XITD {ITD}\n"
           "1MTD XIIR {Coefficients}\n"
           "1MTD XFIR {Coefficients}\n"
           "1MTD COND {Values}\n"
           "1FTD HRTF\n"
           "{\n"
           "  XCAR CartesianPosition;\n"
           "  XAED SphericalPosition;\n"
           "  XITD InterauralTimeDifference;\n"
           "  XIIR IIRFilters;\n"
           "  XFIR FIRFilters;\n"
           "  COND Conditions;\n"
           "}\n";
}

// The table always starts with "TableName" "HrtfInfos", followed by the caller's entries. Stream
// IDs count from 1, and every matrix uses the file's data type.
std::string MakeMeasurementFile(const MeasurementFile& file)
{
    std::vector<std::pair<std::string, std::string>> infos{{"TableName", "HrtfInfos"}};
    infos.insert(infos.end(), file.infos.begin(), file.infos.end());
    SdifTestWriter w;
    w.Header().NameValueChunk(infos).TypesChunk(MeasurementTypes());
    uint32_t id = 1;
    for (const MeasurementPoint& p : file.points)
    {
        Frame frame;
        frame.signature = "HRTF";
        frame.streamID = id++;
        if (p.cartesian)
            frame.matrices.push_back(Matrix::Of("XCAR", file.dataType, 1, 3, {p.x, p.y, p.z}));
        else
            frame.matrices.push_back(
                Matrix::Of("XAED", file.dataType, 1, 3, {p.azimuth, p.elevation, p.distance}));
        if (p.itd)
            frame.matrices.push_back(Matrix::Of("XITD", file.dataType, 1, 1, {*p.itd}));
        if (!p.coefficients.empty())
        {
            std::vector<double> values;
            // Coefficients are flattened channel after channel. Rows are the channel count and
            // columns the first channel's length, so two channels of 3 give a 2 × 3 matrix.
            for (const auto& channel : p.coefficients)
                values.insert(values.end(), channel.begin(), channel.end());
            frame.matrices.push_back(Matrix::Of(file.fir ? "XFIR" : "XIIR", file.dataType,
                                                static_cast<uint32_t>(p.coefficients.size()),
                                                static_cast<uint32_t>(p.coefficients.front().size()), values));
        }
        if (p.condition)
            frame.matrices.push_back(Matrix::Of("COND", file.dataType, 1,
                                                static_cast<uint32_t>(p.condition->size()), *p.condition));
        w.AddFrame(frame);
    }
    return w.Bytes();
}

// The info table is fixed apart from the data type and the three counts. The frames are written
// exactly as given, after the header and the type declarations.
std::string MakeBiquadMeasurementFile(const std::string& dataType, int channels, int points, int length,
                                      const std::vector<Frame>& frames)
{
    const std::vector<std::pair<std::string, std::string>> infos{
        {"TableName", "HrtfInfos"},     {"Author", "tests"},         {"Owner", "VELOM"},
        {"Subject", "s"},               {"Generated", "today"},      {"Copyright", "Public"},
        {"SamplingRate", "44100"},      {"DataType", dataType},      {"FiltersType", "BiquadCells"},
        {"NumChannels", std::to_string(channels)},                  {"NumPoints", std::to_string(points)},
        {"FiltersLength", std::to_string(length)},                  {"MeasurementSet", "m"},
        {"InterpolationSet", "unknown"}, {"Symmetrization", "true"}, {"SpatialInterpolation", "true"}};
    SdifTestWriter w;
    w.Header().NameValueChunk(infos).TypesChunk(MeasurementTypes());
    for (const Frame& f : frames)
        w.AddFrame(f);
    return w.Bytes();
}

} // namespace sdiftest
