/*
 * Reads name-value tables and measurement matrices from an SDIF file through the SDIF library's
 * current-matrix state. Every matrix reader first checks the file's last error, the column or row
 * count and the data type, and throws through throwInvalid before reading. It then pulls rows one
 * at a time with SdifFReadOneRow and returns rowBytes for the rows consumed. Name-value lookups
 * walk the file's table list, numbering tables from 1 so that GetIndexOfNVTByName and tableAt
 * agree.
 */
#include "sdif/VelomDspSdifUtils.h"

#include <sdif/Sdif.h>

#include "files/VelomDspFile.h"
#include "geometry/VelomDspSphericalVector.h"
#include "text/VelomDspException.h"

namespace velomdsp
{
namespace SdifUtils
{

namespace
{

[[noreturn]] void throwInvalid(SdifFileT* file, unsigned long line)
{
    // The message names the signature of the matrix being read, taken from the file's current
    // state.
    throw Exception(String("Invalid ") + SdifSignatureToString(SdifFCurrMatrixSignature(file)) + " matrix",
                    "VelomDspSdifUtils", line, true, false);
}

bool isFloatType(SdifFileT* file)
{
    const SdifUInt4 type = SdifFCurrDataType(file);
    // Only 4- and 8-byte float matrices are accepted. Their values are read through the library as
    // numbers and narrowed to float afterwards.
    return type == eFloat4 || type == eFloat8;
}

/// The bytes of rows whole rows of the current matrix.
std::uint64_t rowBytes(SdifFileT* file, std::uint64_t rows)
{
    // For example, 10 rows of 3 columns of 4-byte floats is 10 x 3 x 4 = 120 bytes.
    return rows * SdifFCurrNbCol(file) * SdifSizeofDataType(SdifFCurrDataType(file));
}

// Returns the table numbered index, counting from 1 in list order, or null when the list is
// shorter. The loop resets the list's shared iteration state.
SdifNameValueTableT* tableAt(SdifFileT* file, int index)
{
    SdifNameValuesLT* store = SdifFNameValueList(file);
    if (store == nullptr || store->NVTList == nullptr)
        return nullptr;
    SdifListT* list = store->NVTList;
    int number = 0;
    SdifListInitLoop(list);
    while (SdifListIsNext(list))
    {
        auto* table = static_cast<SdifNameValueTableT*>(SdifListGetNext(list));
        // Null entries are counted too, matching the numbering in GetIndexOfNVTByName.
        if (++number == index)
            return table;
    }
    return nullptr;
}

/// The entry of that name in the table, walking the table's entries; null when there is none.
const SdifNameValueT* findEntry(SdifNameValueTableT* table, const char* name)
{
    SdifHashTableT* hash = SdifNameValueTableGetHashTable(table);
    if (hash == nullptr)
        return nullptr;
    SdifHashTableIteratorT iterator{};
    if (!SdifHashTableIteratorInitLoop(&iterator, hash))
        return nullptr;
    while (SdifHashTableIteratorIsNext(&iterator))
    {
        const auto* entry = static_cast<const SdifNameValueT*>(SdifHashTableIteratorGetNext(&iterator));
        if (entry != nullptr && SdifStrEq(SdifNameValueGetName(entry), name))
            return entry;
    }
    return nullptr;
}

void readPoints(SdifFileT* file, CartesianArray& positions, bool aed, bool normalise)
{
    const SdifUInt4 rows = SdifFCurrNbRow(file);
    // The list is emptied before it is resized, so no old points remain and every slot is assigned
    // below.
    positions.CopyFrom(nullptr, 0);
    ResizeVector(positions, rows);
    for (SdifUInt4 r = 0; r < rows; ++r)
    {
        SdifFReadOneRow(file);
        // SDIF columns are numbered from 1. Columns 1 to 3 are x, y, z, or azimuth, elevation,
        // distance when aed is set.
        float a = static_cast<float>(SdifFCurrOneRowCol(file, 1));
        float b = static_cast<float>(SdifFCurrOneRowCol(file, 2));
        float c = static_cast<float>(SdifFCurrOneRowCol(file, 3));
        if (!aed)
        {
            positions[r] = CartesianVector(a, b, c);
            continue;
        }
        if (normalise)
            NormaliseAed(a, b, c);
        positions[r] = Aed2Cartesian(a, b, c, AzimuthSense::Navigational);
    }
}

} // namespace

int GetIndexOfNVTByName(SdifFileS* file, const String& tableName)
{
    SdifNameValuesLT* store = file != nullptr ? SdifFNameValueList(file) : nullptr;
    if (store == nullptr || store->NVTList == nullptr)
        return -1;
    SdifListT* list = store->NVTList;
    int number = 0;
    SdifListInitLoop(list);
    while (SdifListIsNext(list))
    {
        auto* table = static_cast<SdifNameValueTableT*>(SdifListGetNext(list));
        // Counted before the null check so that the numbers match what tableAt walks.
        ++number;
        if (table == nullptr)
            continue;
        const SdifNameValueT* entry = findEntry(table, "TableName");
        // The table's own name is stored as the value of its "TableName" entry.
        if (entry != nullptr && SdifStrEq(SdifNameValueGetValue(entry), tableName.C_Str()))
            return number;
    }
    return -1;
}

bool GetValueFromNVT(String& value, SdifFileS* file, const String& tableName, const String& fieldName)
{
    const int index = GetIndexOfNVTByName(file, tableName);
    // GetIndexOfNVTByName gives -1 when nothing matches. Tables count from 1, so 0 or less means
    // not found.
    if (index <= 0)
        return false;
    SdifNameValueTableT* table = tableAt(file, index);
    if (table == nullptr)
        return false;
    const SdifNameValueT* entry = findEntry(table, fieldName.C_Str());
    if (entry == nullptr)
        return false;
    // value is assigned only here, on success.
    value = SdifNameValueGetValue(entry);
    return true;
}

bool IsValidSdifFile(const File& file)
{
    const String& path = file.GetFullPathName();
    if (path.IsEmpty())
        return false;
    SdifGenInitCond("");
    return SdifCheckFileFormat(path.C_Str());
}

bool IsValidSdifDescriptor(int fd)
{
    if (fd < 0)
        return false;
    SdifGenInitCond("");
    return SdifCheckFileFormatFd(fd);
}

void NormaliseAed(float& azimuth, float& elevation, float& distance)
{
    // Elevation is wrapped first, then folded into [-90, 90] by turning to the opposite azimuth.
    // For example, elevation 100 with azimuth 10 becomes elevation 80 with azimuth 190 before the
    // final wrap.
    float e = Angles::WrapDegrees(elevation);
    float a = azimuth;
    if (e > 90.0f)
    {
        e = 180.0f - e;
        a += 180.0f;
    }
    else if (e < -90.0f)
    {
        e = -180.0f - e;
        a += 180.0f;
    }
    // A negative distance points the opposite way. Distance -2 at elevation 30, azimuth 0 becomes
    // distance 2, elevation -30, azimuth 180 before wrapping.
    if (distance < 0.0f)
    {
        distance = -distance;
        e = -e;
        a += 180.0f;
    }
    azimuth = Angles::WrapDegrees(a);
    elevation = e;
}

std::uint64_t ReadXCARMatrix(SdifFileS* file, CartesianArray& positions)
{
    if (SdifFLastError(file) != nullptr || SdifFCurrNbCol(file) != 3 || !isFloatType(file))
        throwInvalid(file, __LINE__);
    readPoints(file, positions, false, false);
    return rowBytes(file, SdifFCurrNbRow(file));
}

std::uint64_t ReadXAEDMatrix(SdifFileS* file, CartesianArray& positions, bool normalise)
{
    if (SdifFLastError(file) != nullptr || SdifFCurrNbCol(file) != 3 || !isFloatType(file))
        throwInvalid(file, __LINE__);
    readPoints(file, positions, true, normalise);
    return rowBytes(file, SdifFCurrNbRow(file));
}

std::uint64_t ReadXITDMatrix(SdifFileS* file, float& itd)
{
    if (SdifFLastError(file) != nullptr || SdifFCurrNbRow(file) != 1 || SdifFCurrNbCol(file) != 1 ||
        !isFloatType(file))
        throwInvalid(file, __LINE__);
    SdifFReadOneRow(file);
    itd = static_cast<float>(SdifFCurrOneRowCol(file, 1));
    return rowBytes(file, 1);
}

std::uint64_t ReadFilterCoeffsMatrix(SdifFileS* file, Vector<float>& coefficients)
{
    const std::uint64_t rows = SdifFCurrNbRow(file);
    const std::uint64_t columns = SdifFCurrNbCol(file);
    // Checked in 64 bits, so rows x columns does not overflow before the comparison with the
    // caller's size.
    if (SdifFLastError(file) != nullptr || !isFloatType(file) || coefficients.Size() != rows * columns)
        throwInvalid(file, __LINE__);
    for (std::uint64_t r = 0; r < rows; ++r)
    {
        SdifFReadOneRow(file);
        for (std::uint64_t c = 0; c < columns; ++c)
            coefficients[r * columns + c] = static_cast<float>(SdifFCurrOneRowCol(file, static_cast<SdifUInt4>(c + 1)));
    }
    return rowBytes(file, rows);
}

std::uint64_t ReadXIIRMatrix(SdifFileS* file, Vector<float>& coefficients)
{
    return ReadFilterCoeffsMatrix(file, coefficients);
}

std::uint64_t ReadXFIRMatrix(SdifFileS* file, Vector<float>& coefficients)
{
    return ReadFilterCoeffsMatrix(file, coefficients);
}

std::uint64_t ReadRowVectorCoefficients(SdifFileS* file, Vector<float>& values)
{
    if (SdifFLastError(file) != nullptr || SdifFCurrNbRow(file) != 1)
        throwInvalid(file, __LINE__);
    return ReadOneRow(file, values);
}

std::uint64_t ReadOneRow(SdifFileS* file, Vector<float>& values)
{
    const SdifUInt4 columns = SdifFCurrNbCol(file);
    if (SdifFLastError(file) != nullptr || values.Size() != columns)
        throwInvalid(file, __LINE__);
    // A matrix with no rows reads nothing and reports 0 bytes.
    if (SdifFCurrNbRow(file) == 0)
        return 0;
    SdifFReadOneRow(file);
    for (SdifUInt4 c = 0; c < columns; ++c)
        values[c] = static_cast<float>(SdifFCurrOneRowCol(file, c + 1));
    return rowBytes(file, 1);
}

std::uint64_t ReadOneCol(SdifFileS* file, Vector<float>& values)
{
    const SdifUInt4 rows = SdifFCurrNbRow(file);
    if (SdifFLastError(file) != nullptr || values.Size() != rows)
        throwInvalid(file, __LINE__);
    for (SdifUInt4 r = 0; r < rows; ++r)
    {
        SdifFReadOneRow(file);
        values[r] = static_cast<float>(SdifFCurrOneRowCol(file, 1));
    }
    return rowBytes(file, rows);
}

} // namespace SdifUtils
} // namespace velomdsp
