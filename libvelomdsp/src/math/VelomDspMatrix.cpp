/*
 * Implements the dense row-major Matrix template and its complex subclass for the element types
 * instantiated at the end. Shape changes go through Resize, which sizes data with ResizeVector and
 * keeps numElements equal to numRows * numColumns; copies then fill data with memcpy. Products
 * check the operand's size first and throw through throwMismatch. The vector products run through
 * computeInto, so an output that is also the input is still computed from the original values. The
 * six listings share three printers that take a per-element text function, and saving writes
 * either a plain listing through std::ofstream or a MAT variable through MatlabFile.
 */
#include "math/VelomDspMatrix.h"

#include "files/VelomDspFile.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspMatlabFile.h"
#include "text/VelomDspException.h"

#include <cstring>
#include <fstream>
#include <ostream>

namespace velomdsp
{
namespace
{
// Products with at most this many result elements run as dot products of a row and a gathered
// column; larger ones accumulate rows (i-k-j order).
constexpr unsigned long kDotProductPathLimit = 1000;

// Runs compute(target) on out, or on a temporary copied into out when out is also the input.
template <typename List, typename Compute>
void computeInto(List& out, const List& in, Compute compute)
{
    // Example: m.Multiply(v, v) would overwrite v[r] while later rows still read v, so the result
    // is computed into a temporary and then assigned to out.
    if (&out != &in)
    {
        compute(out);
        return;
    }
    List result;
    compute(result);
    out = result;
}
} // namespace

template <typename T>
Matrix<T>::Matrix(unsigned long rows, unsigned long columns)
{
    // The default counts are 0, so Resize always sizes data unless both counts are 0.
    Resize(rows, columns);
}

template <typename T>
Matrix<T>::Matrix(const Matrix& other)
{
    // Storage is sized before the counts are copied; the memcpy is skipped for an empty matrix, so
    // it is never handed the pointer of an empty vector.
    ResizeVector(data, other.numElements);
    numRows = other.numRows;
    numColumns = other.numColumns;
    numElements = other.numElements;
    if (numElements != 0)
        std::memcpy(static_cast<void*>(data.data()), other.data.data(), numElements * sizeof(T));
}

template <typename T>
Matrix<T>::~Matrix() = default;

template <typename T>
Matrix<T>& Matrix<T>::operator=(const Matrix& other)
{
    // Self-assignment returns at once; otherwise Resize would do nothing and the memcpy would copy
    // the buffer onto itself.
    if (this == &other)
        return *this;
    // Resize skips ResizeVector when the shapes already agree, so assigning between same-shaped
    // matrices only copies the elements.
    Resize(other.numRows, other.numColumns);
    if (numElements != 0)
        std::memcpy(static_cast<void*>(data.data()), other.data.data(), numElements * sizeof(T));
    return *this;
}

template <typename T>
void Matrix<T>::Resize(unsigned long rows, unsigned long columns)
{
    // Only the counts are compared, so a 2 x 3 matrix resized to 3 x 2 keeps its six values in
    // place: data[4], which was (1,1), becomes (2,0).
    if (rows == numRows && columns == numColumns)
        return;
    // The counts are updated only after ResizeVector returns, so if it throws, the old counts
    // still match data.
    ResizeVector(data, rows * columns);
    numRows = rows;
    numColumns = columns;
    numElements = rows * columns;
}

template <typename T>
void Matrix<T>::throwMismatch(unsigned long otherRows, unsigned long otherColumns, bool isList, int line) const
{
    // Example: for a 2 x 3 matrix and a 4 x 5 operand the message ends in 2 x 3 and 4 x 5; for a
    // vector of 4 it ends in 2 x 3 and 4, since otherColumns is ignored.
    String message = String("matrix dimensions do not match : ") + String(numRows) + " x " + String(numColumns) +
                     " and " + String(otherRows);
    if (!isList)
        message += String(" x ") + String(otherColumns);
    throw Exception(message, "VelomDspMatrix", static_cast<unsigned long>(line), true, false);
}

template <typename T>
void Matrix<T>::ElementWiseMultiply(const Matrix<T>& other)
{
    // Checking data.size() as well catches an operand whose counts were set without resizing its
    // storage.
    if (other.numElements != numElements || other.data.size() < numElements)
        throwMismatch(other.numRows, other.numColumns, false, __LINE__);
    // Floating-point elements use the Array kernel, and complex elements fall back to the loop
    // with their own *=.
    if constexpr (std::is_floating_point_v<T>)
        Array::Mul(data.data(), other.data.data(), numElements);
    else
        for (unsigned long i = 0; i < numElements; ++i)
            data[i] *= other.data[i];
}

template <typename T>
void Matrix<T>::Multiply(Vector<T>& out, const Vector<T>& in) const
{
    // A longer input is accepted; elements past numColumns are ignored.
    if (in.size() < numColumns)
        throwMismatch(in.size(), 0, true, __LINE__);
    computeInto(out, in, [&](Vector<T>& target) {
        ResizeVector(target, numRows);
        for (unsigned long r = 0; r < numRows; ++r)
        {
            // Row r starts at r * numColumns, so the inner loop reads contiguous memory.
            const T* row = data.data() + r * numColumns;
            T sum{};
            for (unsigned long c = 0; c < numColumns; ++c)
                sum += row[c] * in[c];
            target[r] = sum;
        }
    });
}

template <typename T>
void Matrix<T>::Multiply(Matrix<T>& out, const Vector<T>& in) const
{
    if (in.size() < numColumns)
        throwMismatch(in.size(), 0, true, __LINE__);
    // The product goes to a local vector first and is then copied into out, reshaped to numRows x
    // 1.
    Vector<T> result;
    Multiply(result, in);
    out.Resize(numRows, 1);
    for (unsigned long r = 0; r < numRows; ++r)
        out.data[r] = result[r];
}

template <typename T>
void Matrix<T>::Multiply(Vector<Complex<T>>& out, const Vector<Complex<T>>& in) const
{
    if (in.size() < numColumns)
        throwMismatch(in.size(), 0, true, __LINE__);
    computeInto(out, in, [&](Vector<Complex<T>>& target) {
        ResizeVector(target, numRows);
        for (unsigned long r = 0; r < numRows; ++r)
        {
            // Each complex input element is scaled by the real matrix entry, which multiplies both
            // of its parts.
            const T* row = data.data() + r * numColumns;
            Complex<T> sum{};
            for (unsigned long c = 0; c < numColumns; ++c)
                sum += in[c].Scaled(row[c]);
            target[r] = sum;
        }
    });
}

// Example: 2 x 3 times 3 x 4 gives 2 x 4, or 8 elements, and takes the dot-product path; 40 x 40
// times 40 x 40 gives 1600 and takes the row-accumulating path, which relies on result starting
// all zero.
template <typename T>
Matrix<T> Matrix<T>::operator*(const Matrix& other) const
    requires std::is_floating_point_v<T>
{
    if (numColumns != other.numRows)
        throwMismatch(other.numRows, other.numColumns, false, __LINE__);
    Matrix result(numRows, other.numColumns);
    const unsigned long inner = numColumns;
    const unsigned long outColumns = other.numColumns;
    // The explicit instantiations below instantiate this member for every element type with
    // clang 14, whatever its constraint says: the kernels are named only where they exist.
    if constexpr (!std::is_floating_point_v<T>)
        return result;
    else if (result.numElements <= kDotProductPathLimit)
    {
        // Column j of other is gathered into a contiguous buffer once and then reused for every
        // row of this matrix.
        Vector<T> column;
        ResizeVector(column, inner);
        for (unsigned long j = 0; j < outColumns; ++j)
        {
            for (unsigned long k = 0; k < inner; ++k)
                column[k] = other.data[k * outColumns + j];
            for (unsigned long i = 0; i < numRows; ++i)
                result.data[i * outColumns + j] = Array::DotProd(data.data() + i * inner, column.data(), inner);
        }
    }
    else
    {
        // In i-k-j order, row i of the result gains a times row k of other, so both reads and
        // writes run along rows.
        for (unsigned long i = 0; i < numRows; ++i)
        {
            T* target = result.data.data() + i * outColumns;
            for (unsigned long k = 0; k < inner; ++k)
            {
                const T a = data[i * inner + k];
                const T* source = other.data.data() + k * outColumns;
                // float rows use the Array::MulAdd kernel; double takes the plain loop.
                if constexpr (std::is_same_v<T, float>)
                    Array::MulAdd(target, source, a, outColumns);
                else
                    for (unsigned long j = 0; j < outColumns; ++j)
                        target[j] += a * source[j];
            }
        }
    }
    return result;
}

// result is freshly zeroed, and Array::Mul writes every element from data and the scalar.
template <typename T>
Matrix<T> Matrix<T>::operator*(const T& scalar) const
    requires std::is_same_v<T, float>
{
    Matrix result(numRows, numColumns);
    if constexpr (std::is_same_v<T, float>) // see operator*(const Matrix&)
        Array::Mul(result.data.data(), data.data(), scalar, numElements);
    return result;
}

// Only element counts are compared, not shapes, so a 2 x 3 minus a 3 x 2 is accepted and the
// result keeps this matrix's shape.
template <typename T>
Matrix<T> Matrix<T>::operator-(const Matrix& other) const
    requires std::is_same_v<T, float>
{
    if (other.numElements != numElements || other.data.size() < numElements)
        throwMismatch(other.numRows, other.numColumns, false, __LINE__);
    Matrix result(numRows, numColumns);
    if constexpr (std::is_same_v<T, float>) // see operator*(const Matrix&)
        Array::Sub(result.data.data(), data.data(), other.data.data(), numElements);
    return result;
}

template <typename T>
void Matrix<T>::Transpose()
{
    // A non-square matrix changes shape, so it is transposed into a new matrix and assigned back.
    if (numRows != numColumns)
    {
        *this = Transpose(*this);
        return;
    }
    // In the square case, starting c at r + 1 swaps each off-diagonal pair once and leaves the
    // diagonal alone.
    for (unsigned long r = 0; r < numRows; ++r)
        for (unsigned long c = r + 1; c < numColumns; ++c)
        {
            const T kept = data[r * numColumns + c];
            data[r * numColumns + c] = data[c * numColumns + r];
            data[c * numColumns + r] = kept;
        }
}

template <typename T>
Matrix<T> Matrix<T>::Transpose(const Matrix& other)
{
    // Example: for a 2 x 3 input, (0,2) at data[2] lands at result (2,0), index 2 * 2 + 0 = 4.
    Matrix result(other.numColumns, other.numRows);
    for (unsigned long r = 0; r < other.numRows; ++r)
        for (unsigned long c = 0; c < other.numColumns; ++c)
            result.data[c * other.numRows + r] = other.data[r * other.numColumns + c];
    return result;
}

// Listings. Counts are written as String text so that no stream locale changes them.

template <typename T>
template <typename ElementText>
void Matrix<T>::printPlain(std::ostream& stream, const String& name, ElementText text) const
{
    stream << "matrix " << String(numRows) << " x " << String(numColumns) << std::endl;
    if (!name.IsEmpty())
        stream << name << " = " << std::endl;
    for (unsigned long r = 0; r < numRows; ++r)
    {
        for (unsigned long c = 0; c < numColumns; ++c)
            stream << text(data[r * numColumns + c]) << " ";
        stream << std::endl;
    }
}

template <typename T>
template <typename ElementText>
void Matrix<T>::printMatlab(std::ostream& stream, const String& name, ElementText text) const
{
    stream << "% matrix " << String(numRows) << " x " << String(numColumns) << std::endl;
    if (name.IsEmpty())
        stream << "[ ..." << std::endl;
    else
        stream << name << " = [ ..." << std::endl;
    for (unsigned long r = 0; r < numRows; ++r)
    {
        for (unsigned long c = 0; c < numColumns; ++c)
            stream << text(data[r * numColumns + c]) << " ";
        // Every row ends with ; ... so the listing continues onto the next line when read as
        // MATLAB text.
        stream << "; ..." << std::endl;
    }
    stream << "..." << std::endl;
    stream << "]; " << std::endl;
}

template <typename T>
template <typename ElementText>
void Matrix<T>::printLatex(std::ostream& stream, const String& name, ElementText text) const
{
    stream << "\\begin{equation}" << std::endl;
    stream << "\\begin{pmatrix}" << std::endl;
    if (!name.IsEmpty())
        stream << name << " = " << std::endl;
    // One centred column specifier per column, such as {ccc} for three columns.
    stream << "\\begin{array}{";
    for (unsigned long c = 0; c < numColumns; ++c)
        stream << "c";
    stream << "}" << std::endl;
    for (unsigned long r = 0; r < numRows; ++r)
    {
        // Rows after the first get a small vertical gap, and the first row is indented to the same
        // width.
        stream << (r == 0 ? "                     " : "\\noalign{\\smallskip} ");
        for (unsigned long c = 0; c < numColumns; ++c)
        {
            stream << text(data[r * numColumns + c]) << " ";
            // Columns are separated by & and the last one closes the row with a double backslash;
            // a matrix with no columns emits no row terminators.
            if (c + 1 < numColumns)
                stream << " & ";
            else
                stream << " \\\\ " << std::endl;
        }
    }
    stream << "\\end{array}" << std::endl;
    stream << "\\end{pmatrix}" << std::endl;
    stream << "\\end{equation}" << std::endl;
}

template <typename T>
void Matrix<T>::Print(std::ostream& stream, unsigned int decimals, const String& name) const
{
    // The decimals variants format each element with String(x, decimals); the format variants
    // below pass a printf-style format instead.
    printPlain(stream, name, [decimals](const T& x) { return String(x, decimals); });
}

template <typename T>
void Matrix<T>::PrintMatlabLike(std::ostream& stream, unsigned int decimals, const String& name) const
{
    printMatlab(stream, name, [decimals](const T& x) { return String(x, decimals); });
}

template <typename T>
void Matrix<T>::PrintLatexLike(std::ostream& stream, unsigned int decimals, const String& name) const
{
    printLatex(stream, name, [decimals](const T& x) { return String(x, decimals); });
}

template <typename T>
void Matrix<T>::Print(std::ostream& stream, const String& format, const String& name) const
{
    printPlain(stream, name, [&format](const T& x) { return String(x, format); });
}

template <typename T>
void Matrix<T>::PrintMatlabLike(std::ostream& stream, const String& format, const String& name) const
{
    printMatlab(stream, name, [&format](const T& x) { return String(x, format); });
}

template <typename T>
void Matrix<T>::PrintLatexLike(std::ostream& stream, const String& format, const String& name) const
{
    printLatex(stream, name, [&format](const T& x) { return String(x, format); });
}

template <typename T>
template <typename PrintTo>
bool Matrix<T>::saveAs(const File& file, PrintTo print) const
{
    // trunc replaces any existing content, and an open failure returns false before anything is
    // printed.
    std::ofstream stream(file.GetFullPathName().C_Str(), std::ios::out | std::ios::trunc);
    if (!stream.is_open() || stream.fail())
        return false;
    print(stream);
    // Flushing before good() surfaces buffered write errors, and the fail check after close
    // catches an error raised while closing.
    stream.flush();
    const bool written = stream.good();
    stream.close();
    return written && !stream.fail();
}

template <typename T>
bool Matrix<T>::SaveAs(const File& file, unsigned int decimals, const String& name) const
{
    return saveAs(file, [&](std::ostream& stream) { Print(stream, decimals, name); });
}

template <typename T>
bool Matrix<T>::SaveAs(const File& file, const String& format, const String& name) const
{
    return saveAs(file, [&](std::ostream& stream) { Print(stream, format, name); });
}

template <typename T>
bool Matrix<T>::SaveAsMatFile(const File& file, const String& name, bool overwrite) const
{
    // float and double go straight to MatlabFile, and Complex<float> is wrapped as a
    // MatrixComplex<float>; the remaining type, Complex<double>, goes to MatlabFileNoAPI, since
    // MatlabFile takes no complex double matrix.
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
        return MatlabFile::WriteToMatFile(file, *this, name, overwrite);
    else if constexpr (std::is_same_v<T, Complex<float>>)
        return MatlabFile::WriteToMatFile(file, MatrixComplex<float>(*this), name, overwrite);
    else
        return MatlabFileNoAPI::WriteToMatFile(file, MatrixComplex<double>(*this), name, overwrite);
}

template <typename T>
MatrixComplex<T>::MatrixComplex(unsigned long rows, unsigned long columns, Complex<T> fill)
    : Matrix<Complex<T>>(rows, columns)
{
    // The base constructor has already zeroed data; every element is then overwritten with fill.
    for (unsigned long i = 0; i < this->numElements; ++i)
        this->data[i] = fill;
}

template <typename T>
void MatrixComplex<T>::Multiply(Vector<Complex<T>>& out, const Vector<Complex<T>>& in) const
{
    // Resolves to the base product with complex entries, so each entry multiplies the input as a
    // full complex product, with the same aliasing handling.
    Matrix<Complex<T>>::Multiply(out, in);
}

template <typename T>
void MatrixComplex<T>::Multiply(const Vector<Complex<T>>& in, const MatrixComplex<T>& m, Vector<Complex<T>>& out)
{
    // The vector multiplies from the left, so in needs m.numRows elements and out gets
    // m.numColumns.
    if (in.size() < m.numRows)
        m.throwMismatch(in.size(), 0, true, __LINE__);
    computeInto(out, in, [&](Vector<Complex<T>>& target) {
        ResizeVector(target, m.numColumns);
        for (unsigned long c = 0; c < m.numColumns; ++c)
        {
            Complex<T> sum{};
            // Column c is read down the rows with a stride of m.numColumns.
            for (unsigned long r = 0; r < m.numRows; ++r)
                sum += in[r] * m.data[r * m.numColumns + c];
            target[c] = sum;
        }
    });
}

void DoubleToFloat(const Matrix<double>& source, Matrix<float>& target)
{
    // Resized first so that target has room for every converted element.
    target.Resize(source.numRows, source.numColumns);
    Array::DoubleToSingle(target.data.data(), source.data.data(), source.numElements);
}

// These explicit instantiations pair with the extern declarations in the header, so other files
// use this single definition of each member.
template class Matrix<float>;
template class Matrix<double>;
template class Matrix<Complex<float>>;
template class Matrix<Complex<double>>;
template class MatrixComplex<float>;
template class MatrixComplex<double>;
} // namespace velomdsp
