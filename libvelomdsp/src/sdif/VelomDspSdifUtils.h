#pragma once
// The toolkit's bridge to the SDIF reading library: name-value lookups in an open file and the
// readers of the measurement matrices ("XCAR", "XAED", "XITD", "XIIR", "XFIR") into toolkit types.
//
// Every reader is called right after SdifFReadMatrixHeader has read the header of the matrix to
// read. It consumes the matrix's rows (ReadOneRow only the first) and returns the data bytes read
// (rows read x columns x the data type's size); the caller reads the padding. A matrix that does
// not fit, or a file that already records an error, throws "Invalid <signature> matrix" before
// anything of the matrix is read or any list is resized.
#include <cstdint>

#include "geometry/VelomDspCartesianArray.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"

struct SdifFileS;

namespace velomdsp
{

class File;

namespace SdifUtils
{

/// The number (from 1, in reading order) of the first name-value table whose "TableName" entry
/// is exactly tableName; -1 when there is none.
int GetIndexOfNVTByName(SdifFileS* file, const String& tableName);
/// True and the value of the field in the named table; false and value untouched otherwise.
bool GetValueFromNVT(String& value, SdifFileS* file, const String& tableName, const String& fieldName);
/// Initialises the library and answers whether the file is an SDIF file; false for an empty path.
bool IsValidSdifFile(const File& file);
/// The same for a file already open on fd (velomdsp::RegularFile::Open), read from its first byte
/// without moving the descriptor's position; the descriptor stays the caller's.
bool IsValidSdifDescriptor(int fd);

std::uint64_t ReadXCARMatrix(SdifFileS* file, CartesianArray& positions);
/// Rows of azimuth (navigational), elevation in degrees and distance in metres.
std::uint64_t ReadXAEDMatrix(SdifFileS* file, CartesianArray& positions, bool normalise);
std::uint64_t ReadXITDMatrix(SdifFileS* file, float& itd);
/// Every value row after row into coefficients, which the caller sized to rows x columns.
std::uint64_t ReadFilterCoeffsMatrix(SdifFileS* file, Vector<float>& coefficients);
std::uint64_t ReadXIIRMatrix(SdifFileS* file, Vector<float>& coefficients);
std::uint64_t ReadXFIRMatrix(SdifFileS* file, Vector<float>& coefficients);
/// A matrix of exactly one row, read into values sized to its columns.
std::uint64_t ReadRowVectorCoefficients(SdifFileS* file, Vector<float>& values);
/// The first row into values sized to the column count.
std::uint64_t ReadOneRow(SdifFileS* file, Vector<float>& values);
/// Column 1 of every row into values sized to the row count.
std::uint64_t ReadOneCol(SdifFileS* file, Vector<float>& values);

/// The canonical ranges of an azimuth, elevation (degrees) and distance of the same point:
/// elevation in [-90, 90], distance >= 0, azimuth in [-180, 180).
void NormaliseAed(float& azimuth, float& elevation, float& distance);

} // namespace SdifUtils
} // namespace velomdsp
