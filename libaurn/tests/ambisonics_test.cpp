// Ambisonics encoders, decoding matrices, order weights, the shelving splitter and the
// first-order, HOA and virtual-speaker decoders, against the numpy/scipy tables of
// tools/ambisonics_reference.py and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <sstream>

#include "AmbisonicsReference.h"
#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "TestFolders.h"
#include "decoder/AurnAmbisonic.h"
#include "decoder/AurnAmbisonicDecoder.h"
#include "decoder/AurnHOADecoder.h"
#include "decoder/AurnVirtualAmbisonicDecoding.h"
#include "filters/AurnAmbisonicShelving.h"
#include "pan/AurnAmbisonicPanning.h"
#include "pan/AurnHOAPanning.h"

namespace ambisonics_test
{

namespace
{

using aurntest::AmbisonicsReference;
using aurntest::Channels;
using aurntest::Pi;
using aurntest::ReferenceLine;
using Aurn::HOADecodingMatrix;
using velomdsp::CartesianArray;
using velomdsp::CartesianVector;
using velomdsp::SphericalHarmonic;

// Copies a velomdsp string array into standard strings so a whole info printout can be compared in
// one expectation.
std::vector<std::string> Lines(const velomdsp::StringArray& a)
{
    std::vector<std::string> v;
    for (unsigned i = 0; i < a.Size(); ++i)
        v.push_back(a[i].C_Str());
    return v;
}

// Reads count points from a reference record, three numbers per point (x, y, z), starting at
// number index from. For example, from 5 and count 2 reads numbers 5 to 10.
CartesianArray PointsOf(const ReferenceLine& line, unsigned from, unsigned count)
{
    CartesianArray points(count);
    for (unsigned i = 0; i < count; ++i)
        points[i] = CartesianVector(static_cast<float>(line.number(from + 3 * i)),
                                    static_cast<float>(line.number(from + 3 * i + 1)),
                                    static_cast<float>(line.number(from + 3 * i + 2)));
    return points;
}

// Declared early because the MAT-file test needs the reference polyhedra; the definition follows
// the round-trip helpers.
CartesianArray Polyhedron(const std::string& name);

// Encoders -------------------------------------------------------------------------------------

TEST(AmbisonicsEncoding, HOAGainsMatchScipyHarmonics)
{
    unsigned checked = 0;
    for (const ReferenceLine& line : AmbisonicsReference())
    {
        // Only encoder records are checked here. Word 0 names the normalisation, number 1 is the
        // order, numbers 2 to 4 are the position and the rest are the expected gains.
        if (line.kind != "enc3" && line.kind != "enc2")
            continue;
        const unsigned dim = line.kind == "enc3" ? 3 : 2;
        const unsigned order = static_cast<unsigned>(line.number(1));
        const auto norm = SphericalHarmonic::GetNormalization(line.words[0].c_str());
        const CartesianVector p(static_cast<float>(line.number(2)), static_cast<float>(line.number(3)),
                                static_cast<float>(line.number(4)));
        const std::vector<double> expected = line.numbers(5);
        // The channel count follows the dimension: (N+1)^2 in 3-D and 2N+1 in 2-D. For order 3
        // that is 16 or 7.
        const unsigned K = SphericalHarmonic::OrderToNumberOfComponents(order, dim);
        ASSERT_EQ(expected.size(), K);
        std::unique_ptr<Aurn::HOAPanning> panner;
        if (dim == 3)
            panner = std::make_unique<Aurn::HOA3DPanning>(1, K);
        else
            panner = std::make_unique<Aurn::HOA2DPanning>(1, K);
        panner->SetEncodingNormalization(norm);
        std::vector<float> row(K, 0.0f);
        panner->convert(p, row.data(), 0);
        // The tolerance is relative to the largest expected gain, because normalisations such as
        // N3D give high-order gains well above 1.
        double largest = 0.0;
        for (double e : expected)
            largest = std::max(largest, std::abs(e));
        for (unsigned k = 0; k < K; ++k)
            ASSERT_NEAR(row[k], expected[k], 1e-5 * largest)
                << line.kind << " " << line.words[0] << " order " << order << " channel " << k << " at " << p.x
                << " " << p.y << " " << p.z;
        ++checked;
    }
    // A lower bound on the number of records checked, so that an empty or unreadable reference
    // table fails instead of passing with nothing compared.
    EXPECT_GT(checked, 1000u);
}

TEST(AmbisonicsEncoding, BFormatClosedFormsNamesAndAxes)
{
    struct Case
    {
        CartesianVector p;
        float w3, x3, y3, w4, x4, y4, z4;
    };
    // In every case the squares of the channel gains sum to 1; for the front, 1/3 + 2/3. The
    // 4-channel encoder puts sqrt(2) on the direction axis instead.
    const float s23 = std::sqrt(2.0f / 3.0f), s2 = std::sqrt(2.0f), is3 = 1.0f / std::sqrt(3.0f);
    const float c45 = std::cos(static_cast<float>(Pi / 4));
    const Case cases[] = {
        {{0, 1, 0}, is3, 0.0f, s23, is3, 0.0f, s2, 0.0f},  // front: Y
        {{2, 0, 0}, is3, s23, 0.0f, is3, s2, 0.0f, 0.0f},  // right: X
        {{0, 0, 3}, 1.0f, 0.0f, 0.0f, is3, 0.0f, 0.0f, s2}, // zenith
        {{0, 0, 0}, is3, s23, 0.0f, is3, s2, 0.0f, 0.0f},  // origin: azimuth 0
        {{0, 1, 1}, std::sqrt(1 - (2.0f / 3) * 0.5f), 0.0f, s23 * c45, is3, 0.0f, s2 * c45, s2 * c45},
    };
    Aurn::AmbisonicPanning three(1, 3), four(1, 4);
    for (const Case& c : cases)
    {
        float g3[3] = {}, g4[4] = {};
        // The same direction goes through both encoders. The 3-channel one is the 2-D (WXY) form
        // and the 4-channel one adds Z.
        three.convert(c.p, g3, 0);
        four.convert(c.p, g4, 0);
        const float e3[] = {c.w3, c.x3, c.y3}, e4[] = {c.w4, c.x4, c.y4, c.z4};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(g3[i], e3[i], 1e-6f) << i;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(g4[i], e4[i], 1e-6f) << i;
    }
    EXPECT_TRUE(three.Is2DPanner());
    EXPECT_FALSE(four.Is2DPanner());
    EXPECT_STREQ(four.GetOutputDescription(3).C_Str(), "Z");
    // An index past the last channel is described as "dumpout", as in the other blocks.
    EXPECT_STREQ(three.GetOutputDescription(3).C_Str(), "dumpout");
    EXPECT_STREQ(three.GetOutputDescription(0).C_Str(), "W");
}

TEST(AmbisonicsEncoding, NamesNormalisationsPrecisionAndInfos)
{
    Aurn::HOA3DPanning h3(2, 16);
    Aurn::HOA2DPanning h2(2, 7);
    // The order comes from the channel count: 16 = (3+1)^2 in 3-D and 7 = 2*3+1 in 2-D.
    EXPECT_EQ(h3.GetOrder(), 3u);
    EXPECT_EQ(h2.GetOrder(), 3u);
    // Channels run in order blocks, so index 4 is the first of order 2 in 3-D. In 2-D, index 2 is
    // the second channel of order 1.
    EXPECT_STREQ(h3.GetOutputDescription(4).C_Str(), "Y(2,-2)");
    EXPECT_STREQ(h2.GetOutputDescription(2).C_Str(), "Y(1,1)");
    EXPECT_STREQ(h2.GetOutputDescription(7).C_Str(), "dumpout");
    // Normalisations of the other dimension fall back, and every row follows at once.
    h3.SetSourcePosition(0, CartesianVector(0, 1, 0), true, false);
    // A 2-D normalisation on a 3-D encoder is not kept; the encoder uses SN3D instead. The 2-D
    // encoder below does the same the other way round with SN2D.
    h3.SetEncodingNormalization(SphericalHarmonic::N2D);
    EXPECT_EQ(h3.GetNormalization(), SphericalHarmonic::SN3D);
    h3.SetEncodingNormalization(SphericalHarmonic::N3D);
    EXPECT_EQ(h3.GetNormalization(), SphericalHarmonic::N3D);
    // The pending row of source 0 is recomputed as soon as the normalisation changes. The N3D gain
    // of Y(1,-1) toward the front is sqrt(3).
    EXPECT_NEAR(const_cast<velomdsp::SignalMatrix&>(h3.GetGainMatrix()).GetPendingGains()[1], std::sqrt(3.0f), 1e-5f); // Y(1,-1) at the front, N3D
    h2.SetEncodingNormalization(SphericalHarmonic::N3D);
    EXPECT_EQ(h2.GetNormalization(), SphericalHarmonic::SN2D);
    // The layout plays no part.
    const float before = const_cast<velomdsp::SignalMatrix&>(h3.GetGainMatrix()).GetPendingGains()[1];
    h3.SetLoudspeakerPositions(aurntest::Layout({0, 90, 180}));
    EXPECT_EQ(const_cast<velomdsp::SignalMatrix&>(h3.GetGainMatrix()).GetPendingGains()[1], before);

    // The factory builds the encoder from type and subtype strings. The printed defaults listed
    // here are the reference for any change to PrintInfos.
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(1, 16, "hoa3d", "direct"));
    velomdsp::StringArray lines;
    p->PrintInfos(lines);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"panning type : hoa3d", "panning subtype : direct", "order : 3",
                                                      "encoding norm : SN3D", "nfc compensation : false",
                                                      "nfc high pass : false", "nfc speakers radius : 1 m",
                                                      "computation mode : precise"}));
    p->SetHoaComputationMode(velomdsp::String("fast"));
    Aurn::HOAEncodingInfos infos;
    infos.nfcSpeakersRadius = 2.5f;
    infos.nfcCompensation = true;
    // The call fills in the computation mode and the compensation flag. The expectation on the
    // radius shows that it leaves the caller's 2.5 in place, although the panner prints 1 m.
    dynamic_cast<Aurn::HOAPanning&>(*p).GetPannerInfos(infos);
    EXPECT_EQ(infos.computationMode, velomdsp::HoaEncodingVector::Fast);
    EXPECT_FALSE(infos.nfcCompensation);
    EXPECT_EQ(infos.nfcSpeakersRadius, 2.5f);
}

TEST(AmbisonicsEncoding, FastModeTablesAreSharedAndFreedWithTheirLastUser)
{
    // The count is relative to the sets already alive, because other tests may hold tables too.
    const unsigned long before = velomdsp::HoaLookupTables::NumLiveSets();
    {
        std::vector<std::unique_ptr<Aurn::HOA3DPanning>> encoders;
        for (int i = 0; i < 4; ++i)
        {
            encoders.push_back(std::make_unique<Aurn::HOA3DPanning>(1, 4));
            encoders.back()->SetHoaComputationMode(velomdsp::HoaEncodingVector::Fast);
        }
        // Four encoders with the same order and normalisation share one table set.
        EXPECT_EQ(velomdsp::HoaLookupTables::NumLiveSets(), before + 1);
        // Changing one encoder's normalisation gives it a set of its own, so the count becomes
        // two.
        encoders[0]->SetEncodingNormalization(SphericalHarmonic::N3D);
        EXPECT_EQ(velomdsp::HoaLookupTables::NumLiveSets(), before + 2);
        // Fast gains stay within the one-degree grid of the precise ones.
        Aurn::HOA3DPanning precise(1, 4);
        float fast[4] = {}, exact[4] = {};
        const CartesianVector p(0.3f, 0.8f, -0.4f);
        encoders[1]->convert(p, fast, 0);
        precise.convert(p, exact, 0);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(fast[k], exact[k], 0.02f);
    }
    // Leaving the scope destroys every encoder, and with the last user each table set is freed.
    EXPECT_EQ(velomdsp::HoaLookupTables::NumLiveSets(), before);
}

// Decoding matrices and weights -----------------------------------------------------------------

TEST(AmbisonicsDecodingMatrix, MatchesNumpy)
{
    const auto& ref = AmbisonicsReference();
    unsigned checked = 0;
    for (unsigned i = 0; i < ref.size(); ++i)
    {
        if (ref[i].kind != "dec")
            continue;
        // Each decoding record takes five lines. The head holds name, dimension, order,
        // normalisation, speaker count and points. The next line holds the figures, followed by
        // three lines with the projection, pseudo-inverse and energy-preserving matrices.
        const ReferenceLine& head = ref[i];
        const std::string name = head.words[0];
        const unsigned dim = static_cast<unsigned>(head.number(1));
        const unsigned order = static_cast<unsigned>(head.number(2));
        const auto norm = SphericalHarmonic::GetNormalization(head.words[3].c_str());
        const unsigned L = static_cast<unsigned>(head.number(4));
        const CartesianArray points = PointsOf(head, 5, L);
        const ReferenceLine& figures = ref[i + 1];
        std::unique_ptr<HOADecodingMatrix> m;
        if (dim == 2)
            m = std::make_unique<Aurn::HOADecodingMatrix2D>(order);
        else
            m = std::make_unique<Aurn::HOADecodingMatrix3D>(order);
        m->SetNormalization(norm);
        m->SetLoudspeakerPositions(points);
        SCOPED_TRACE(name + " " + head.words[3]);
        // The figures are conditioning, total and significant singular values, and the regularity
        // factor. The last is compared relative to its size, with an absolute floor of 1.
        EXPECT_NEAR(m->conditioning, figures.number(0), 1e-4);
        EXPECT_EQ(m->totalSingularValues, static_cast<unsigned>(figures.number(1)));
        EXPECT_EQ(m->significantSingularValues, static_cast<unsigned>(figures.number(2)));
        EXPECT_NEAR(m->regularityFactor, figures.number(3), 1e-5 * std::max(1.0, std::abs(figures.number(3))));
        const velomdsp::Matrix<double>* mats[] = {&m->projectionMatrix, &m->pseudoInverseMatrix,
                                                  &m->energyPreservingMatrix};
        for (unsigned j = 0; j < 3; ++j)
        {
            const std::vector<double> expected = ref[i + 2 + j].numbers(0);
            const velomdsp::Matrix<double>& got = *mats[j];
            ASSERT_EQ(got.numElements, expected.size()) << ref[i + 2 + j].kind;
            double largest = 0.0;
            for (double e : expected)
                largest = std::max(largest, std::abs(e));
            for (unsigned long k = 0; k < expected.size(); ++k)
                ASSERT_NEAR(got.data[k], expected[k], 1e-5 * largest) << ref[i + 2 + j].kind << " element " << k;
        }
        // The default method is energy preserving.
        EXPECT_EQ(m->decodingMatrix.data, m->energyPreservingMatrix.data);
        ++checked;
    }
    // The exact record count, so that a record dropped from the table is noticed.
    EXPECT_EQ(checked, 24u);
}

TEST(AmbisonicsDecodingMatrix, EmptyLayoutsAndNormalisationFallbacks)
{
    Aurn::HOADecodingMatrix3D m3(1);
    m3.SetLoudspeakerPositions(aurntest::Layout({0, 90, 180, 270}, {0, 0, 0, 60}));
    const double conditioning = m3.conditioning;
    // An empty layout is ignored: the previous four positions and the conditioning stay.
    m3.SetLoudspeakerPositions(CartesianArray());
    EXPECT_EQ(m3.conditioning, conditioning);
    EXPECT_EQ(m3.GetLoudspeakerPositions().size(), 4u);
    m3.SetNormalization(SphericalHarmonic::N3D);
    // Here the 3-D matrix keeps its previous N3D instead of falling back to SN3D as the encoder
    // did. The 2-D matrix below does fall back to SN2D.
    m3.SetNormalization(SphericalHarmonic::N2D);
    EXPECT_EQ(m3.normalization, SphericalHarmonic::N3D);
    Aurn::HOADecodingMatrix2D m2(1);
    m2.SetNormalization(SphericalHarmonic::N2D);
    m2.SetNormalization(SphericalHarmonic::N3D);
    EXPECT_EQ(m2.normalization, SphericalHarmonic::SN2D);
}

TEST(AmbisonicsDecodingMatrix, MatFileReadsBackWithScipy)
{
    // The check shells out to the system Python. Without scipy the test is skipped rather than
    // failed.
    if (std::system("/usr/bin/python3 -c 'import scipy.io' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "/usr/bin/python3 with scipy is needed to read the MAT file back";
    // Nine inputs make an order-2 decoder, and its twelve outputs match the icosahedron's
    // vertices.
    Aurn::HOA3DDecoder d(9, 12);
    d.SetLoudspeakerPositions(Polyhedron("icosahedron"));
    const velomtest::TemporaryFolder folder;
    const std::string path = folder / "ambisonics_decoder_m.mat";
    ASSERT_TRUE(d.SaveDecoderMatrixAsMatFile(velomdsp::File(velomdsp::String(path.c_str()))));
    // The script prints the shape, then every value row by row in C order with nine significant
    // digits. The reads below therefore take rows and columns in that order.
    const std::string command = "/usr/bin/python3 -c \"import scipy.io, sys; m = scipy.io.loadmat(sys.argv[1])"
                                "['decoder_m']; print(m.shape[0], m.shape[1]); "
                                "print(' '.join('%.9g' % v for v in m.ravel()))\" " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    unsigned rows = 0, columns = 0;
    ASSERT_EQ(std::fscanf(pipe, "%u %u", &rows, &columns), 2);
    EXPECT_EQ(rows, 9u);
    EXPECT_EQ(columns, 12u);
    const auto& m = d.GetDecodingMatrix().decodingMatrix;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c)
        {
            double v = 0.0;
            ASSERT_EQ(std::fscanf(pipe, "%lf", &v), 1);
            // Values are compared at float precision, since the file is only required to
            // round-trip the matrix as stored.
            EXPECT_EQ(static_cast<float>(v), static_cast<float>(m(r, c))) << r << " " << c;
        }
    pclose(pipe);
}

TEST(AmbisonicsWeights, InPhaseAndMaxReAgainstScipy)
{
    for (const ReferenceLine& line : AmbisonicsReference())
    {
        velomdsp::Vector<float> w;
        // An in-phase record holds the order, then one gain per order from 0 to N.
        if (line.kind == "inphase" || line.kind == "inphase2d")
        {
            const unsigned N = static_cast<unsigned>(line.number(0));
            const std::vector<double> g = line.numbers(1);
            const bool flat = line.kind == "inphase2d";
            if (flat)
                Aurn::Ambisonic<float>::AmbisonicInPhaseOptimizedGains2D(N, w);
            else
                Aurn::Ambisonic<float>::AmbisonicInPhaseOptimizedGains(N, w);
            ASSERT_EQ(w.size(), flat ? 2 * N + 1 : (N + 1) * (N + 1));
            for (unsigned c = 0; c < w.size(); ++c)
            {
                // This maps a channel to its order. In 2-D channels 1 and 2 are order 1, 3 and 4
                // order 2, and so on; in 3-D the order is floor(sqrt(c)), so channels 4 to 8 are
                // order 2.
                const unsigned m = flat ? (c + 1) / 2 : static_cast<unsigned>(std::sqrt(static_cast<double>(c)));
                // The tiny absolute term keeps the check meaningful when an expected in-phase gain
                // is zero.
                ASSERT_NEAR(w[c], g[m], 1e-5 * g[m] + 1e-30) << line.kind << " N " << N << " channel " << c;
            }
        }
        else if (line.kind == "maxreroot")
        {
            const unsigned N = static_cast<unsigned>(line.number(0));
            Aurn::Ambisonic<float>::AmbisonicMaxReOptimizedGains(N, w);
            // The max-rE order-1 weight must equal the tabulated largest Legendre root exactly,
            // and order 0 stays 1.
            EXPECT_EQ(w[1], static_cast<float>(line.number(1))) << N;
            EXPECT_EQ(w[0], 1.0f);
        }
    }
    velomdsp::Vector<float> w;
    Aurn::Ambisonic<float>::AmbisonicMaxReOptimizedGains2D(1, w);
    EXPECT_EQ(w.size(), 3u);
    // For 2-D order 1 the max-rE weight is cos(pi/4), and both order-1 channels take it.
    EXPECT_FLOAT_EQ(w[1], std::cos(static_cast<float>(Pi / 4)));
    EXPECT_FLOAT_EQ(w[2], w[1]);
    Aurn::Ambisonic<float>::AmbisonicInPhaseOptimizedGains(1, w);
    // The 3-D in-phase weight for order 1 is 1/3 and the 2-D one is 1/2.
    EXPECT_FLOAT_EQ(w[3], 1.0f / 3.0f);
    Aurn::Ambisonic<float>::AmbisonicInPhaseOptimizedGains2D(1, w);
    EXPECT_FLOAT_EQ(w[1], 0.5f);
    // Above the table: the approximation of the largest root, below 1 and increasing.
    EXPECT_GT(Aurn::Ambisonic<float>::LargestLegendreRoot(16), 0.98940092f);
    EXPECT_LT(Aurn::Ambisonic<float>::LargestLegendreRoot(16), 1.0f);
}

// Encode, then decode ------------------------------------------------------------------------------

/// The energy vector of the decoder's output for the encoded gains, fed as steady signals (DC,
/// or a sinusoid of the frequency whose RMS is taken).
CartesianVector EnergyVector(Aurn::Decoder& decoder, const CartesianArray& layout, const std::vector<float>& gains,
                             double frequency, unsigned long n = 256)
{
    // Configure uses the frame count as the block size, and Clear drops filter state left by
    // earlier calls. Each call therefore measures one steady input from silence.
    decoder.Configure(48000.0f, static_cast<unsigned>(n), true);
    decoder.Clear();
    Channels in(decoder.GetNumInputs(), n), out(decoder.GetNumOutputs(), n);
    // Each ambisonic channel carries its encoded gain, either as a constant or modulated by a sine
    // at the given frequency.
    for (unsigned k = 0; k < decoder.GetNumInputs(); ++k)
        for (unsigned long t = 0; t < n; ++t)
            in.data[k][t] = gains[k] * static_cast<float>(frequency == 0.0 ? 1.0 : std::sin(2 * Pi * frequency * t / 48000.0));
    decoder.Process(out.out(), in.in(), n);
    double e = 0.0, x = 0.0, y = 0.0, z = 0.0;
    for (unsigned l = 0; l < decoder.GetNumOutputs(); ++l)
    {
        double s2 = 0.0;
        // For DC, only the last frame's power counts, so start-up transients are ignored. For a
        // sine, the second half of the block is summed, which averages over whole periods only
        // approximately.
        if (frequency == 0.0)
            s2 = static_cast<double>(out.data[l][n - 1]) * out.data[l][n - 1];
        else
            for (unsigned long t = n / 2; t < n; ++t)
                s2 += static_cast<double>(out.data[l][t]) * out.data[l][t];
        // Speaker positions are normalised to unit directions. rE is then the power-weighted mean
        // direction, with length 1 only when a single speaker sounds.
        const CartesianVector& u = layout[l];
        const double r = std::sqrt(static_cast<double>(u.x) * u.x + u.y * u.y + u.z * u.z);
        e += s2;
        x += s2 * u.x / r;
        y += s2 * u.y / r;
        z += s2 * u.z / r;
    }
    // This divides by the total power e, so the decoder must produce some output. The layout also
    // needs at least as many points as there are decoder outputs.
    return CartesianVector(static_cast<float>(x / e), static_cast<float>(y / e), static_cast<float>(z / e));
}

double Angle(const CartesianVector& a, const CartesianVector& b)
{
    const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    // atan2 of the cross product's length over the dot product gives the angle accurately even for
    // the very small errors asserted below, where acos would lose precision.
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz);
}

double Norm(const CartesianVector& a)
{
    const double x = a.x, y = a.y, z = a.z;
    return std::sqrt(x * x + y * y + z * z);
}

/// |rE| of an ideal decoding with per-order weights g (integrated in closed form).
double ExpectedRe(const std::vector<double>& g, unsigned dim)
{
    double num = 0.0, den = 0.0;
    // g holds one weight per order, 0 to N.
    const unsigned N = static_cast<unsigned>(g.size()) - 1;
    if (dim == 2)
    {
        // Circular: Fourier coefficients c_m = g_|m|, m = -N..N.
        for (int m = -static_cast<int>(N); m <= static_cast<int>(N); ++m)
        {
            // In 2-D, |rE| is the sum of c_m c_(m+1) over the sum of c_m^2. With all weights 1 at
            // N = 1, that is 2/3, which is 2N/(2N+1).
            den += g[std::abs(m)] * g[std::abs(m)];
            if (m < static_cast<int>(N))
                num += g[std::abs(m)] * g[std::abs(m + 1)];
        }
        return num / den;
    }
    for (unsigned m = 0; m <= N; ++m)
    {
        // In 3-D, order m counts 2m+1 times in the power and pairs with order m+1 by 2(m+1). With
        // all weights 1 at N = 1 this gives 2/4, which is N/(N+1).
        den += (2.0 * m + 1.0) * g[m] * g[m];
        if (m < N)
            num += 2.0 * (m + 1.0) * g[m] * g[m + 1];
    }
    return num / den;
}

std::vector<double> PerOrder(const velomdsp::Vector<float>& w, unsigned dim)
{
    std::vector<double> g;
    if (dim == 2)
        for (unsigned c = 0; c < w.size(); c += (c == 0 ? 1 : 2))
            g.push_back(w[c]);
    else
        for (unsigned m = 0; m * m < w.size(); ++m)
            g.push_back(w[m * m]);
    return g;
}

// Evenly spaced horizontal speakers, with the first at the front, for example 90-degree steps for
// n = 4.
CartesianArray Ring(unsigned n)
{
    std::vector<double> az;
    for (unsigned i = 0; i < n; ++i)
        az.push_back(360.0 * i / n);
    return aurntest::Layout(az);
}

CartesianArray Polyhedron(const std::string& name)
{
    for (const ReferenceLine& line : AmbisonicsReference())
        if (line.kind == "dec" && line.words[0] == name)
            return PointsOf(line, 5, static_cast<unsigned>(line.number(4)));
    return CartesianArray();
}

TEST(AmbisonicsRoundTrip, EnergyVectorPointsAtTheSourceWithTheWeightsMagnitude)
{
    struct Case
    {
        unsigned dim;
        unsigned order;
        CartesianArray layout;
    };
    std::vector<Case> cases;
    for (unsigned N = 1; N <= 7; ++N)
    {
        // Each 2-D order is decoded on a minimal ring of 2N+2 speakers and on a denser ring with
        // four more.
        cases.push_back({2, N, Ring(2 * N + 2)});
        cases.push_back({2, N, Ring(2 * N + 6)});
    }
    cases.push_back({3, 1, Polyhedron("octahedron")});
    cases.push_back({3, 1, Polyhedron("icosahedron")});
    cases.push_back({3, 2, Polyhedron("icosahedron")});
    cases.push_back({3, 1, Polyhedron("dodecahedron")});
    cases.push_back({3, 2, Polyhedron("dodecahedron")});
    // A fixed seed keeps the random 3-D source directions the same on every run. The vectors are
    // not normalised, which does not affect Angle.
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (const Case& c : cases)
    {
        const unsigned K = SphericalHarmonic::OrderToNumberOfComponents(c.order, c.dim);
        const unsigned L = static_cast<unsigned>(c.layout.size());
        std::unique_ptr<Aurn::Decoder> made(Aurn::Decoder::Create(K, L, c.dim == 2 ? Aurn::Decoder::HOA2D
                                                                                    : Aurn::Decoder::HOA3D,
                                                                  Aurn::Decoder::DefaultSubType));
        auto* decoder = dynamic_cast<Aurn::HOADecoder*>(made.get());
        ASSERT_NE(decoder, nullptr);
        // The pseudo-inverse method is chosen so that the measured |rE| can match the closed form
        // of the weights alone.
        decoder->SetDecoderMethod(HOADecodingMatrix::PseudoInverse);
        decoder->SetLoudspeakerPositions(c.layout);
        std::unique_ptr<Aurn::HOAPanning> encoder;
        if (c.dim == 2)
            encoder = std::make_unique<Aurn::HOA2DPanning>(1, K);
        else
            encoder = std::make_unique<Aurn::HOA3DPanning>(1, K);
        const std::vector<double> ones(c.order + 1, 1.0);
        struct Weighting
        {
            HOADecodingMatrix::HOADecoderType type;
            double expected;
        };
        // The expected |rE| of each weighting comes from the decoder's own per-channel weights
        // reduced to one weight per order.
        const Weighting weightings[] = {
            {HOADecodingMatrix::Basic, ExpectedRe(ones, c.dim)},
            {HOADecodingMatrix::InPhase, ExpectedRe(PerOrder(decoder->GetInPhaseWeights(), c.dim), c.dim)},
            {HOADecodingMatrix::MaxRe, ExpectedRe(PerOrder(decoder->GetMaxReWeights(), c.dim), c.dim)},
        };
        // The weights give the textbook values.
        if (c.dim == 3)
        {
            EXPECT_NEAR(weightings[1].expected, static_cast<double>(c.order) / (c.order + 1), 1e-5);
        }
        EXPECT_NEAR(weightings[0].expected,
                    c.dim == 2 ? 2.0 * c.order / (2.0 * c.order + 1) : static_cast<double>(c.order) / (c.order + 1),
                    1e-9);
        if (c.dim == 2)
            EXPECT_NEAR(weightings[2].expected, std::cos(Pi / (2 * c.order + 2)), 1e-5);
        else
            EXPECT_NEAR(weightings[2].expected, decoder->GetMaxReWeights()[1], 1e-5);
        const unsigned sources = c.dim == 2 ? 72 : 100;
        for (const Weighting& w : weightings)
        {
            decoder->SetDecoderType(w.type);
            // Basic is checked at every source, while the weighted types use every seventh to save
            // time.
            for (unsigned s = 0; s < sources; s += (w.type == HOADecodingMatrix::Basic ? 1 : 7))
            {
                CartesianVector p = c.dim == 2 ? aurntest::Direction(s * 5.0 + 1.0)
                                               : CartesianVector(normal(random), normal(random), normal(random));
                std::vector<float> g(K, 0.0f);
                encoder->convert(p, g.data(), 0);
                const CartesianVector rE = EnergyVector(*decoder, c.layout, g, 0.0);
                SCOPED_TRACE(testing::Message() << c.dim << "-D order " << c.order << " on " << L << " type "
                                                << w.type << " source " << s);
                // The energy vector must point at the source, and its length must equal the
                // weighting's closed-form value.
                ASSERT_LT(Angle(rE, p), 1e-4) << rE.x << " " << rE.y << " " << rE.z << " / " << p.x << " " << p.y << " " << p.z;
                ASSERT_NEAR(Norm(rE), w.expected, 1e-4);
            }
        }
    }
}

TEST(AmbisonicsRoundTrip, DualBandTypesUseTheirLowWeightsAtDcAndHighWeightsAt10kHz)
{
    // Order 3 in 2-D has 7 channels, decoded on a ring of 12 speakers.
    const unsigned N = 3, K = 7, L = 12;
    Aurn::HOA2DDecoder decoder(K, L);
    const CartesianArray layout = Ring(L);
    decoder.SetDecoderMethod(HOADecodingMatrix::PseudoInverse);
    decoder.SetLoudspeakerPositions(layout);
    Aurn::HOA2DPanning encoder(1, K);
    std::vector<float> g(K);
    const CartesianVector p = aurntest::Direction(40.0);
    encoder.convert(p, g.data(), 0);
    const double basic = ExpectedRe(std::vector<double>(N + 1, 1.0), 2);
    const double inPhase = ExpectedRe(PerOrder(decoder.GetInPhaseWeights(), 2), 2);
    const double maxRe = ExpectedRe(PerOrder(decoder.GetMaxReWeights(), 2), 2);
    struct Case
    {
        HOADecodingMatrix::HOADecoderType type;
        double low, high;
    };
    // In each dual-band type the first weighting applies at low frequency and the second above the
    // crossover. The expected lengths are taken from the pure types.
    const Case cases[] = {{HOADecodingMatrix::BasicMaxRe, basic, maxRe},
                          {HOADecodingMatrix::MaxReInPhase, maxRe, inPhase},
                          {HOADecodingMatrix::InPhaseMaxRe, inPhase, maxRe}};
    for (const Case& c : cases)
    {
        decoder.SetDecoderType(c.type);
        // 4096 frames let the shelving filters settle. The looser limits at 10 kHz allow for the
        // band split not being perfectly flat there.
        const CartesianVector low = EnergyVector(decoder, layout, g, 0.0, 4096);
        const CartesianVector high = EnergyVector(decoder, layout, g, 10000.0, 4096);
        EXPECT_LT(Angle(low, p), 1e-3) << c.type;
        EXPECT_LT(Angle(high, p), 1e-2) << c.type;
        EXPECT_NEAR(Norm(low), c.low, 1e-2) << c.type;
        EXPECT_NEAR(Norm(high), c.high, 1e-2) << c.type;
    }
}

TEST(AmbisonicsRoundTrip, BFormatIntoTheFirstOrderDecoder)
{
    for (unsigned channels : {3u, 4u})
        for (unsigned L : {4u, 6u, 8u})
        {
            Aurn::AmbisonicPanning encoder(1, channels);
            std::unique_ptr<Aurn::Decoder> d(Aurn::Decoder::Create(channels, L, Aurn::Decoder::BFormat,
                                                                   Aurn::Decoder::DefaultSubType));
            ASSERT_NE(dynamic_cast<Aurn::AmbisonicDecoder*>(d.get()), nullptr);
            const CartesianArray layout = Ring(L);
            d->SetLoudspeakerPositions(layout);
            // Azimuths from -175 to 155 degrees in 25-degree steps, on 3- and 4-channel B-format
            // with rings of 4, 6 and 8 speakers.
            for (double az = -175.0; az < 180.0; az += 25.0)
            {
                const CartesianVector p = aurntest::Direction(az);
                std::vector<float> g(channels);
                encoder.convert(p, g.data(), 0);
                const CartesianVector rE = EnergyVector(*d, layout, g, 0.0);
                EXPECT_LT(Angle(rE, p), 1e-3) << channels << " channels, " << L << " speakers, azimuth " << az;
            }
        }
    Aurn::AmbisonicDecoder front(3, 1);
    front.SetLoudspeakerPositions(aurntest::Layout({0}));
    EXPECT_EQ(front.GetGainMatrix().GetGain(0, 0), 0.823242f);
    // A single front speaker takes nothing from X and all of Y, in the channel order W, X, Y.
    EXPECT_NEAR(front.GetGainMatrix().GetGain(1, 0), 0.0f, 1e-7f);
    EXPECT_NEAR(front.GetGainMatrix().GetGain(2, 0), 1.0f, 1e-7f);
    // An empty layout makes the first-order decoder throw, while the HOA matrix above ignores it.
    EXPECT_THROW(front.SetLoudspeakerPositions(CartesianArray()), velomdsp::Exception);
    velomdsp::StringArray lines;
    front.PrintInfos(lines);
    EXPECT_EQ(Lines(lines), std::vector<std::string>{"WXY b-format 2D decoder"});
    EXPECT_STREQ(front.GetInputDescription(2).C_Str(), "Y");
    EXPECT_STREQ(front.GetInputDescription(3).C_Str(), "");
}

// Decoders ---------------------------------------------------------------------------------------

TEST(HOADecoder, GainsLayoutsTypesAndInfos)
{
    Aurn::HOA3DDecoder d(4, 8);
    const CartesianArray eight = Ring(8);
    d.SetLoudspeakerPositions(eight);
    const auto& m = d.GetDecodingMatrix().decodingMatrix;
    // The gain matrix holds the decoding matrix cast to float, with ambisonic channels as rows and
    // speakers as columns.
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned l = 0; l < 8; ++l)
            ASSERT_EQ(d.GetGainMatrix().GetGain(k, l), static_cast<float>(m(k, l)));
    // A short layout is refused and changes nothing; a longer one uses its first points.
    EXPECT_THROW(d.SetLoudspeakerPositions(Ring(6)), velomdsp::Exception);
    EXPECT_EQ(d.GetGainMatrix().GetGain(1, 2), static_cast<float>(m(1, 2)));
    CartesianArray longer = Ring(8);
    longer.push_back(CartesianVector(0, 0, 1));
    d.SetLoudspeakerPositions(longer);
    // Points beyond the output count are dropped and only the first eight are kept.
    EXPECT_EQ(d.GetDecodingMatrix().GetLoudspeakerPositions().size(), 8u);

    // Type maxre scales the order-1 channels by 0.57735026 before the matrix, inphase by 1/3,
    // and each weighting takes its level factor relative to the matrix (which holds basic's):
    // with SN3D channels (c = 1, sqrt(3) x 3) the energy-preserving gain of weights w is
    // sqrt(sum w^2 / c^2 / sum w^2): basic sqrt(1/2), max-rE sqrt(2/3), in-phase sqrt(5/6), so
    // max-rE takes sqrt(4/3) and in-phase sqrt(5/3).
    d.SetDecoderMethod(HOADecodingMatrix::EnergyPreserving); // same method: gains refreshed
    EXPECT_NEAR(d.GetWeightingLevel(HOADecodingMatrix::MaxRe), std::sqrt(4.0 / 3.0), 1e-6);
    EXPECT_NEAR(d.GetWeightingLevel(HOADecodingMatrix::InPhase), std::sqrt(5.0 / 3.0), 1e-6);
    Channels in(4, 16), out(8, 16), ref(8, 16);
    d.Configure(48000.0f, 16, true);
    // Constant inputs 0.25, 0.5, 0.75 and 1.0 make each output a fixed sum that can be worked out
    // from the matrix.
    for (unsigned k = 0; k < 4; ++k)
        std::fill(in.data[k].begin(), in.data[k].end(), 0.25f * (k + 1));
    d.SetDecoderType(HOADecodingMatrix::MaxRe);
    d.Process(out.out(), in.in(), 16);
    for (unsigned l = 0; l < 8; ++l)
    {
        double expected = 0.0;
        for (unsigned k = 0; k < 4; ++k)
            expected += m(k, l) * 0.25 * (k + 1) * (k == 0 ? 1.0 : 0.57735026) * std::sqrt(4.0 / 3.0);
        EXPECT_NEAR(out.data[l][5], expected, 1e-5);
    }
    d.SetDecoderType(HOADecodingMatrix::InPhase);
    d.Process(out.out(), in.in(), 16);
    double expected = 0.0;
    for (unsigned k = 0; k < 4; ++k)
        expected += m(k, 3) * 0.25 * (k + 1) * (k == 0 ? 1.0 : 1.0 / 3.0) * std::sqrt(5.0 / 3.0);
    EXPECT_NEAR(out.data[3][5], expected, 1e-5);

    // The summary text.
    Aurn::HOA2DDecoder square(3, 4);
    square.SetDecoderMethod(HOADecodingMatrix::PseudoInverse);
    square.SetDecoderType(HOADecodingMatrix::MaxReInPhase);
    square.SetLoudspeakerPositions(Ring(4));
    velomdsp::StringArray lines;
    square.PrintInfos(lines);
    EXPECT_EQ(Lines(lines),
              (std::vector<std::string>{"order : 1", "subtype : HOA2D", "decoding method : pseudoinverse",
                                        "decoding type : maxreinphase", "decoding norm : SN2D",
                                        "mode matching conditionning : 3.0103 dB (3 significant singular values "
                                        "out of 3)"}));
    EXPECT_STREQ(square.GetInputDescription(1).C_Str(), "Y(1,-1)");
    EXPECT_STREQ(d.GetInputDescription(3).C_Str(), "Y(1,1)");
    EXPECT_STREQ(d.GetInputDescription(4).C_Str(), "");
    // The value read back is the one set, unchanged.
    square.SetDecoderCrossover(400.0f);
    EXPECT_EQ(square.GetCrossover(), 400.0f);
}

TEST(HOADecoder, FactoryRows)
{
    struct Case
    {
        unsigned in, out;
        Aurn::Decoder::Type type;
        const char* firstLine; // empty: a pass-through decoder
    };
    // Zero B-format inputs, or 2-D order 2 (five channels) on only three speakers, are expected to
    // give a pass-through decoder.
    const Case cases[] = {
        {4, 8, Aurn::Decoder::BFormat, "WXYZ b-format 3D decoder"},
        {3, 5, Aurn::Decoder::BFormat, "WXY b-format 2D decoder"},
        {0, 3, Aurn::Decoder::BFormat, ""},
        {5, 8, Aurn::Decoder::HOA2D, "order : 2"},
        {16, 8, Aurn::Decoder::HOA3D, "order : 3"},
        {9, 8, Aurn::Decoder::VirtualHOA3D, ""},
        {5, 3, Aurn::Decoder::HOA2D, ""},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Aurn::Decoder> d(Aurn::Decoder::Create(c.in, c.out, c.type, Aurn::Decoder::DefaultSubType));
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
        const auto& decoder = *d;
        // The virtual decoder is checked by type only, before PrintInfos is called.
        if (c.type == Aurn::Decoder::VirtualHOA3D)
        {
            EXPECT_EQ(typeid(decoder), typeid(Aurn::VirtualAmbisonicDecoding));
            continue;
        }
        velomdsp::StringArray lines;
        d->PrintInfos(lines);
        if (*c.firstLine == 0)
        {
            EXPECT_EQ(typeid(decoder), typeid(Aurn::NullDecoder)) << c.in << " x " << c.out;
            continue;
        }
        ASSERT_GE(lines.Size(), 1u);
        EXPECT_STREQ(lines[0].C_Str(), c.firstLine);
    }
}

TEST(VirtualAmbisonicDecoding, SoundsOnTheDefaultRingAndPointsAtTheSource)
{
    const CartesianArray ring = Ring(8);
    // Indexed by order 1 to 3; slot 0 stays unused.
    double worst[4] = {};
    for (unsigned N = 1; N <= 3; ++N)
    {
        const unsigned K = (N + 1) * (N + 1);
        std::unique_ptr<Aurn::Decoder> made(Aurn::Decoder::Create(K, 8, Aurn::Decoder::VirtualHOA3D,
                                                                  Aurn::Decoder::DefaultSubType));
        auto* d = dynamic_cast<Aurn::VirtualAmbisonicDecoding*>(made.get());
        ASSERT_NE(d, nullptr);
        // Silent before a layout.
        d->Configure(48000.0f, 64, true);
        Channels in(K, 64), out(8, 64);
        in.Fill(1.0f);
        // The output is pre-filled with 3, so the zero read back proves that Process wrote silence
        // and did not leave the buffer untouched.
        out.Fill(3.0f);
        d->Process(out.out(), in.in(), 64);
        EXPECT_EQ(out.data[0][0], 0.0f);
        d->SetLoudspeakerPositions(ring);
        // A ring of 8 speakers gives 16 virtual speakers.
        EXPECT_EQ(d->GetNumVirtualSpeakers(), 16u);
        Aurn::HOA3DPanning encoder(1, K);
        for (double az = -170.0; az < 180.0; az += 20.0)
        {
            const CartesianVector p = aurntest::Direction(az);
            std::vector<float> g(K);
            encoder.convert(p, g.data(), 0);
            const CartesianVector rE = EnergyVector(*d, ring, g, 0.0);
            EXPECT_GT(Norm(rE), 0.3) << "order " << N;
            // The grid for 8 speakers (order 1) has four azimuths only: first order points
            // right, higher orders alias on it (their sin 2 phi channel has no support there).
            EXPECT_LT(Angle(rE, p), (N == 1 ? 5.0 : 40.0) * Pi / 180.0) << "order " << N << " azimuth " << az;
            worst[N] = std::max(worst[N], Angle(rE, p) * 180.0 / Pi);
        }
        // The same layout again rebuilds nothing.
        const unsigned builds = d->GetNumBuilds();
        d->SetLoudspeakerPositions(ring);
        EXPECT_EQ(d->GetNumBuilds(), builds);
        // Five points are fewer than the eight outputs, so the call throws.
        EXPECT_THROW(d->SetLoudspeakerPositions(Ring(5)), velomdsp::Exception);
        velomdsp::StringArray lines;
        d->PrintInfos(lines);
        ASSERT_EQ(lines.Size(), 6u);
        EXPECT_STREQ(lines[2].C_Str(), "decoding method : pseudoinverse");
    }
    std::cout << "largest rE error (degrees) by order: " << worst[1] << " " << worst[2] << " " << worst[3] << "\n";
}

TEST(VirtualAmbisonicDecoding, GridSizes)
{
    struct Case
    {
        unsigned speakers;
        float z;
        unsigned virtuals;
    };
    // 1 to 3 speakers give 4 virtual speakers, 8 give 16, 24 give 64; a layout wholly above
    // 0.3 m counts twice.
    const Case cases[] = {{3, 0.0f, 4},  {4, 0.0f, 16},  {8, 0.0f, 16},
                          {24, 0.0f, 64}, {8, 0.5f, 64}, {3, 0.5f, 16}};
    for (const Case& c : cases)
    {
        CartesianArray layout = Ring(c.speakers);
        for (auto& p : layout)
            p.z = c.z;
        const unsigned g = Aurn::VirtualAmbisonicDecoding::GridOrder(layout);
        // A grid order g gives (2g+2)^2 virtual speakers: 3 speakers give g = 0 and 4, g = 1 gives
        // 16 and g = 3 gives 64.
        EXPECT_EQ((2 * g + 2) * (2 * g + 2), c.virtuals) << c.speakers << " at " << c.z;
    }
    // One speaker below 0.3 m: no doubling.
    CartesianArray mixed = Ring(8);
    for (unsigned i = 1; i < 8; ++i)
        mixed[i].z = 0.5f;
    // A single speaker at z = 0 is enough to lose the raised-layout case, so g stays 1.
    EXPECT_EQ(Aurn::VirtualAmbisonicDecoding::GridOrder(mixed), 1u);
    // The grid a decoder builds.
    Aurn::VirtualAmbisonicDecoding d(4, 24);
    d.SetLoudspeakerPositions(Ring(24));
    EXPECT_EQ(d.GetNumVirtualSpeakers(), 64u);
}

// Shelving ----------------------------------------------------------------------------------------

TEST(AmbisonicShelving, BandsSumToTheAllpassWithMinus90DegreesAtTheCrossover)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f})
        for (float fc : {50.0f, 700.0f, 5000.0f, fs / 4.0f, 15000.0f, 20000.0f})
        {
            SCOPED_TRACE(testing::Message() << fs << " Hz, crossover " << fc);
            Aurn::AmbisonicShelving s;
            s.SetSamplerate(fs);
            s.SetCrossover(fc);
            const unsigned long n = static_cast<unsigned long>(fs); // one second
            std::vector<float> x(n), low(n), high(n);
            const double w = 2 * Pi * fc / fs;
            for (unsigned long i = 0; i < n; ++i)
                x[i] = static_cast<float>(std::sin(w * i));
            s.Process(x.data(), low.data(), high.data(), n);
            // low + high is the allpass (k + z^-1) / (1 + k z^-1), sample for sample.
            const double k = s.GetK();
            // This runs the first-order allpass y = k x + s, s = x - k y, which is (k + z^-1)/(1 +
            // k z^-1), alongside the filter and compares every sample.
            double state = 0.0;
            for (unsigned long i = 0; i < n; ++i)
            {
                const double y = k * x[i] + state;
                state = x[i] - k * y;
                ASSERT_NEAR(low[i] + high[i], y, 1e-4) << i;
            }
            // Steady state: sin(w t - 90 degrees).
            for (unsigned long i = n - 100; i < n; ++i)
                ASSERT_NEAR(low[i] + high[i], -std::cos(w * i), 2e-3) << i;
        }
    // DC goes wholly to the low band; Clear leaves exact silence.
    Aurn::MultiAmbisonicShelving bank(2);
    bank.SetSamplerate(48000.0f);
    std::vector<float> one(48000, 1.0f), l0(48000), h0(48000), l1(48000), h1(48000);
    const float* in[] = {one.data(), one.data()};
    float* lows[] = {l0.data(), l1.data()};
    float* highs[] = {h0.data(), h1.data()};
    bank.Process(in, lows, highs, 48000);
    // After one second of DC, channel 0's low band carries it all and channel 1's high band has
    // decayed to nothing.
    EXPECT_NEAR(l0.back(), 1.0f, 1e-5f);
    EXPECT_NEAR(h1.back(), 0.0f, 1e-5f);
    bank.Clear();
    std::fill(one.begin(), one.end(), 0.0f);
    // After Clear, silent input must give exact zeros, with no leftover filter state.
    bank.Process(in, lows, highs, 64);
    EXPECT_EQ(l0[10], 0.0f);
    EXPECT_EQ(h0[63], 0.0f);
    // The crossover is 700 Hz when none has been set.
    EXPECT_EQ(bank.GetCrossover(), 700.0f);
}

// Real time -----------------------------------------------------------------------------------------

TEST(AmbisonicsRealtime, NoAllocationInProcess)
{
    // Counting allocations needs AddressSanitizer; without it the test is skipped.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation counting needs AddressSanitizer";
    const unsigned maxBlock = 64;
    std::vector<std::unique_ptr<velomdsp::SignalProcessing>> blocks;
    {
        auto enc = std::unique_ptr<Aurn::Pan>(Aurn::Pan::Create(3, 16, "hoa3d", "direct"));
        blocks.push_back(std::move(enc));
        blocks.push_back(std::unique_ptr<Aurn::Pan>(Aurn::Pan::Create(3, 4, "bformat", "direct")));
        auto hoa = std::make_unique<Aurn::HOA3DDecoder>(16, 8);
        hoa->SetLoudspeakerPositions(Ring(8));
        hoa->SetDecoderType(HOADecodingMatrix::InPhaseMaxRe);
        blocks.push_back(std::move(hoa));
        auto bf = std::make_unique<Aurn::AmbisonicDecoder>(4, 8);
        bf->SetLoudspeakerPositions(Ring(8));
        blocks.push_back(std::move(bf));
        auto v = std::make_unique<Aurn::VirtualAmbisonicDecoding>(9, 8);
        v->Configure(48000.0f, maxBlock, true);
        v->SetLoudspeakerPositions(Ring(8));
        blocks.push_back(std::move(v));
    }
    for (auto& b : blocks)
    {
        b->Configure(48000.0f, maxBlock, true);
        if (auto* pan = dynamic_cast<Aurn::Pan*>(b.get()))
            for (unsigned i = 0; i < pan->GetNumInputs(); ++i)
                pan->SetSourcePosition(i, CartesianVector(1.0f, 2.0f, 0.5f * i), false, true);
        // The buffers hold two configured blocks, so the 100- and 128-frame calls pass more frames
        // than the 64 given to Configure. The counter checks that these longer calls do not
        // allocate either.
        Channels in(b->GetNumInputs(), 2 * maxBlock), out(b->GetNumOutputs(), 2 * maxBlock);
        in.Noise(4);
        for (unsigned long n : {1ul, 17ul, 64ul, 100ul, 128ul})
        {
            velomdsp::testing::AllocationCounter counter;
            b->Process(out.out(), in.in(), n);
            // Any allocation inside Process fails the check, which names the block's type and the
            // call length.
            EXPECT_EQ(counter.Count(), 0) << typeid(*b).name() << " block of " << n;
        }
    }
}

} // namespace

} // namespace ambisonics_test
