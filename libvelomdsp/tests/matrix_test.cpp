/*
 * Exercises Matrix and MatrixComplex. Products are compared with plain loops computed in double,
 * and dimension mismatches must throw Exceptions with fixed messages. Shape-changing operations
 * (transpose, assignment, resize, narrowing) are checked for their counts, their values and
 * whether storage is reused. The listing tests fix the exact text of the plain, MATLAB-like and
 * LaTeX-like styles, for a decimal count or a printf format, including empty and complex matrices.
 * Finally, SaveAs is shown to write the plain listing through the virtual Print and to return
 * false when the file cannot be written.
 */
#include "files/VelomDspFile.h"
#include "math/VelomDspMatrix.h"
#include "text/VelomDspException.h"

#include "TestFolders.h"
#include "TestMatrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace matrix_test
{

using velomdsp::Complex;
using velomdsp::Matrix;
using velomdsp::MatrixComplex;
using velomdsp::String;
using velomdsp::Vector;
using velomtest::fromRows;

namespace
{
// Fills a rows x columns matrix with values uniform in [-1, 1), converted to T. The seed makes the
// contents repeatable.
template <typename T>
Matrix<T> randomMatrix(unsigned long rows, unsigned long columns, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix<T> m(rows, columns);
    for (auto& x : m.data)
        x = static_cast<T>(dist(engine));
    return m;
}

// Runs body and returns the exception's message, also checking that the exception names
// VelomDspMatrix as its source. A body that throws nothing yields a marker string that fails the
// caller's comparison.
template <typename Body>
std::string thrownMessage(Body body)
{
    try
    {
        body();
    }
    catch (const velomdsp::Exception& e)
    {
        EXPECT_EQ(e.GetFileName().Str(), "VelomDspMatrix");
        return e.what();
    }
    return "(nothing thrown)";
}
} // namespace

TEST(Matrix, ProductsAgreeWithATripleLoopOnBothSidesOfTheThreshold)
{
    // 10 x 100 by 100 x 100 gives 1000 elements (dot products); by 100 x 101, 1010 (row accumulation).
    for (unsigned long columns : {100ul, 101ul})
    {
        // Seeds 1 and 2 give the same inputs for both widths, so only the output size differs
        // between the two runs.
        const auto a = randomMatrix<float>(10, 100, 1);
        const auto b = randomMatrix<float>(100, columns, 2);
        const auto c = a * b;
        ASSERT_EQ(c.numRows, 10u);
        ASSERT_EQ(c.numColumns, columns);
        ASSERT_EQ(c.data.size(), 10 * columns);
        for (unsigned long i = 0; i < 10; ++i)
            for (unsigned long j = 0; j < columns; ++j)
            {
                // The reference sums in double; 2e-5 allows for float rounding over 100 terms,
                // each of magnitude below 1.
                double reference = 0;
                for (unsigned long k = 0; k < 100; ++k)
                    reference += double(a(i, k)) * b(k, j);
                EXPECT_NEAR(c(i, j), reference, 2e-5) << i << "," << j;
            }
    }
    const auto ad = randomMatrix<double>(31, 40, 3);
    const auto bd = randomMatrix<double>(40, 33, 4);
    // The double product of 31 x 40 by 40 x 33 (1023 elements) must agree with the reference to
    // 1e-12.
    const auto cd = ad * bd;
    for (unsigned long i = 0; i < 31; ++i)
        for (unsigned long j = 0; j < 33; ++j)
        {
            double reference = 0;
            for (unsigned long k = 0; k < 40; ++k)
                reference += ad(i, k) * bd(k, j);
            EXPECT_NEAR(cd(i, j), reference, 1e-12);
        }
}

TEST(Matrix, EmptyInnerDimensionsAndMismatches)
{
    // An empty inner dimension gives a full 3 x 4 result of zeros, the value of an empty sum.
    const auto zero = Matrix<float>(3, 0) * Matrix<float>(0, 4);
    EXPECT_EQ(zero.numRows, 3u);
    EXPECT_EQ(zero.numColumns, 4u);
    for (float x : zero.data)
        EXPECT_EQ(x, 0.0f);

    EXPECT_EQ(thrownMessage([] { auto p = Matrix<float>(2, 3) * Matrix<float>(4, 5); }),
              "matrix dimensions do not match : 2 x 3 and 4 x 5");
    EXPECT_EQ(thrownMessage([] { auto d = Matrix<float>(2, 3) - Matrix<float>(3, 3); }),
              "matrix dimensions do not match : 2 x 3 and 3 x 3");
    Matrix<double> m(2, 2);
    EXPECT_EQ(thrownMessage([&] { m.ElementWiseMultiply(Matrix<double>(1, 3)); }),
              "matrix dimensions do not match : 2 x 2 and 1 x 3");
    Vector<double> shortList(1), out;
    // For a matrix and a list, the message gives the list's length alone after the matrix shape.
    EXPECT_EQ(thrownMessage([&] { m.Multiply(out, shortList); }), "matrix dimensions do not match : 2 x 2 and 1");
    Vector<Complex<float>> row(1), result;
    // For a list times a matrix, the list length must equal the matrix's row count, which is 2
    // here, not 1.
    EXPECT_EQ(thrownMessage([&] { MatrixComplex<float>::Multiply(row, MatrixComplex<float>(2, 3), result); }),
              "matrix dimensions do not match : 2 x 3 and 1");
    // Equal element counts are enough for the element-wise forms.
    EXPECT_NO_THROW(auto d = Matrix<float>(2, 3) - Matrix<float>(3, 2));
}

TEST(Matrix, ListProductsIncludingInPlaceAndEmptyShapes)
{
    const auto m = fromRows<float>({{1, 2, 3}, {4, 5, 6}});
    Vector<float> in, out;
    in.PushBack(1);
    in.PushBack(-1);
    in.PushBack(2);
    // out[0] = 1 - 2 + 6 = 5 and out[1] = 4 - 5 + 12 = 11.
    m.Multiply(out, in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 11.0f);

    // Output and input the same list: computed into a temporary first.
    const auto square = fromRows<float>({{0, 1}, {1, 0}});
    Vector<float> swap;
    swap.PushBack(3);
    swap.PushBack(7);
    // Without the temporary, writing swap[0] first would change the input that swap[1] still
    // needs.
    square.Multiply(swap, swap);
    EXPECT_EQ(swap[0], 7.0f);
    EXPECT_EQ(swap[1], 3.0f);

    Matrix<float> column(5, 5);
    // A matrix used as output is reshaped from 5 x 5 to 2 x 1 and holds the result as one column.
    m.Multiply(column, in);
    EXPECT_EQ(column.numRows, 2u);
    EXPECT_EQ(column.numColumns, 1u);
    EXPECT_EQ(column.data[1], 11.0f);

    // A matrix with rows but no columns gives one zero per row; a matrix with no rows gives an
    // empty list.
    Matrix<float>(3, 0).Multiply(out, in);
    EXPECT_EQ(out.size(), 3u);
    for (float x : out)
        EXPECT_EQ(x, 0.0f);
    Matrix<float>(0, 3).Multiply(out, in);
    EXPECT_TRUE(out.empty());

    // A complex list through a real matrix: both parts scaled.
    Vector<Complex<float>> zin, zout;
    zin.PushBack({1, 2});
    zin.PushBack({0, 1});
    zin.PushBack({3, 0});
    // Row 0 gives 1(1+2j) + 2(j) + 3(3) = 10 + 4j and row 1 gives 4(1+2j) + 5j + 18 = 22 + 13j.
    m.Multiply(zout, zin);
    EXPECT_EQ(zout[0], Complex<float>(10, 4));
    EXPECT_EQ(zout[1], Complex<float>(22, 13));
}

TEST(Matrix, ComplexProducts)
{
    MatrixComplex<float> a(1, 1, {1, 2});
    MatrixComplex<float> b(1, 1, {3, 4});
    // (1 + 2j)(3 + 4j) = 3 - 8 + (4 + 6)j = -5 + 10j.
    a.ElementWiseMultiply(b);
    EXPECT_EQ(a.data[0], Complex<float>(-5, 10));

    // The three-multiplication form differs from the four-multiplication one only in rounding.
    MatrixComplex<double> x(1, 1, {0.1, 0.7}), y(1, 1, {0.3, -0.9});
    x.ElementWiseMultiply(y);
    const Complex<double> expected = Complex<double>(0.1, 0.7) * Complex<double>(0.3, -0.9);
    // The exact product is 0.66 + 0.12j, so a tolerance of 1e-15 allows only a few units of
    // rounding.
    EXPECT_NEAR(x.data[0].re, expected.re, 1e-15);
    EXPECT_NEAR(x.data[0].im, expected.im, 1e-15);

    // Matrix times list and list times matrix, complex products without conjugation.
    MatrixComplex<float> m(2, 2);
    m(0, 0) = {1, 1};
    m(0, 1) = {0, 2};
    m(1, 0) = {3, 0};
    m(1, 1) = {1, -1};
    Vector<Complex<float>> v, out;
    v.PushBack({1, 0});
    v.PushBack({0, 1});
    // Row 0 gives (1+j)1 + (2j)(j) = -1 + j and row 1 gives 3 + (1-j)j = 4 + j.
    m.Multiply(out, v);
    EXPECT_EQ(out[0], Complex<float>(-1, 1));
    EXPECT_EQ(out[1], Complex<float>(4, 1));
    // A list times a matrix sums down the columns: v0 m00 + v1 m10 = 1 + 4j and v0 m01 + v1 m11 =
    // 1 + 3j.
    MatrixComplex<float>::Multiply(v, m, out);
    EXPECT_EQ(out[0], Complex<float>(1, 4));
    EXPECT_EQ(out[1], Complex<float>(1, 3));
    // An empty list times a 0 x 3 matrix still gives three zeros, one per column.
    MatrixComplex<float>::Multiply(Vector<Complex<float>>(), MatrixComplex<float>(0, 3), out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], Complex<float>(0, 0));

    // A pair list through a complex matrix: each part multiplied by the element.
    Vector<Complex<Complex<float>>> pairs, pairOut;
    pairs.resize(2);
    pairs[0] = {{1, 0}, {0, 1}};
    pairs[1] = {{2, 0}, {0, 0}};
    // Row 0 gives re = (1+j)1 + (2j)2 = 1 + 5j and im = (1+j)j + (2j)0 = -1 + j.
    m.Multiply(pairOut, pairs);
    EXPECT_EQ(pairOut[0].re, Complex<float>(1, 5));
    EXPECT_EQ(pairOut[0].im, Complex<float>(-1, 1));
}

TEST(Matrix, TransposeCopyResizeAndConversion)
{
    auto m = fromRows<float>({{1, 2, 3}, {4, 5, 6}});
    // Row-major data 1 2 3 4 5 6 becomes 1 4 2 5 3 6 in the 3 x 2 result.
    m.Transpose();
    EXPECT_EQ(m.numRows, 3u);
    EXPECT_EQ(m.numColumns, 2u);
    EXPECT_EQ(m.data, (Vector<float>(fromRows<float>({{1, 4}, {2, 5}, {3, 6}}).data)));
    auto square = fromRows<double>({{1, 2}, {3, 4}});
    // A square transpose swaps elements in place, so the data pointer must not change.
    const double* storage = square.data.data();
    square.Transpose();
    EXPECT_EQ(square.data.data(), storage);
    EXPECT_EQ(square(0, 1), 3.0);
    const auto t = Matrix<double>::Transpose(fromRows<double>({{1, 2, 3}}));
    EXPECT_EQ(t.numRows, 3u);
    EXPECT_EQ(t(2, 0), 3.0);

    // Assignment between equal shapes keeps the storage; Resize only changes the counts.
    Matrix<float> target(3, 2);
    const float* before = target.data.data();
    // target already has m's 3 x 2 shape, so assignment copies into the existing storage.
    target = m;
    EXPECT_EQ(target.data.data(), before);
    EXPECT_EQ(target(2, 1), 6.0f);
    // 2 x 3 has the same six elements, so the data are unchanged; growing to 4 x 2 then adds two
    // zeros at the end.
    target.Resize(2, 3);
    EXPECT_EQ(target.data, m.data);
    target.Resize(4, 2);
    EXPECT_EQ(target.data.size(), 8u);
    EXPECT_EQ(target.data[7], 0.0f);

    // A failed resize leaves the matrix as it was.
    Matrix<double> kept(2, 2);
    // 2^40 x 2^20 elements cannot be allocated, and the throw must happen before any count is
    // changed.
    EXPECT_THROW(kept.Resize(1ul << 40, 1ul << 20), velomdsp::Exception);
    EXPECT_EQ(kept.numRows, 2u);
    EXPECT_EQ(kept.numElements, 4u);
    EXPECT_EQ(kept.data.size(), 4u);

    Matrix<float> narrow(7, 7);
    // DoubleToFloat reshapes the 7 x 7 target to 1 x 2. 1e300 lies beyond float range and becomes
    // infinity.
    velomdsp::DoubleToFloat(fromRows<double>({{0.1, 1e300}}), narrow);
    EXPECT_EQ(narrow.numRows, 1u);
    EXPECT_EQ(narrow.numColumns, 2u);
    EXPECT_EQ(narrow.data[0], 0.1f);
    EXPECT_TRUE(std::isinf(narrow.data[1]));

    const Matrix<float> copy(m);
    EXPECT_EQ(copy.data, m.data);
    // The copy constructor allocates storage of its own.
    EXPECT_NE(copy.data.data(), m.data.data());
}

TEST(Matrix, ScalarProductAndDifference)
{
    const float inf = std::numeric_limits<float>::infinity();
    const auto m = fromRows<float>({{inf, -2}, {-0.0f, 4}});
    // Scaling by zero gives all-zero bits even for infinity and -0, where ordinary IEEE products
    // would give NaN and -0.
    const auto zero = m * 0.0f;
    for (float x : zero.data)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        EXPECT_EQ(bits, 0u);
    }
    // Scaling by one keeps the sign of the -0 at index 2 (row 1, column 0).
    const auto same = m * 1.0f;
    EXPECT_TRUE(std::signbit(same.data[2]));
    EXPECT_EQ((m * 0.5f).data[3], 2.0f);
    const auto d = fromRows<float>({{5, 6}}) - fromRows<float>({{1, 8}});
    EXPECT_EQ(d.data[0], 4.0f);
    EXPECT_EQ(d.data[1], -2.0f);
}

namespace
{
// Captures everything a printing call writes into a single string.
template <typename Print>
std::string listing(Print print)
{
    std::ostringstream out;
    print(out);
    return out.str();
}
} // namespace

TEST(MatrixListing, ThreeStylesWithDecimalsAndFormats)
{
    const auto a = fromRows<float>({{1, 2}, {3, 4}});
    // The LaTeX style indents the first row with 21 blanks.
    const std::string blanks(21, ' ');
    const struct
    {
        std::string got;
        std::string expected;
    } cases[] = {
        {listing([&](std::ostream& s) { a.Print(s, 2u, "A"); }), "matrix 2 x 2\nA = \n1.00 2.00 \n3.00 4.00 \n"},
        {listing([&](std::ostream& s) { a.PrintMatlabLike(s, 2u, "A"); }),
         "% matrix 2 x 2\nA = [ ...\n1.00 2.00 ; ...\n3.00 4.00 ; ...\n...\n]; \n"},
        {listing([&](std::ostream& s) { a.PrintLatexLike(s, 2u, "A"); }),
         "\\begin{equation}\n\\begin{pmatrix}\nA = \n\\begin{array}{cc}\n" + blanks +
             "1.00  & 2.00  \\\\ \n\\noalign{\\smallskip} 3.00  & 4.00  \\\\ \n\\end{array}\n\\end{pmatrix}\n"
             "\\end{equation}\n"},
        {listing([&](std::ostream& s) { a.Print(s, String("%g"), ""); }), "matrix 2 x 2\n1 2 \n3 4 \n"},
        {listing([&](std::ostream& s) { a.PrintMatlabLike(s, String("%.1f"), ""); }),
         "% matrix 2 x 2\n[ ...\n1.0 2.0 ; ...\n3.0 4.0 ; ...\n...\n]; \n"},
        {listing([&](std::ostream& s) { Matrix<double>().Print(s, 3u, "E"); }), "matrix 0 x 0\nE = \n"},
        {listing([&](std::ostream& s) { Matrix<double>().PrintMatlabLike(s, 3u, ""); }),
         "% matrix 0 x 0\n[ ...\n...\n]; \n"},
        {listing([&](std::ostream& s) { Matrix<float>(2, 0).PrintLatexLike(s, String("%g"), ""); }),
         "\\begin{equation}\n\\begin{pmatrix}\n\\begin{array}{}\n" + blanks +
             "\\noalign{\\smallskip} \\end{array}\n\\end{pmatrix}\n\\end{equation}\n"},
        {listing([&](std::ostream& s) { Matrix<float>(2, 0).Print(s, 1u, ""); }), "matrix 2 x 0\n\n\n"},
        {listing([&](std::ostream& s) { MatrixComplex<float>(1, 2, {1, -2}).Print(s, 2u, "Z"); }),
         "matrix 1 x 2\nZ = \n( 1.00 - 2.00j ) ( 1.00 - 2.00j ) \n"},
        {listing([&](std::ostream& s) { MatrixComplex<double>(1, 1, {0, 3}).PrintLatexLike(s, String("%g"), ""); }),
         "\\begin{equation}\n\\begin{pmatrix}\n\\begin{array}{c}\n" + blanks +
             "3j  \\\\ \n\\end{array}\n\\end{pmatrix}\n\\end{equation}\n"},
    };
    // Each case compares the whole text, so spacing counts: every row ends with a blank after its
    // last value, and a 2 x 0 matrix prints one empty line per row.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(MatrixListing, CountsIgnoreTheStreamLocale)
{
    // A German locale would group 1234 as 1.234 if the count went through the stream's number
    // formatting.
    std::locale grouped;
    try
    {
        grouped = std::locale("de_DE.UTF-8");
    }
    catch (const std::exception&)
    {
        GTEST_SKIP() << "de_DE.UTF-8 locale not available";
    }
    std::ostringstream out;
    out.imbue(grouped);
    Matrix<float>(1234, 0).Print(out, 2u, "");
    // The first 19 characters are the 16-character header line followed by three of the 1234 empty
    // row lines.
    EXPECT_EQ(out.str().substr(0, 19), "matrix 1234 x 0\n\n\n\n");
}

namespace
{
// A matrix whose plain listing is its own.
class Labelled : public Matrix<float>
{
public:
    // Overrides the plain Print so the test can show that SaveAs calls it through the base class.
    Labelled() : Matrix<float>(1, 1) {}
    void Print(std::ostream& stream, unsigned int, const String& name) const override
    {
        stream << "labelled " << name << "\n";
    }
};
} // namespace

TEST(MatrixListing, SaveAsWritesThePlainListingAndReportsFailures)
{
    velomtest::TemporaryFolder folder;
    const velomdsp::File file{String((folder / "m.txt").c_str())};
    // The old content is longer than the new listing, so an exact match shows the file is
    // truncated rather than partly overwritten.
    velomtest::WriteFileBytes(folder / "m.txt", "old content that is longer than the new one\n");
    // One decimal gives 1.5 and 2.0.
    EXPECT_TRUE(fromRows<double>({{1.5, 2}}).SaveAs(file, 1u, "M"));
    EXPECT_EQ(velomtest::ReadFileBytes(folder / "m.txt"), "matrix 1 x 2\nM = \n1.5 2.0 \n");
    EXPECT_TRUE(fromRows<double>({{1.5, 2}}).SaveAs(file, String("%.3e"), ""));
    EXPECT_EQ(velomtest::ReadFileBytes(folder / "m.txt"), "matrix 1 x 2\n1.500e+00 2.000e+00 \n");
    EXPECT_TRUE(Labelled().SaveAs(file, 3u, "L"));
    EXPECT_EQ(velomtest::ReadFileBytes(folder / "m.txt"), "labelled L\n");

    // SaveAs does not create missing folders: the call fails and the folder still does not exist
    // afterwards.
    EXPECT_FALSE(Matrix<float>(1, 1).SaveAs(velomdsp::File(String((folder / "missing/m.txt").c_str())), 2u, ""));
    EXPECT_FALSE(velomdsp::File(String((folder / "missing").c_str())).IsDirectory());
    // A folder path cannot be opened as a file.
    EXPECT_FALSE(Matrix<float>(1, 1).SaveAs(velomdsp::File(String(folder.Path().c_str())), 2u, ""));
    // /dev/full opens but fails every write, so SaveAs must also report failed writes, not only
    // failed opens.
    if (velomdsp::File("/dev/full").ExistsAsFile())
    {
        EXPECT_FALSE(Matrix<float>(2, 2).SaveAs(velomdsp::File("/dev/full"), 2u, "full"));
    }
}

} // namespace matrix_test
