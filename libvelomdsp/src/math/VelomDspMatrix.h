#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"

#include <iosfwd>
#include <type_traits>

namespace velomdsp
{
class File;

// A dense row-major matrix: element (r, c) is data[r * numColumns + c]. numElements is always
// numRows * numColumns and the size of data; callers that re-dimension a matrix by hand keep
// that invariant (set the counts and resize data with ResizeVector).
// Instances: float, double, Complex<float>, Complex<double>.
template <typename T>
class Matrix
{
public:
    Matrix() = default;
    // Every element is zero.
    Matrix(unsigned long rows, unsigned long columns);
    Matrix(const Matrix& other);
    virtual ~Matrix();

    Matrix& operator=(const Matrix& other);

    // When either count differs, the counts change and data is resized (new elements zero,
    // surviving elements keep their storage positions). A failed resize changes nothing.
    void Resize(unsigned long rows, unsigned long columns);

    T& operator()(unsigned long r, unsigned long c) { return data[r * numColumns + c]; }
    const T& operator()(unsigned long r, unsigned long c) const { return data[r * numColumns + c]; }

    // M[i] *= other[i]; the element counts must agree.
    virtual void ElementWiseMultiply(const Matrix<T>& other);
    // out[r] = sum over c of M(r, c) * in[c]; in needs at least numColumns elements.
    virtual void Multiply(Vector<T>& out, const Vector<T>& in) const;
    // The same into a numRows x 1 matrix.
    virtual void Multiply(Matrix<T>& out, const Vector<T>& in) const;
    // out[r] = sum over c of in[c] with both parts scaled by M(r, c).
    virtual void Multiply(Vector<Complex<T>>& out, const Vector<Complex<T>>& in) const;

    // Listings: plain, MATLAB-like and LaTeX-like, elements with a count of decimals or a
    // printf format, under a name (none when empty).
    virtual void Print(std::ostream& stream, unsigned int decimals, const String& name) const;
    virtual void PrintMatlabLike(std::ostream& stream, unsigned int decimals, const String& name) const;
    virtual void PrintLatexLike(std::ostream& stream, unsigned int decimals, const String& name) const;
    virtual void Print(std::ostream& stream, const String& format, const String& name) const;
    virtual void PrintMatlabLike(std::ostream& stream, const String& format, const String& name) const;
    virtual void PrintLatexLike(std::ostream& stream, const String& format, const String& name) const;
    // The plain listing as a text file (replaced when it exists); false when the file cannot be
    // opened or writing or closing it fails.
    virtual bool SaveAs(const File& file, unsigned int decimals, const String& name) const;
    virtual bool SaveAs(const File& file, const String& format, const String& name) const;
    // One double-precision variable of a MAT level-5 file.
    virtual bool SaveAsMatFile(const File& file, const String& name, bool overwrite) const;

    // The matrix product; A's columns must equal B's rows.
    Matrix operator*(const Matrix& other) const
        requires std::is_floating_point_v<T>;
    // Every element times the scalar (exactly 1 copies, exactly 0 writes +0).
    Matrix operator*(const T& scalar) const
        requires std::is_same_v<T, float>;
    // Element-wise difference; the element counts must agree.
    Matrix operator-(const Matrix& other) const
        requires std::is_same_v<T, float>;

    void Transpose();
    static Matrix Transpose(const Matrix& other);

    unsigned long numRows = 0;
    unsigned long numColumns = 0;
    unsigned long numElements = 0;
    Vector<T> data;

protected:
    [[noreturn]] void throwMismatch(unsigned long otherRows, unsigned long otherColumns, bool isList, int line) const;

private:
    template <typename ElementText>
    void printPlain(std::ostream& stream, const String& name, ElementText text) const;
    template <typename ElementText>
    void printMatlab(std::ostream& stream, const String& name, ElementText text) const;
    template <typename ElementText>
    void printLatex(std::ostream& stream, const String& name, ElementText text) const;
    template <typename PrintTo>
    bool saveAs(const File& file, PrintTo print) const;
};

// A complex matrix: a Matrix of Complex<T> with a fill constructor and the vector-matrix product.
template <typename T>
class MatrixComplex : public Matrix<Complex<T>>
{
public:
    MatrixComplex() = default;
    MatrixComplex(unsigned long rows, unsigned long columns) : Matrix<Complex<T>>(rows, columns) {}
    MatrixComplex(unsigned long rows, unsigned long columns, Complex<T> fill);
    MatrixComplex(const Matrix<Complex<T>>& other) : Matrix<Complex<T>>(other) {}
    MatrixComplex(const MatrixComplex& other) = default;
    MatrixComplex& operator=(const MatrixComplex& other) = default;
    ~MatrixComplex() override = default;

    void Multiply(Vector<Complex<T>>& out, const Vector<Complex<T>>& in) const override;
    using Matrix<Complex<T>>::Multiply;

    // out[c] = sum over r of in[r] * m(r, c); in needs at least m's row count of elements.
    static void Multiply(const Vector<Complex<T>>& in, const MatrixComplex<T>& m, Vector<Complex<T>>& out);
};

// Reshapes target to source's counts and rounds every element to the nearest float.
void DoubleToFloat(const Matrix<double>& source, Matrix<float>& target);

extern template class Matrix<float>;
extern template class Matrix<double>;
extern template class Matrix<Complex<float>>;
extern template class Matrix<Complex<double>>;
extern template class MatrixComplex<float>;
extern template class MatrixComplex<double>;
} // namespace velomdsp
