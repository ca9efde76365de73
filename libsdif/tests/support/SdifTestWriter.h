#pragma once
// A test-side SDIF writer: builds the bytes of SDIF files (big-endian, 8-byte padding) for the
// reading library's tests, the fuzz seeds and the measurement readers' tests. Nothing in the
// system writes SDIF, so this is written from the file layout alone, and checked against
// hand-written golden bytes in the tests.
//
//   SdifTestWriter w;
//   w.Header().NameValueChunk({{"TableName", "HrtfInfos"}}).Frame(frame);
//   w.WriteTo(path);
//
// Raw overrides (sizes, counts, truncation) make broken files for the error paths.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdiftest
{

enum class ChunkForm
{
    Standard,     ///< the text in one-column text matrices
    Intermediate, ///< the text in braces right after the chunk header
};

struct Matrix
{
    std::string signature;       ///< four characters
    uint32_t dataType = 0x0004;  ///< one of the nine data type codes (or any code, with raw data)
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<double> values;  ///< rows × columns, row after row, converted to the data type
    std::optional<std::string> rawData; ///< replaces the converted values (padding still added)
    bool pad = true;

    /// A one-column text matrix of the text's bytes (rows = length).
    static Matrix Text(const std::string& signature, const std::string& text);
    static Matrix Of(const std::string& signature, uint32_t dataType, uint32_t rows, uint32_t columns,
                     std::vector<double> values);
};

struct Frame
{
    std::string signature;
    double time = 0.0;
    uint32_t streamID = 0;
    std::vector<Matrix> matrices;
    bool unknownSize = false;              ///< frame size 0xFFFFFFFF
    std::optional<uint32_t> sizeOverride;  ///< written in place of the computed size
    std::optional<uint32_t> countOverride; ///< written in place of the matrix count

    static Frame Of(const std::string& signature, double time, uint32_t streamID, std::vector<Matrix> matrices);
};

/// The bytes of a matrix: header, data, padding.
std::string MatrixBytes(const Matrix& matrix);
/// The bytes of a frame: signature, size, time, stream ID, count, matrices.
std::string FrameBytes(const Frame& frame);
/// One value of a data type, big-endian.
std::string ValueBytes(uint32_t dataType, double value);

class SdifTestWriter
{
public:
    /// The general header: "SDIF", chunk size 8 + extra, version, types version, extra bytes.
    SdifTestWriter& Header(uint32_t version = 3, uint32_t typesVersion = 1, const std::string& extra = {});
    /// A "1NVT" chunk of one table. Standard form: one text matrix of the lines and a zero byte.
    SdifTestWriter& NameValueChunk(const std::vector<std::pair<std::string, std::string>>& entries,
                                   ChunkForm form = ChunkForm::Standard);
    /// A "1TYP" chunk of declarations ("1MTD XCAR {x, y, z} ...").
    SdifTestWriter& TypesChunk(const std::string& declarations, ChunkForm form = ChunkForm::Standard);
    /// A "1IDS" chunk of declarations ("1 source:tree way;").
    SdifTestWriter& StreamIDChunk(const std::string& declarations, ChunkForm form = ChunkForm::Standard);
    /// A text chunk: standard form with one text matrix per text (each followed by a zero byte
    /// when zeroEnd), intermediate form with the text as it stands, padded to 8 bytes.
    SdifTestWriter& TextChunk(const std::string& signature, const std::vector<std::string>& texts, ChunkForm form,
                              bool zeroEnd = true, std::optional<uint32_t> sizeOverride = {});
    SdifTestWriter& AddFrame(const Frame& frame);
    SdifTestWriter& Raw(const std::string& bytes);
    SdifTestWriter& UInt4(uint32_t value);
    SdifTestWriter& Signature(const std::string& four);
    /// Cuts the bytes written so far to that length.
    SdifTestWriter& Truncate(size_t length);

    const std::string& Bytes() const { return bytes_; }
    bool WriteTo(const std::string& path) const;

private:
    std::string bytes_;
};

/// One measured point of a measurement file.
struct MeasurementPoint
{
    double azimuth = 0, elevation = 0, distance = 1; ///< written as "XAED" unless cartesian
    bool cartesian = false;
    double x = 0, y = 0, z = 0;                      ///< written as "XCAR" when cartesian
    std::optional<double> itd;                       ///< "XITD" (IIR sets)
    std::vector<std::vector<double>> coefficients;   ///< channels × length, "XFIR" or "XIIR"
    std::optional<std::vector<double>> condition;    ///< one "COND" row
};

struct MeasurementFile
{
    std::vector<std::pair<std::string, std::string>> infos; ///< the "HrtfInfos" table after its "TableName"
    bool fir = true;
    uint32_t dataType = 0x0004;
    std::vector<MeasurementPoint> points;
};

/// The declarations of a measurement file's "1TYP" chunk: "XCAR", "XAED", "XITD", "XIIR",
/// "XFIR", "COND" and the frame type "HRTF" holding them.
std::string MeasurementTypes();
/// A whole measurement file: header, the "HrtfInfos" table, the types, one "HRTF" frame per point
/// (stream ID = index + 1).
std::string MakeMeasurementFile(const MeasurementFile& file);
/// A measurement file of the given frames under a "HrtfInfos" table of biquad cells with the given
/// data type and counts (the small sets of the loaders' tests).
std::string MakeBiquadMeasurementFile(const std::string& dataType, int channels, int points, int length,
                                      const std::vector<Frame>& frames);

} // namespace sdiftest
