#pragma once

#include "math/VelomDspMatrix.h"
#include "text/VelomDspString.h"

namespace velomdsp
{
class File;
class FileWriter;

// Matrices as variables of MAT level-5 files (full double-precision arrays, little-endian).
// A new file, or one that is overwritten, is written under a temporary name in the same folder
// and renamed over the target only once complete, so a failure leaves any old file as it was.
// Appending to an existing file checks its header first (an empty file gets one) and cuts the
// file back to its old length when writing fails. Dimensions above 2^31 - 1 or byte counts that
// reach 2^31 do not fit the format's 32-bit fields and are refused.
class MatlabFile
{
public:
    static bool WriteToMatFile(const File& file, const Matrix<float>& matrix, const String& name, bool overwrite);
    static bool WriteToMatFile(const File& file, const Matrix<double>& matrix, const String& name, bool overwrite);
    static bool WriteToMatFile(const File& file, const MatrixComplex<float>& matrix, const String& name,
                               bool overwrite);
    // Adds the variable to the file (made with its header when missing); false, touching
    // nothing, when doIt is false.
    static bool AppendToMatFile(const File& file, const Matrix<float>& matrix, const String& name, bool doIt);
};

class MatlabFileNoAPI
{
public:
    static bool WriteToMatFile(const File& file, const Matrix<float>& matrix, const String& name, bool overwrite);
    static bool WriteToMatFile(const File& file, const Matrix<double>& matrix, const String& name, bool overwrite);
    static bool WriteToMatFile(const File& file, const MatrixComplex<float>& matrix, const String& name,
                               bool overwrite);
    static bool WriteToMatFile(const File& file, const MatrixComplex<double>& matrix, const String& name,
                               bool overwrite);

    // The 128-byte header at position 0; the count written (128), or -1 when writing failed.
    static int writeMATHeader(FileWriter* writer);
    // One variable element at the writer's position; false when a write failed or the matrix
    // does not fit the format.
    static bool writeToMATfile(FileWriter* writer, const Matrix<double>& matrix, const String& name);
    static bool writeToMATfile(FileWriter* writer, const MatrixComplex<double>& matrix, const String& name);
    // The name sub-element; the count written (8 + the name's length rounded up to 8), or -1.
    static int writeStringToMATfile(FileWriter* writer, const String& name);
};
} // namespace velomdsp
