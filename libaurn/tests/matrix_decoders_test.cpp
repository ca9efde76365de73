// The fixed matrix converters: M/S, the Lt/Rt encoders, passive decoders and remixes, and the UHJ
// encoder and decoder. Phase and level are measured on sines against the figures that
// tools/make_matrix_decoder_cases.py computes from the all-pass table (scipy freqz) and from the
// published UHJ equations with an ideal 90-degree shift.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "BlockHarness.h"
#include "decoder/AurnBformat2UHJDecoder.h"
#include "decoder/AurnDecoder.h"
#include "decoder/AurnLCRS2LRSDecoder.h"
#include "decoder/AurnLCRS2LtRtDecoder.h"
#include "decoder/AurnLRS2LCRSDecoder.h"
#include "decoder/AurnLRS2LtRtDecoder.h"
#include "decoder/AurnLtRt2LCRSDecoder.h"
#include "decoder/AurnLtRt2LRSDecoder.h"
#include "decoder/AurnMSDecoder.h"
#include "decoder/AurnUHJ2BformatDecoder.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspHilbertTransform.h"
#include "dsp/VelomDspLowPassFilter.h"

namespace matrix_decoders_test
{

namespace
{

// One row of the generated table: a frequency, the expected magnitude of the left path and of the
// surround path (band-limiting removed), and the expected phase difference between them in
// degrees.
struct LtRtPhaseCase
{
    double frequency;
    double leftMagnitude;
    double surroundMagnitude;
    double phaseDifference;
};

#include "data/matrix_decoder_cases.inc"

using Aurn::Decoder;
using Signals = std::vector<std::vector<float>>;
using Complex = std::complex<double>;

constexpr double Pi = 3.14159265358979323846;

// Builds a decoder through the factory with the default subtype. It sets the rate and the largest
// block size before returning, because every test processes right after calling this.
std::unique_ptr<Decoder> make(Decoder::Type type, unsigned in, unsigned out, float rate, unsigned maxBlock = 512)
{
    std::unique_ptr<Decoder> d(Decoder::Create(in, out, type, Decoder::DefaultSubType));
    d->SetSamplerate(rate);
    d->SetMaxBlockSize(maxBlock);
    return d;
}

/// Runs the signals through the decoder in blocks of the given length.
Signals run(Decoder& d, const Signals& in, unsigned long block)
{
    // The length is taken from input 0, so all inputs must be at least that long. Outputs start at
    // zero, so channels a decoder leaves unwritten read as silence.
    const unsigned long n = in[0].size();
    Signals out(d.GetNumOutputs(), std::vector<float>(n, 0.0f));
    std::vector<const float*> ip(in.size());
    std::vector<float*> op(out.size());
    for (unsigned long t = 0; t < n; t += block)
    {
        // The last block may be shorter: 1500 frames in blocks of 500 give three full blocks, and
        // 2048 in blocks of 256 give eight.
        const unsigned long m = std::min(block, n - t);
        for (unsigned c = 0; c < in.size(); ++c)
            ip[c] = in[c].data() + t;
        for (unsigned c = 0; c < out.size(); ++c)
            op[c] = out[c].data() + t;
        d.Process(op.data(), ip.data(), m);
    }
    return out;
}

/// Output 0 of a fresh phase shifter at the rate: the common phase of every UHJ term.
std::vector<float> referencePhase(const std::vector<float>& x, float rate)
{
    // A fresh transformer on every call, so its history starts at zero just as in a newly built
    // decoder. The second output is computed but discarded.
    velomdsp::HilbertTransform h;
    h.SetSamplerate(rate);
    std::vector<float> y0(x.size()), y1(x.size());
    const float* in[1] = {x.data()};
    float* out[2] = {y0.data(), y1.data()};
    h.Process(out, in, x.size());
    return y0;
}

/// A sum of cosines of amplitude 0.1.
std::vector<float> multiSine(const std::vector<double>& freqs, double rate, unsigned long n)
{
    std::vector<float> x(n, 0.0f);
    for (unsigned long t = 0; t < n; ++t)
    {
        double v = 0.0;
        for (double f : freqs)
            v += 0.1 * std::cos(2.0 * Pi * f * t / rate);
        x[t] = static_cast<float>(v);
    }
    return x;
}

/// The complex amplitude at f over [start, start + length) (f a whole number of cycles there),
/// phases taken from sample 0.
Complex phasor(const std::vector<float>& x, unsigned long start, unsigned long length, double f, double rate)
{
    // Correlates with exp(-j 2 pi f t / rate) over the window and scales by 2 / length, which
    // gives A exp(j phi) for a cosine of amplitude A and phase phi. Other tones cancel only when
    // each completes whole cycles in the window. Because t is the absolute sample index, starting
    // the window later does not rotate the phase.
    Complex sum = 0.0;
    for (unsigned long t = start; t < start + length; ++t)
        sum += static_cast<double>(x[t]) * std::exp(Complex(0.0, -2.0 * Pi * f * t / rate));
    return sum * (2.0 / length);
}

double dB(double v)
{
    // Amplitude ratio in decibels: 0.5 gives about -6.02 and 1 gives 0.
    return 20.0 * std::log10(v);
}

// Factory and descriptions ------------------------------------------------------------------------

TEST(MatrixConverters, FactoryBuildsEachClassForItsCountsOnly)
{
    // One factory case: the type and counts, the class expected from the factory, and the expected
    // space-joined input and output descriptions.
    struct Case
    {
        Decoder::Type type;
        unsigned in;
        unsigned out;
        const std::type_info& cls;
        const char* inputs;
        const char* outputs;
    };
    const Case cases[] = {
        {Decoder::MS, 2, 2, typeid(Aurn::MSDecoder), "mid side", "left right"},
        {Decoder::Surround, 3, 2, typeid(Aurn::LRS2LtRtDecoder), "L R S", "Lt Rt"},
        {Decoder::Surround, 4, 2, typeid(Aurn::LCRS2LtRtDecoder), "L C R S", "Lt Rt"},
        {Decoder::Surround, 2, 3, typeid(Aurn::LtRt2LRSDecoder), "Lt Rt", "L R S"},
        {Decoder::Surround, 2, 4, typeid(Aurn::LtRt2LCRSDecoder), "Lt Rt", "L C R S"},
        {Decoder::Surround, 4, 3, typeid(Aurn::LCRS2LRSDecoder), "L C R S", "L R S"},
        {Decoder::Surround, 3, 4, typeid(Aurn::LRS2LCRSDecoder), "L R S", "L C R S"},
        {Decoder::BFormat2UHJ, 3, 2, typeid(Aurn::Bformat2UHJDecoder), "W X Y", "L R"},
        {Decoder::BFormat2UHJ, 4, 2, typeid(Aurn::Bformat2UHJDecoder), "W X Y Z", "L R"},
        {Decoder::BFormat2UHJ, 3, 3, typeid(Aurn::Bformat2UHJDecoder), "W X Y", "L R T"},
        {Decoder::BFormat2UHJ, 4, 3, typeid(Aurn::Bformat2UHJDecoder), "W X Y Z", "L R T"},
        {Decoder::BFormat2UHJ, 4, 4, typeid(Aurn::Bformat2UHJDecoder), "W X Y Z", "L R T Q"},
        {Decoder::UHJ2BFormat, 2, 3, typeid(Aurn::UHJ2BformatDecoder), "L R", "W X Y"},
        {Decoder::UHJ2BFormat, 3, 3, typeid(Aurn::UHJ2BformatDecoder), "L R T", "W X Y"},
        {Decoder::UHJ2BFormat, 4, 3, typeid(Aurn::UHJ2BformatDecoder), "L R T Q", "W X Y"},
        {Decoder::UHJ2BFormat, 4, 4, typeid(Aurn::UHJ2BformatDecoder), "L R T Q", "W X Y Z"},
        // Other counts: the pass-through decoder.
        {Decoder::MS, 2, 3, typeid(Aurn::NullDecoder), "input #1 input #2", "speaker #1 speaker #2 speaker #3"},
        {Decoder::Surround, 3, 3, typeid(Aurn::NullDecoder), "input #1 input #2 input #3",
         "speaker #1 speaker #2 speaker #3"},
        {Decoder::BFormat2UHJ, 3, 4, typeid(Aurn::NullDecoder), "input #1 input #2 input #3",
         "speaker #1 speaker #2 speaker #3 speaker #4"},
        {Decoder::UHJ2BFormat, 3, 4, typeid(Aurn::NullDecoder), "input #1 input #2 input #3",
         "speaker #1 speaker #2 speaker #3 speaker #4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << Decoder::GetTypeName(c.type).C_Str() << " " << c.in << " x " << c.out);
        std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, c.type, Decoder::DefaultSubType));
        const Decoder& decoder = *d;
        // typeid applied to a reference to a polymorphic object gives its dynamic type, so this
        // checks which class the factory built.
        EXPECT_EQ(typeid(decoder), c.cls);
        // The count test accepts surround with equal counts and bformat2uhj to any output count,
        // which the factory passes through.
        const bool passedThrough = (c.type == Decoder::Surround && c.in == c.out) || c.type == Decoder::BFormat2UHJ;
        // SupportsConfiguration must accept every count that yields a real converter. It must also
        // accept the pass-through cases named above, and reject the rest.
        EXPECT_EQ(Decoder::SupportsConfiguration(c.type, c.in, c.out),
                  c.cls != typeid(Aurn::NullDecoder) || passedThrough);
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
        std::string inputs, outputs;
        for (unsigned i = 0; i < c.in; ++i)
            inputs += std::string(i ? " " : "") + d->GetInputDescription(static_cast<int>(i)).C_Str();
        for (unsigned i = 0; i < c.out; ++i)
            outputs += std::string(i ? " " : "") + d->GetOutputDescription(static_cast<int>(i)).C_Str();
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
        // An input index outside the range, above or below, gives an empty description. The output
        // one past the last is described as "dumpout".
        EXPECT_STREQ(d->GetInputDescription(static_cast<int>(c.in)).C_Str(), "");
        EXPECT_STREQ(d->GetInputDescription(-1).C_Str(), "");
        EXPECT_STREQ(d->GetOutputDescription(static_cast<int>(c.out)).C_Str(), "dumpout");
    }
}

// Closed forms -----------------------------------------------------------------------------------

TEST(MatrixConverters, ClosedForms)
{
    // k is 1 / sqrt 2 and m is sqrt(2 / 3), the two gains the closed forms are built from.
    const float k = 0.70710677f;
    const float m = 0.81649658f;
    struct Case
    {
        Decoder::Type type;
        unsigned in;
        unsigned out;
        float inputs[4];
        float expected[4];
    };
    // A worked row: M/S with mid 0.5 and side 0.25 gives left (0.5 + 0.25) k and right (0.5 -
    // 0.25) k. For L C R S to L R S with {1, 1, -1, 0.5}, L = 1 + k C, R = -1 + k C, and S passes
    // unchanged.
    const Case cases[] = {
        {Decoder::MS, 2, 2, {1, 0}, {k, k}},
        {Decoder::MS, 2, 2, {0.5f, 0.25f}, {0.75f * k, 0.25f * k}},
        {Decoder::MS, 2, 2, {0, 1}, {k, -k}},
        {Decoder::Surround, 4, 3, {0, 1, 0, 0}, {k, k, 0}},
        {Decoder::Surround, 4, 3, {1, 0, 2, 3}, {1, 2, 3}},
        {Decoder::Surround, 4, 3, {1, 1, -1, 0.5f}, {1 + k, -1 + k, 0.5f}},
        {Decoder::Surround, 3, 4, {1, 1, 0}, {m, 2 * m * k, m, 0}},
        {Decoder::Surround, 3, 4, {1, -1, 0.5f}, {m, 0, -m, 0.5f}},
        // Equal Lt and Rt: no surround; the centre is their mean times 2k^2 = 1.
        {Decoder::Surround, 2, 4, {1, 1}, {k, 1, k, 0}},
        {Decoder::Surround, 2, 4, {0.5f, 0.5f}, {0.5f * k, 0.5f, 0.5f * k, 0}},
        {Decoder::Surround, 2, 3, {1, 1}, {m, m, 0}},
        {Decoder::Surround, 2, 3, {-0.25f, -0.25f}, {-0.25f * m, -0.25f * m, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << Decoder::GetTypeName(c.type).C_Str() << " " << c.in << " x " << c.out
                                        << " in " << c.inputs[0] << " " << c.inputs[1]);
        auto d = make(c.type, c.in, c.out, 48000.0f);
        Signals in(c.in);
        for (unsigned i = 0; i < c.in; ++i)
            in[i].assign(256, c.inputs[i]);
        // Every sample from the first must match the constant, so the paths exercised by these
        // inputs may carry no filter or delay.
        const Signals out = run(*d, in, 256);
        for (unsigned j = 0; j < c.out; ++j)
            for (unsigned long t = 0; t < 256; ++t)
                ASSERT_NEAR(out[j][t], c.expected[j], 2e-6f) << "output " << j << " sample " << t;
    }
}

// Blocks, places and cords -----------------------------------------------------------------------

struct ConverterCase
{
    Decoder::Type type;
    unsigned in;
    unsigned out;
};

// One entry per real converter. Pass-through counts are left out.
const ConverterCase Converters[] = {
    {Decoder::MS, 2, 2},          {Decoder::Surround, 3, 2},    {Decoder::Surround, 4, 2},
    {Decoder::Surround, 2, 3},    {Decoder::Surround, 2, 4},    {Decoder::Surround, 4, 3},
    {Decoder::Surround, 3, 4},    {Decoder::BFormat2UHJ, 3, 2}, {Decoder::BFormat2UHJ, 4, 3},
    {Decoder::BFormat2UHJ, 4, 4}, {Decoder::UHJ2BFormat, 2, 3}, {Decoder::UHJ2BFormat, 3, 3},
    {Decoder::UHJ2BFormat, 4, 4},
};

// Seeded, so every run and every decoder built from it sees the same uniform noise in [-0.5, 0.5).
Signals noise(unsigned channels, unsigned long n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    Signals s(channels, std::vector<float>(n));
    for (auto& c : s)
        for (float& x : c)
            x = uniform(generator);
    return s;
}

TEST(MatrixConverters, LongBlocksInPiecesWithoutAllocationAndInPlace)
{
    const bool counting = velomdsp::testing::AllocationCounter::Available();
    for (const ConverterCase& c : Converters)
    {
        SCOPED_TRACE(testing::Message() << Decoder::GetTypeName(c.type).C_Str() << " " << c.in << " x " << c.out);
        const Signals in = noise(c.in, 1500, 7);
        // Reference: blocks within the largest block size.
        auto reference = make(c.type, c.in, c.out, 48000.0f, 512);
        // The reference keeps every block within its largest block size of 512, so it never needs
        // to split a block.
        const Signals expected = run(*reference, in, 500);

        // Blocks of 500 and 1000 frames with a largest block size of 64: processed in pieces.
        auto chunked = make(c.type, c.in, c.out, 48000.0f, 64);
        Signals out(c.out, std::vector<float>(1500, 0.0f));
        std::vector<const float*> ip(c.in);
        std::vector<float*> op(c.out);
        long allocations = 0;
        // Processes a block of 500 at t = 0, then 1000 at t = 500, ending at 1500. Both exceed the
        // largest block size of 64, so Process must split them internally and still match the
        // reference within 1e-6.
        for (unsigned long t = 0, m = 500; t < 1500; t += m, m = 1000)
        {
            for (unsigned i = 0; i < c.in; ++i)
                ip[i] = in[i].data() + t;
            for (unsigned j = 0; j < c.out; ++j)
                op[j] = out[j].data() + t;
            // The counter covers only the Process call. The pointer setup and vector growth
            // outside it are not counted.
            velomdsp::testing::AllocationCounter counter;
            chunked->Process(op.data(), ip.data(), m);
            allocations += counter.Count();
        }
        if (counting)
        {
            EXPECT_EQ(allocations, 0);
        }
        for (unsigned j = 0; j < c.out; ++j)
            for (unsigned long t = 0; t < 1500; ++t)
                ASSERT_NEAR(out[j][t], expected[j][t], 1e-6f) << "pieces, output " << j << " sample " << t;

        // Output i in the place of input i (as a host may hand them over).
        auto inPlace = make(c.type, c.in, c.out, 48000.0f, 512);
        // Has max(in, out) channels so that output i and input i share a buffer. Channels beyond
        // the inputs start at zero.
        Signals shared(std::max(c.in, c.out), std::vector<float>(1500, 0.0f));
        for (unsigned i = 0; i < c.in; ++i)
            shared[i] = in[i];
        std::vector<float*> sp(shared.size());
        for (unsigned long t = 0; t < 1500; t += 500)
        {
            for (unsigned i = 0; i < shared.size(); ++i)
                sp[i] = shared[i].data() + t;
            // The same pointer array serves as both inputs and outputs, so each converter must
            // read a frame's inputs before it overwrites them.
            inPlace->Process(sp.data(), const_cast<const float**>(sp.data()), 500);
        }
        for (unsigned j = 0; j < c.out; ++j)
            for (unsigned long t = 0; t < 1500; ++t)
                ASSERT_NEAR(shared[j][t], expected[j][t], 1e-6f) << "in place, output " << j << " sample " << t;
    }
}

/// Processes after reporting the cords: counts per inlet, then per outlet.
Signals runWithCords(Decoder& d, const Signals& in, const std::vector<short>& counts)
{
    // The array holds one count per inlet, followed by one per outlet. For 2 inputs and 2 outputs
    // it therefore has 4 entries.
    d.SetInletsAndOutletsStatus(counts.data());
    return run(d, in, 256);
}

bool silent(const Signals& s)
{
    // Exact zero, not a threshold: a disconnected converter must write true silence.
    for (const auto& c : s)
        for (float x : c)
            if (x != 0.0f)
                return false;
    return true;
}

TEST(MatrixConverters, Cords)
{
    const Signals two = noise(2, 256, 3);
    const Signals three = noise(3, 256, 4);
    // M/S: either input without a cord silences both outputs.
    for (unsigned missing = 0; missing < 2; ++missing)
    {
        auto d = make(Decoder::MS, 2, 2, 48000.0f);
        std::vector<short> counts = {1, 1, 1, 1};
        counts[missing] = 0;
        EXPECT_TRUE(silent(runWithCords(*d, two, counts))) << "ms, input " << missing;
    }
    // UHJ encoding: any input without a cord.
    for (unsigned missing = 0; missing < 3; ++missing)
    {
        auto d = make(Decoder::BFormat2UHJ, 3, 2, 48000.0f);
        std::vector<short> counts = {1, 1, 1, 1, 1};
        counts[missing] = 0;
        EXPECT_TRUE(silent(runWithCords(*d, three, counts))) << "bformat2uhj, input " << missing;
    }
    // UHJ decoding: L or R without a cord silences; T without one is still read.
    for (unsigned missing = 0; missing < 2; ++missing)
    {
        auto d = make(Decoder::UHJ2BFormat, 3, 3, 48000.0f);
        std::vector<short> counts = {1, 1, 1, 1, 1, 1};
        counts[missing] = 0;
        EXPECT_TRUE(silent(runWithCords(*d, three, counts))) << "uhj2bformat, input " << missing;
    }
    auto connected = make(Decoder::UHJ2BFormat, 3, 3, 48000.0f);
    auto withoutT = make(Decoder::UHJ2BFormat, 3, 3, 48000.0f);
    const Signals a = run(*connected, three, 256);
    // T's cord reported as 0 must give output identical to the fully connected decoder, so T is
    // still read despite the status.
    const Signals b = runWithCords(*withoutT, three, {1, 1, 0, 1, 1, 1});
    EXPECT_EQ(a, b);
    // The passive decoders do not look at cords.
    auto passive = make(Decoder::Surround, 2, 4, 48000.0f);
    // Both inlets report no cord, yet the passive decoder still produces sound.
    EXPECT_FALSE(silent(runWithCords(*passive, two, {0, 0, 1, 1, 1, 1})));
}

// Lt/Rt ------------------------------------------------------------------------------------------

TEST(LtRt, AllPassChainsAgainstFreqz)
{
    std::vector<double> freqs;
    // LtRtPhases and LtRtRate come from the included generated data.
    for (const LtRtPhaseCase& c : LtRtPhases)
        freqs.push_back(c.frequency);
    const double rate = LtRtRate;
    const unsigned long window = 9600; // 5 Hz bins: every frequency a whole number of cycles
    // Two windows: the measurement uses only the second, so the filters' start-up transient is
    // excluded.
    const unsigned long n = 2 * window;
    const std::vector<float> x = multiSine(freqs, rate, n);
    const std::vector<float> zero(n, 0.0f);

    // Left alone: Lt = AP2(AP1(L)), Rt = 0.
    auto leftOnly = make(Decoder::Surround, 3, 2, static_cast<float>(rate));
    const Signals l = run(*leftOnly, {x, zero, zero}, 480);
    // Surround alone: Lt = -Rt = AP6(AP5(low-pass(shelf(k S)))).
    auto surroundOnly = make(Decoder::Surround, 3, 2, static_cast<float>(rate));
    const Signals s = run(*surroundOnly, {zero, zero, x}, 480);
    // The band-limiting filters alone, to take them out of the surround's response.
    velomdsp::HLShelf shelf;
    shelf.SetSamplerate(static_cast<float>(rate));
    shelf.SetParameters(velomdsp::HLShelf::Parameters(0.0f, -18.0f, 0.0f, 5.0f, 35.0f, 2000.0f));
    velomdsp::LowPassFilter lowPass(7000.0f, std::sqrt(2.0f));
    lowPass.SetSamplerate(static_cast<float>(rate));
    // Reproduces k S through the shelf and the low-pass alone. Dividing the surround phasor by
    // this band's phasor leaves only the response of the all-pass sections.
    std::vector<float> band(x);
    for (float& v : band)
        v *= 0.70710677f;
    shelf.Process(band.data(), band.data(), n);
    lowPass.Process(band.data(), band.data(), n);

    for (unsigned t = 0; t < n; ++t)
    {
        ASSERT_EQ(l[1][t], 0.0f);
        // Exact checks: the left input never reaches Rt, and the surround is exactly antisymmetric
        // between Lt and Rt.
        ASSERT_EQ(s[0][t], -s[1][t]) << t;
    }
    for (const LtRtPhaseCase& c : LtRtPhases)
    {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz");
        const Complex in = phasor(x, window, window, c.frequency, rate);
        const Complex left = phasor(l[0], window, window, c.frequency, rate) / in;
        const Complex surround =
            phasor(s[0], window, window, c.frequency, rate) / phasor(band, window, window, c.frequency, rate);
        EXPECT_NEAR(std::abs(left), c.leftMagnitude, 1e-3);
        EXPECT_NEAR(std::abs(surround), c.surroundMagnitude, 1e-3);
        // arg of the ratio gives the phase of left minus surround, in (-180, 180] degrees, which
        // is compared within half a degree.
        const double difference = std::arg(left / surround) * 180.0 / Pi;
        EXPECT_NEAR(difference, c.phaseDifference, 0.5);
    }
}

TEST(LtRt, CentreGoesEquallyToBothSurroundOppositely)
{
    const Signals in = noise(1, 2048, 11);
    const std::vector<float> zero(2048, 0.0f);
    auto d = make(Decoder::Surround, 4, 2, 48000.0f);
    const Signals centre = run(*d, {zero, in[0], zero, zero}, 256);
    // Clear empties the filters, so the surround run starts from the same state as a freshly made
    // decoder.
    d->Clear();
    const Signals surround = run(*d, {zero, zero, zero, in[0]}, 256);
    // The centre at -3 dB through the left and right chains, which are the same sections.
    auto leftOnly = make(Decoder::Surround, 4, 2, 48000.0f);
    std::vector<float> scaled(in[0]);
    for (float& v : scaled)
        v *= 0.70710677f;
    // A separate decoder, so the left reference carries no state from the centre or surround runs.
    const Signals left = run(*leftOnly, {scaled, zero, zero, zero}, 256);
    for (unsigned t = 0; t < 2048; ++t)
    {
        // Exact equality of Lt and Rt for the centre follows from the left and right chains being
        // the same sections. Matching the left path at -3 dB is within 1e-6.
        ASSERT_EQ(centre[0][t], centre[1][t]) << t;
        ASSERT_NEAR(centre[0][t], left[0][t], 1e-6f) << t;
        ASSERT_EQ(surround[0][t], -surround[1][t]) << t;
    }
}

TEST(PassiveMatrix, SurroundIsDelayedBy15Milliseconds)
{
    for (unsigned outputs : {3u, 4u})
    {
        SCOPED_TRACE(testing::Message() << "2 x " << outputs);
        auto d = make(Decoder::Surround, 2, outputs, 48000.0f);
        std::vector<float> lt(2048, 0.0f), rt(2048, 0.0f);
        // Opposite impulses give Lt - Rt only and Lt + Rt = 0. Only the surround receives the
        // signal, and in the 4-output form the centre stays silent.
        lt[100] = 1.0f;
        rt[100] = -1.0f;
        const Signals out = run(*d, {lt, rt}, 256);
        const std::vector<float>& s = out[outputs - 1];
        // 15 ms at 48 kHz: 720 samples.
        for (unsigned t = 0; t < 820; ++t)
            ASSERT_EQ(s[t], 0.0f) << t;
        EXPECT_GT(std::fabs(s[820]), 1e-3f);
        if (outputs == 4)
        {
            for (float c : out[1])
                ASSERT_EQ(c, 0.0f);
        }
        // After Clear the line is empty again.
        d->Clear();
        const std::vector<float> zero(2048, 0.0f);
        const Signals after = run(*d, {zero, zero}, 256);
        EXPECT_TRUE(silent(after));
    }
}

// UHJ --------------------------------------------------------------------------------------------

const std::vector<double> UhjFrequencies = {50.0, 100.0, 300.0, 1000.0, 3000.0, 10000.0};

/// The complex gains from B-format input `column` to every B-format output, through the encoder
/// and the decoder, relative to the common phase of the terms (two passes of a shifter's output 0).
std::vector<std::vector<Complex>> roundTripColumn(unsigned channels, unsigned uhj, unsigned column, double rate)
{
    // rate / 5 gives 8820 samples at 44100 and 9600 at 48000. Every test frequency is a multiple
    // of 5 Hz, so each completes whole cycles in the window.
    const unsigned long window = static_cast<unsigned long>(rate / 5.0); // 5 Hz bins
    const unsigned long n = 2 * window;
    const std::vector<float> x = multiSine(UhjFrequencies, rate, n);
    Signals in(channels, std::vector<float>(n, 0.0f));
    in[column] = x;
    auto encoder = make(Decoder::BFormat2UHJ, channels, uhj, static_cast<float>(rate));
    auto decoder = make(Decoder::UHJ2BFormat, uhj, channels, static_cast<float>(rate));
    const Signals out = run(*decoder, run(*encoder, in, 512), 512);
    // The encoder and the decoder each add the shifter's common phase once, so the reference
    // passes through two fresh shifters.
    const std::vector<float> reference = referencePhase(referencePhase(x, static_cast<float>(rate)),
                                                        static_cast<float>(rate));
    std::vector<std::vector<Complex>> gains(channels);
    for (unsigned j = 0; j < channels; ++j)
        for (double f : UhjFrequencies)
            gains[j].push_back(phasor(out[j], window, window, f, rate) / phasor(reference, window, window, f, rate));
    return gains;
}

TEST(Uhj, ThreeAndFourChannelRoundTripsGiveTheBformatBack)
{
    for (double rate : {44100.0, 48000.0})
        for (unsigned channels : {3u, 4u})
            for (unsigned column = 0; column < channels; ++column)
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, input " << column);
                const auto gains = roundTripColumn(channels, channels, column, rate);
                for (unsigned j = 0; j < channels; ++j)
                    for (unsigned f = 0; f < UhjFrequencies.size(); ++f)
                    {
                        const Complex g = gains[j][f];
                        if (j == column)
                        {
                            // The diagonal gain must be within 0.3 dB of unity and within 2
                            // degrees of zero phase.
                            EXPECT_NEAR(dB(std::abs(g)), 0.0, 0.3) << "output " << j << ", " << UhjFrequencies[f];
                            // In phase, not inverted: a rear source stays at the rear.
                            EXPECT_NEAR(std::arg(g) * 180.0 / Pi, 0.0, 2.0)
                                << "output " << j << ", " << UhjFrequencies[f];
                        }
                        else
                            EXPECT_LT(dB(std::abs(g) + 1e-12), -30.0) << "output " << j << ", " << UhjFrequencies[f];
                    }
            }
}

TEST(Uhj, TwoChannelCompositeMatchesThePublishedEquationsAt1kHz)
{
    // Index 3 of UhjFrequencies is 1000 Hz.
    const unsigned at1kHz = 3;
    for (double rate : {44100.0, 48000.0})
        for (unsigned column = 0; column < 3; ++column)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, input " << column);
            const auto gains = roundTripColumn(3, 2, column, rate);
            for (unsigned j = 0; j < 3; ++j)
            {
                // UhjTwoChannel is indexed [output][input], each entry a {real, imaginary} pair
                // from the generated data.
                const Complex expected(UhjTwoChannel[j][column][0], UhjTwoChannel[j][column][1]);
                EXPECT_LT(std::abs(gains[j][at1kHz] - expected), 0.02)
                    << "output " << j << ": " << gains[j][at1kHz] << " against " << expected;
            }
        }
}

/// The least-squares weights (a, b) of y = a h0 + b h1 over the signals.
std::pair<double, double> fitTwo(const std::vector<float>& y, const std::vector<float>& h0,
                                 const std::vector<float>& h1, double& residual)
{
    // Accumulates the normal equations of the two-term fit. syy is used only to scale the
    // residual.
    double s00 = 0, s01 = 0, s11 = 0, s0y = 0, s1y = 0, syy = 0;
    for (size_t t = 0; t < y.size(); ++t)
    {
        const double a = h0[t], b = h1[t], v = y[t];
        s00 += a * a;
        s01 += a * b;
        s11 += b * b;
        s0y += a * v;
        s1y += b * v;
        syy += v * v;
    }
    // Cramer's rule on the 2 x 2 system. The determinant is zero only if h0 and h1 are
    // proportional, which the shifter's two outputs are not.
    const double det = s00 * s11 - s01 * s01;
    const double a = (s0y * s11 - s1y * s01) / det;
    const double b = (s1y * s00 - s0y * s01) / det;
    residual = 0.0;
    for (size_t t = 0; t < y.size(); ++t)
    {
        const double e = y[t] - a * h0[t] - b * h1[t];
        residual += e * e;
    }
    // The RMS error is relative to the energy of y plus h0, so an output that is silent by design
    // still has a nonzero scale.
    residual = std::sqrt(residual / (syy + s00));
    return {a, b};
}

TEST(Uhj, EncoderGainsAreThePublishedEquations)
{
    // Gerzon's UHJ encoding, W, X (front), Y (left), Z; j is the shifter's quadrature output:
    //   S = 0.9396926 W + 0.1855740 X
    //   D = j(-0.3420201 W + 0.5098604 X) + 0.6554516 Y
    //   T = j(-0.1432 W + 0.6512 X) - 0.7071 Y
    //   Q = 0.9772 Z
    //   L = (S + D) / 2, R = (S - D) / 2
    // Each entry: {in phase, quadrature} per input W, X, Y, Z.
    struct Term
    {
        double gains[4][2];
    };
    const Term S = {{{0.9396926, 0}, {0.1855740, 0}, {0, 0}, {0, 0}}};
    const Term D = {{{0, -0.3420201}, {0, 0.5098604}, {0.6554516, 0}, {0, 0}}};
    const Term T = {{{0, -0.1432}, {0, 0.6512}, {-0.7071, 0}, {0, 0}}};
    const Term Q = {{{0, 0}, {0, 0}, {0, 0}, {0.9772, 0}}};
    Term L{}, R{};
    // L and R are formed from S and D term by term: L = (S + D) / 2 and R = (S - D) / 2.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 2; ++k)
        {
            L.gains[i][k] = 0.5 * (S.gains[i][k] + D.gains[i][k]);
            R.gains[i][k] = 0.5 * (S.gains[i][k] - D.gains[i][k]);
        }
    // Indexed by output channel j, in the order L, R, T, Q.
    const Term* outputs[] = {&L, &R, &T, &Q};
    // The panner's channels W, X (right), Y (front), Z in the equations' terms: its X is minus
    // the equations' Y, its Y the equations' X; the 4-channel form's directional channels carry
    // sqrt 3 more than the 3-channel form's.
    struct Form
    {
        unsigned in;
        unsigned out;
    };
    const Form forms[] = {{3, 2}, {3, 3}, {4, 2}, {4, 3}, {4, 4}};
    const double rate = 48000.0;
    const Signals x = noise(1, 8192, 11);
    velomdsp::HilbertTransform shifter;
    shifter.SetSamplerate(static_cast<float>(rate));
    std::vector<float> h0(x[0].size()), h1(x[0].size());
    {
        const float* in[1] = {x[0].data()};
        float* out[2] = {h0.data(), h1.data()};
        shifter.Process(out, in, x[0].size());
    }
    for (const Form& form : forms)
        for (unsigned channel = 0; channel < form.in; ++channel)
        {
            SCOPED_TRACE(testing::Message() << form.in << " to " << form.out << ", input " << channel);
            // g is 1 / sqrt 3 for the 4-channel form, removing its sqrt 3 larger directional
            // channels.
            const double g = form.in == 4 ? 1.0 / std::sqrt(3.0) : 1.0;
            // The equations' input fed, and its factor.
            const int term[] = {0, 2, 1, 3};
            // Panner X feeds the equations' Y with a minus sign, and panner Y feeds the equations'
            // X. As an example, 4-channel panner X to L expects an in-phase weight of -(1 / sqrt
            // 3) 0.5 0.6554516, about -0.1892.
            const double factor[] = {1.0, -g, g, g};
            Signals in(form.in, std::vector<float>(x[0].size(), 0.0f));
            in[channel] = x[0];
            auto encoder = make(Decoder::BFormat2UHJ, form.in, form.out, static_cast<float>(rate));
            const Signals out = run(*encoder, in, 512);
            for (unsigned j = 0; j < form.out; ++j)
            {
                double residual = 0.0;
                // a is the in-phase weight on output 0 of the shifter and b the quadrature weight
                // on output 1. The residual measures what the two cannot explain.
                const auto [a, b] = fitTwo(out[j], h0, h1, residual);
                const double* expected = outputs[j]->gains[term[channel]];
                EXPECT_NEAR(a, factor[channel] * expected[0], 1e-5) << "output " << j << ", in phase";
                EXPECT_NEAR(b, factor[channel] * expected[1], 1e-5) << "output " << j << ", quadrature";
                EXPECT_LT(residual, 1e-5) << "output " << j;
            }
        }
}

TEST(Uhj, FrontSourceIsCentredLeftSourceIsLeft)
{
    const double rate = 48000.0;
    const unsigned long window = 9600;
    const std::vector<float> x = multiSine({1000.0}, rate, 2 * window);
    // The B-format panner's gains (X to the right, Y to the front) for 3 and 4 channels.
    const float third = 1.0f / std::sqrt(3.0f);
    struct Source
    {
        const char* name;
        float g3[3];
        float g4[4];
    };
    const float r23 = std::sqrt(2.0f / 3.0f);
    const float r2 = std::sqrt(2.0f);
    // The front source is on Y alone. The left source has a negative X, because the panner's X
    // points right.
    const Source sources[] = {{"front", {third, 0.0f, r23}, {third, 0.0f, r2, 0.0f}},
                              {"left", {third, -r23, 0.0f}, {third, -r2, 0.0f, 0.0f}}};
    for (const Source& src : sources)
    {
        SCOPED_TRACE(src.name);
        // lr[form][channel]: form 0 is 3 channels and form 1 is 4 channels.
        Complex lr[2][2];
        for (unsigned channels : {3u, 4u})
        {
            Signals in(channels, std::vector<float>(x.size()));
            for (unsigned c = 0; c < channels; ++c)
                for (unsigned long t = 0; t < x.size(); ++t)
                    in[c][t] = x[t] * (channels == 3 ? src.g3[c] : src.g4[c]);
            auto encoder = make(Decoder::BFormat2UHJ, channels, 2, static_cast<float>(rate));
            const Signals out = run(*encoder, in, 512);
            for (unsigned j = 0; j < 2; ++j)
                lr[channels - 3][j] = phasor(out[j], window, window, 1000.0, rate);
        }
        // Both B-format forms give the same stereo.
        for (unsigned j = 0; j < 2; ++j)
            EXPECT_LT(std::abs(lr[0][j] - lr[1][j]), 1e-4 * std::abs(lr[0][j])) << "channel " << j;
        // L over R in dB for the 3-channel form. Front must be within 0.2 dB of balanced, and left
        // must be more than 6 dB louder on L.
        const double balance = dB(std::abs(lr[0][0]) / std::abs(lr[0][1]));
        if (std::string(src.name) == "front")
            EXPECT_NEAR(balance, 0.0, 0.2);
        else
            EXPECT_GT(balance, 6.0);
    }
}

TEST(Uhj, ZOnlyReachesTheFourthChannel)
{
    const Signals z = noise(1, 1024, 5);
    const std::vector<float> zero(1024, 0.0f);
    // Four inputs to two or three outputs: Z is not used.
    for (unsigned outputs : {2u, 3u})
    {
        auto d = make(Decoder::BFormat2UHJ, 4, outputs, 48000.0f);
        // With fewer than four outputs Q does not exist, so Z alone must give exact silence.
        EXPECT_TRUE(silent(run(*d, {zero, zero, zero, z[0]}, 256))) << outputs;
    }
    // Four outputs: Q = 0.9772 Z (through a shifter's output 0), L, R and T silent.
    auto d = make(Decoder::BFormat2UHJ, 4, 4, 48000.0f);
    const Signals out = run(*d, {zero, zero, zero, z[0]}, 256);
    const std::vector<float> z0 = referencePhase(z[0], 48000.0f);
    for (unsigned long t = 0; t < 1024; ++t)
    {
        ASSERT_EQ(out[0][t], 0.0f);
        ASSERT_EQ(out[1][t], 0.0f);
        ASSERT_EQ(out[2][t], 0.0f);
        // The 1 / sqrt 3 is the 4-channel form's scaling of Z, applied before the 0.9772 gain
        // through the shifter's output 0.
        ASSERT_NEAR(out[3][t], 0.9772f * z0[t] / std::sqrt(3.0f), 1e-6f) << t;
    }
}

} // namespace

} // namespace matrix_decoders_test
