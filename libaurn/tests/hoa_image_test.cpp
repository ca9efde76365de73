// The image and the level of the HOA decoders, rendered through the decoders' own processing:
// the energy vector |rE| on a 24-point spherical 7-design (3-D) and a regular 8-ring (2-D) against
// the textbook figures of tools/make_hoa_image_table.py, for every weighting and method, and the
// diffuse-field level of every configuration against the figures measured before the decoding
// matrices were built from orthonormal harmonics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "HoaImageReference.h"
#include "PanTestSupport.h"
#include "decoder/AurnHOADecoder.h"
#include "pan/AurnHOAPanning.h"

namespace hoa_image_test
{

namespace
{

using aurntest::Channels;
using aurntest::Pi;
using Aurn::HOADecodingMatrix;
using velomdsp::CartesianArray;
using velomdsp::CartesianVector;
using velomdsp::SphericalHarmonic;

CartesianArray SevenDesign()
{
    CartesianArray points(24);
    for (unsigned i = 0; i < 24; ++i)
        points[i] = CartesianVector(static_cast<float>(aurntest::TDesign24[i][0]),
                                    static_cast<float>(aurntest::TDesign24[i][1]),
                                    static_cast<float>(aurntest::TDesign24[i][2]));
    return points;
}

CartesianArray Ring(unsigned n)
{
    std::vector<double> az;
    for (unsigned i = 0; i < n; ++i)
        az.push_back(360.0 * i / n);
    return aurntest::Layout(az);
}

/// Source directions: in 3-D a Fibonacci lattice of the sphere, in 2-D equal azimuth steps.
std::vector<CartesianVector> Sources(unsigned dim, unsigned count)
{
    std::vector<CartesianVector> v;
    // The golden angle, Pi * (3 - sqrt 5), is about 2.39996 rad (137.5°). Each 3-D point turns by
    // it about the vertical, so successive points never line up in azimuth.
    const double golden = Pi * (3.0 - std::sqrt(5.0));
    for (unsigned i = 0; i < count; ++i)
    {
        if (dim == 2)
        {
            // 2-D sources sit at 360 * i / count + 0.5. With count 24 that gives 0.5, 15.5, 30.5
            // and so on. Ring(8) loudspeakers sit at whole multiples of 45, so the half-step
            // offset keeps every source off them.
            v.push_back(aurntest::Direction(360.0 * i / count + 0.5));
            continue;
        }
        // z runs through the midpoints of count equal bands from top to bottom, so neither pole is
        // hit. With count 40, i = 0 gives z = 0.975 and i = 39 gives -0.975. r is the matching
        // horizontal radius, which makes each point unit length.
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double r = std::sqrt(1.0 - z * z);
        v.push_back(CartesianVector(static_cast<float>(r * std::cos(golden * i)),
                                    static_cast<float>(r * std::sin(golden * i)), static_cast<float>(z)));
    }
    return v;
}

// Returns the name used both to look up the textbook table and, in the engine test, to select the
// decoder type. Every type other than MaxRe and InPhase, the two-band types included, comes back
// as "basic".
const char* WeightingName(HOADecodingMatrix::HOADecoderType type)
{
    switch (type)
    {
    case HOADecodingMatrix::MaxRe: return "maxre";
    case HOADecodingMatrix::InPhase: return "inphase";
    default: return "basic";
    }
}

// Linear search for the row that matches dimension, order and weighting name. On a miss it records
// a non-fatal failure and returns 0, so the caller's tolerance check on |rE| fails as well.
double Textbook(unsigned dim, unsigned order, HOADecodingMatrix::HOADecoderType type)
{
    for (const auto& row : aurntest::TextbookReTable)
        if (row.dimension == dim && row.order == order && std::strcmp(row.weighting, WeightingName(type)) == 0)
            return row.rE;
    ADD_FAILURE() << "no textbook row for " << dim << "-D order " << order << " " << WeightingName(type);
    return 0.0;
}

/// A decoder of the dimension and order on the layout, with the method and weighting, and an
/// encoder of one source in the encoders' default normalisation (SN3D / SN2D, the decoders' too).
struct Rig
{
    // K comes from the order and dimension, and L from the layout size. in gets K channels and out
    // gets L channels, each of frames samples. in and out can use K and L here because those
    // members are declared above them, so they are initialised first.
    Rig(unsigned dim_, unsigned order, const CartesianArray& layout_, HOADecodingMatrix::DecoderMethod method,
        HOADecodingMatrix::HOADecoderType type, unsigned long frames_ = 8)
        : dim(dim_), layout(layout_), K(SphericalHarmonic::OrderToNumberOfComponents(order, dim_)),
          L(static_cast<unsigned>(layout_.size())), frames(frames_), in(K, frames_), out(L, frames_)
    {
        if (dim == 2)
        {
            decoder = std::make_unique<Aurn::HOA2DDecoder>(K, L);
            encoder = std::make_unique<Aurn::HOA2DPanning>(1, K);
        }
        else
        {
            decoder = std::make_unique<Aurn::HOA3DDecoder>(K, L);
            encoder = std::make_unique<Aurn::HOA3DPanning>(1, K);
        }
        // The 48000 Hz rate matches the one Energies uses to synthesise its sinusoid. The block
        // length equals frames, so one Process call covers the whole buffer.
        decoder->Configure(48000.0f, static_cast<unsigned>(frames), true);
        decoder->SetDecoderMethod(method);
        decoder->SetDecoderType(type);
        // Method and weighting are set first and the loudspeaker positions last. Every Rig is
        // built for a single combination and never reconfigured.
        decoder->SetLoudspeakerPositions(layout);
    }

    /// The loudspeakers' squared gains for a unit source in the direction: fed as DC (the last
    /// sample; the one-band weightings have no memory), or as a unit sinusoid of the frequency
    /// (twice the mean square of the block's second half, after a cleared start).
    std::vector<double> Energies(const CartesianVector& p, double frequency = 0.0)
    {
        // g receives the K encoding gains of one source in direction p. Every input channel then
        // carries that gain times the same test signal.
        std::vector<float> g(K, 0.0f);
        encoder->convert(p, g.data(), 0);
        // At frequency 0 every sample is the DC value 1. At 10 kHz, one period spans 4.8 samples
        // at 48 kHz.
        for (unsigned k = 0; k < K; ++k)
            for (unsigned long t = 0; t < frames; ++t)
                in.data[k][t] =
                    g[k] * static_cast<float>(frequency == 0.0 ? 1.0 : std::sin(2.0 * Pi * frequency * t / 48000.0));
        // Clearing first makes each direction's result independent of the source processed before
        // it, whatever state the decoder keeps.
        decoder->Clear();
        decoder->Process(out.out(), in.in(), frames);
        std::vector<double> e(L, 0.0);
        for (unsigned l = 0; l < L; ++l)
        {
            // For DC the squared last sample is the squared gain. For a sinusoid the loop adds 4 *
            // x^2 / frames over frames/2 samples, which is twice the mean square. For a sine of
            // amplitude A that is A^2; with 4096 frames each of the 2048 terms is weighted 2/2048.
            if (frequency == 0.0)
                e[l] = static_cast<double>(out.data[l][frames - 1]) * out.data[l][frames - 1];
            else
                for (unsigned long t = frames / 2; t < frames; ++t)
                    e[l] += 4.0 * out.data[l][t] * out.data[l][t] / frames;
        }
        return e;
    }

    /// The energy vector sum(g^2 u) / sum(g^2).
    CartesianVector EnergyVector(const CartesianVector& p)
    {
        // The energy vector is taken from the DC response only. Its length is |rE| and its
        // direction is compared with the source.
        const std::vector<double> e = Energies(p);
        double s = 0.0, x = 0.0, y = 0.0, z = 0.0;
        for (unsigned l = 0; l < L; ++l)
        {
            const CartesianVector& u = layout[l];
            s += e[l];
            x += e[l] * u.x;
            y += e[l] * u.y;
            z += e[l] * u.z;
        }
        // The result is the energy-weighted mean of the loudspeaker vectors. Each component is
        // divided by the total energy s.
        return CartesianVector(static_cast<float>(x / s), static_cast<float>(y / s), static_cast<float>(z / s));
    }

    /// Diffuse-field level in dB: the output energy sum(g^2) of a unit source averaged over
    /// directions all round (the sphere in 3-D, the horizontal circle in 2-D).
    double DiffuseLevelDb()
    {
        // 360 directions one degree apart in 2-D and 2000 lattice points in 3-D. Each direction
        // costs one full Energies call, so this is the slowest part of the rig.
        const std::vector<CartesianVector> sources = Sources(dim, dim == 2 ? 360 : 2000);
        double sum = 0.0;
        for (const CartesianVector& p : sources)
            for (double e : Energies(p))
                sum += e;
        // The mean total output energy per source, in dB. A mean of 10 gives 10 dB and a mean of 1
        // gives 0 dB.
        return 10.0 * std::log10(sum / sources.size());
    }

    unsigned dim;
    CartesianArray layout;
    unsigned K, L;
    unsigned long frames;
    // Held through base-class pointers. The constructor picks the 2-D or 3-D classes from dim, and
    // the rest of Rig uses only the common calls.
    std::unique_ptr<Aurn::HOADecoder> decoder;
    std::unique_ptr<Aurn::HOAPanning> encoder;
    // in is K channels by frames samples and is refilled on every Energies call. out is L channels
    // by frames samples and is overwritten by each Process.
    Channels in, out;
};

// The products are formed in double so that squaring float components adds no float rounding.
double Norm(const CartesianVector& a)
{
    return std::sqrt(static_cast<double>(a.x) * a.x + static_cast<double>(a.y) * a.y + static_cast<double>(a.z) * a.z);
}

double AngleDegrees(const CartesianVector& a, const CartesianVector& b)
{
    const double dot = (static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
                        static_cast<double>(a.z) * b.z) / (Norm(a) * Norm(b));
    // The cosine is clamped to [-1, 1] because rounding can push it just outside, where acos would
    // return NaN.
    return std::acos(std::max(-1.0, std::min(1.0, dot))) * 180.0 / Pi;
}

// The order of Weightings matters to the first test. It puts Basic directly before MaxRe, which
// the test compares against its predecessor.
const HOADecodingMatrix::DecoderMethod Methods[] = {HOADecodingMatrix::Projection, HOADecodingMatrix::PseudoInverse,
                                                    HOADecodingMatrix::EnergyPreserving};
const HOADecodingMatrix::HOADecoderType Weightings[] = {HOADecodingMatrix::Basic, HOADecodingMatrix::MaxRe,
                                                        HOADecodingMatrix::InPhase};

} // namespace

// Every weighting gives its textbook |rE| with every method on layouts regular enough for the
// order: max-rE narrows the image, it never widens it.
TEST(HOADecoderImage, EnergyVectorOnTheSevenDesignAndTheEightRingIsTheTextbooks)
{
    struct Layout
    {
        const char* name;
        unsigned dim;
        CartesianArray points;
    };
    // A 3-D design and a regular 2-D ring, each rendered with orders 1 to 3.
    const Layout layouts[] = {{"7-design", 3, SevenDesign()}, {"8-ring", 2, Ring(8)}};
    for (const Layout& layout : layouts)
    {
        // 24 sources on the circle and 40 lattice points on the sphere.
        const std::vector<CartesianVector> sources = Sources(layout.dim, layout.dim == 2 ? 24 : 40);
        for (unsigned order = 1; order <= 3; ++order)
            for (HOADecodingMatrix::DecoderMethod method : Methods)
            {
                // previous holds the mean |rE| of the weighting just tested for this order and
                // method. When MaxRe is reached it holds Basic's value.
                double previous = 0.0;
                for (HOADecodingMatrix::HOADecoderType type : Weightings)
                {
                    // A fresh rig per weighting, so no decoder state or configuration carries over
                    // from the previous type.
                    Rig rig(layout.dim, order, layout.points, method, type);
                    const double expected = Textbook(layout.dim, order, type);
                    double mean = 0.0;
                    for (const CartesianVector& p : sources)
                    {
                        const CartesianVector rE = rig.EnergyVector(p);
                        SCOPED_TRACE(testing::Message() << layout.name << " order " << order << " method "
                                                        << HOADecodingMatrix::GetDecoderMethodName(method).C_Str()
                                                        << " " << WeightingName(type) << " source " << p.x << " "
                                                        << p.y << " " << p.z);
                        // ASSERT stops the whole test at the first source out of tolerance, and
                        // the scoped trace names layout, order, method, weighting and source. The
                        // norm must be within 0.01 of the table value.
                        ASSERT_NEAR(Norm(rE), expected, 0.01);
                        // The energy vector must also point within one degree of the source.
                        ASSERT_LT(AngleDegrees(rE, p), 1.0);
                        // Dividing each norm by the source count as it is added leaves the
                        // arithmetic mean over all sources.
                        mean += Norm(rE) / sources.size();
                    }
                    // Only MaxRe is compared, and it must beat Basic's mean |rE| by more than
                    // 0.02; a longer energy vector is a narrower image. InPhase is only checked
                    // against its own table row.
                    if (type == HOADecodingMatrix::MaxRe)
                    {
                        EXPECT_GT(mean, previous + 0.02)
                            << layout.name << " order " << order << ": max-rE not narrower than basic";
                    }
                    previous = mean;
                }
            }
    }
}

// The same through the engine as the external builds it: an HOA panner of the order into the HOA
// decoder of the layout, the weighting chosen by name, the default energy-preserving method; the
// direct sound of an impulse (the rooms' first taps come 20 ms later) gives the loudspeaker gains.
TEST(HOADecoderImage, ThroughTheEngineMaxReNarrowsTheImageToTheTextbooks)
{
    struct Layout
    {
        unsigned dim;
        CartesianArray points;
    };
    const Layout layouts[] = {{3, SevenDesign()}, {2, Ring(8)}};
    for (const Layout& layout : layouts)
        for (unsigned order = 1; order <= 3; ++order)
        {
            const unsigned K = SphericalHarmonic::OrderToNumberOfComponents(order, layout.dim);
            const unsigned L = static_cast<unsigned>(layout.points.size());
            // One panner of the dimension's HOA type with K channels feeds the matching HOA
            // decoder with L outputs.
            Aurn::LowLevelAurnomator engine(1, L, 8, 1, layout.dim == 2 ? Aurn::Pan::HOA2D : Aurn::Pan::HOA3D, K,
                                            layout.dim == 2 ? Aurn::Decoder::HOA2D : Aurn::Decoder::HOA3D, 1,
                                            Aurn::AurnConfiguration::Mono, nullptr, false);
            // 48 kHz with 64-frame blocks. Every later run call uses the same block size.
            engine.Configure(48000.0f, 64, false);
            enginetest::connect(engine);
            enginetest::plainSources(engine);
            engine.SetLoudspeakerPositions(layout.points);
            for (HOADecodingMatrix::HOADecoderType type : Weightings)
            {
                // The weighting is selected by its name string, exercising the name path rather
                // than the enum.
                engine.SetDecoderType(WeightingName(type));
                // Only five sources per layout keep the engine runs short.
                for (const CartesianVector& p : Sources(layout.dim, 5))
                {
                    engine.SetSourcePosition(0, p);
                    // 9600 samples, 200 ms at 48 kHz, are run before each impulse. The measured
                    // block therefore follows silence rather than the previous source's impulse.
                    enginetest::run(engine, enginetest::silence(engine, 9600), 64);
                    const enginetest::Signals out = enginetest::run(engine, enginetest::impulse(engine, 0, 64), 64);
                    double e = 0.0, x = 0.0, y = 0.0, z = 0.0;
                    for (unsigned l = 0; l < L; ++l)
                    {
                        // Only sample 0 of each loudspeaker is read. The impulse is at sample 0,
                        // and the room taps start 20 ms (960 samples) later, outside this
                        // 64-sample block.
                        const double g2 = static_cast<double>(out[l][0]) * out[l][0];
                        e += g2;
                        x += g2 * layout.points[l].x;
                        y += g2 * layout.points[l].y;
                        z += g2 * layout.points[l].z;
                    }
                    const CartesianVector rE(static_cast<float>(x / e), static_cast<float>(y / e),
                                             static_cast<float>(z / e));
                    SCOPED_TRACE(testing::Message() << layout.dim << "-D order " << order << " "
                                                    << WeightingName(type) << " source " << p.x << " " << p.y
                                                    << " " << p.z);
                    // EXPECT rather than ASSERT, so every source, weighting and order is reported
                    // even after a failure.
                    EXPECT_NEAR(Norm(rE), Textbook(layout.dim, order, type), 0.01);
                    EXPECT_LT(AngleDegrees(rE, p), 1.0);
                }
            }
        }
}

// The level a patch hears does not change: the diffuse-field level of every configuration is the
// one measured, with the same rig, before the decoding matrices were built from orthonormal
// harmonics (SN3D / SN2D channels, the defaults).
TEST(HOADecoderImage, DiffuseFieldLevelOfEveryConfigurationIsKept)
{
    struct Row
    {
        unsigned dim;
        unsigned order;
        HOADecodingMatrix::DecoderMethod method;
        HOADecodingMatrix::HOADecoderType type;
        double db; // measured before the change
    };
    // One row for each dimension, order, method and weighting, 54 in all. Each row is compared
    // with a tolerance of 0.2 dB.
    const Row rows[] = {
        {3, 1, HOADecodingMatrix::Projection, HOADecodingMatrix::Basic, -12.5527},
        {3, 1, HOADecodingMatrix::Projection, HOADecodingMatrix::MaxRe, -13.3445},
        {3, 1, HOADecodingMatrix::Projection, HOADecodingMatrix::InPhase, -13.6442},
        {3, 1, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::Basic, -7.7815},
        {3, 1, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::MaxRe, -10.7918},
        {3, 1, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::InPhase, -12.5527},
        {3, 1, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::Basic, 3.0103},
        {3, 1, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::MaxRe, 1.2494},
        {3, 1, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::InPhase, 0.4576},
        {3, 2, HOADecodingMatrix::Projection, HOADecodingMatrix::Basic, -11.9457},
        {3, 2, HOADecodingMatrix::Projection, HOADecodingMatrix::MaxRe, -12.8960},
        {3, 2, HOADecodingMatrix::Projection, HOADecodingMatrix::InPhase, -13.4465},
        {3, 2, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::Basic, -4.2597},
        {3, 2, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::MaxRe, -8.2391},
        {3, 2, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::InPhase, -11.2494},
        {3, 2, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::Basic, 4.7712},
        {3, 2, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::MaxRe, 2.4551},
        {3, 2, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::InPhase, 1.0037},
        {3, 3, HOADecodingMatrix::Projection, HOADecodingMatrix::Basic, -11.5589},
        {3, 3, HOADecodingMatrix::Projection, HOADecodingMatrix::MaxRe, -12.5459},
        {3, 3, HOADecodingMatrix::Projection, HOADecodingMatrix::InPhase, -13.2786},
        {3, 3, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::Basic, -1.7609},
        {3, 3, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::MaxRe, -6.2058},
        {3, 3, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::InPhase, -10.2119},
        {3, 3, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::Basic, 6.0206},
        {3, 3, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::MaxRe, 3.4427},
        {3, 3, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::InPhase, 1.4638},
        {2, 1, HOADecodingMatrix::Projection, HOADecodingMatrix::Basic, -7.2700},
        {2, 1, HOADecodingMatrix::Projection, HOADecodingMatrix::MaxRe, -8.0618},
        {2, 1, HOADecodingMatrix::Projection, HOADecodingMatrix::InPhase, -8.5194},
        {2, 1, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::Basic, -4.2597},
        {2, 1, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::MaxRe, -6.0206},
        {2, 1, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::InPhase, -7.2700},
        {2, 1, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::Basic, 3.0103},
        {2, 1, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::MaxRe, 1.7609},
        {2, 1, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::InPhase, 0.9691},
        {2, 2, HOADecodingMatrix::Projection, HOADecodingMatrix::Basic, -6.0206},
        {2, 2, HOADecodingMatrix::Projection, HOADecodingMatrix::MaxRe, -7.2700},
        {2, 2, HOADecodingMatrix::Projection, HOADecodingMatrix::InPhase, -8.1103},
        {2, 2, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::Basic, -2.0412},
        {2, 2, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::MaxRe, -4.2597},
        {2, 2, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::InPhase, -6.1429},
        {2, 2, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::Basic, 4.7712},
        {2, 2, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::MaxRe, 3.0103},
        {2, 2, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::InPhase, 1.6797},
        {2, 3, HOADecodingMatrix::Projection, HOADecodingMatrix::Basic, -5.0515},
        {2, 3, HOADecodingMatrix::Projection, HOADecodingMatrix::MaxRe, -6.6005},
        {2, 3, HOADecodingMatrix::Projection, HOADecodingMatrix::InPhase, -7.8006},
        {2, 3, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::Basic, -0.5799},
        {2, 3, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::MaxRe, -3.0103},
        {2, 3, HOADecodingMatrix::PseudoInverse, HOADecodingMatrix::InPhase, -5.3948},
        {2, 3, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::Basic, 6.0206},
        {2, 3, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::MaxRe, 3.9794},
        {2, 3, HOADecodingMatrix::EnergyPreserving, HOADecodingMatrix::InPhase, 2.1880},
    };
    const CartesianArray design = SevenDesign();
    const CartesianArray ring = Ring(8);
    unsigned checked = 0;
    for (const Row& row : rows)
    {
        // The 2-D rows run on the 8-ring and the 3-D rows on the 7-design, the same layouts as the
        // first test.
        Rig rig(row.dim, row.order, row.dim == 2 ? ring : design, row.method, row.type);
        const double db = rig.DiffuseLevelDb();
        EXPECT_NEAR(db, row.db, 0.2) << row.dim << "-D order " << row.order << " "
                                     << HOADecodingMatrix::GetDecoderMethodName(row.method).C_Str() << " "
                                     << WeightingName(row.type);
        ++checked;
    }
    // Counts the rows actually run. 2 dimensions times 3 orders times 3 methods times 3 weightings
    // is 54.
    EXPECT_EQ(checked, 2u * 3u * 3u * 3u);
}

// A two-band type keeps each band at the level of its weighting: at DC the low band's, at 10 kHz
// the high band's (which the table above holds to the level measured before).
TEST(HOADecoderImage, TwoBandTypesKeepEachBandAtItsWeightingsLevel)
{
    struct Case
    {
        HOADecodingMatrix::HOADecoderType type, low, high;
    };
    // Each case pairs a two-band type with the single weighting expected in its low band and the
    // one expected in its high band.
    const Case cases[] = {{HOADecodingMatrix::BasicMaxRe, HOADecodingMatrix::Basic, HOADecodingMatrix::MaxRe},
                          {HOADecodingMatrix::MaxReInPhase, HOADecodingMatrix::MaxRe, HOADecodingMatrix::InPhase},
                          {HOADecodingMatrix::InPhaseMaxRe, HOADecodingMatrix::InPhase, HOADecodingMatrix::MaxRe}};
    const CartesianArray design = SevenDesign();
    const CartesianArray ring = Ring(8);
    for (unsigned dim : {3u, 2u})
        for (HOADecodingMatrix::DecoderMethod method : Methods)
        {
            const CartesianArray& layout = dim == 2 ? ring : design;
            // Source directions that average polynomials up to degree 6 exactly: the design turned
            // about the vertical, an offset ring of 16.
            std::vector<CartesianVector> sources;
            // Rotation of the design by 0.3 rad about the vertical: x' = cos * x - sin * y, y' =
            // sin * x + cos * y, with z unchanged.
            const double ca = std::cos(0.3), sa = std::sin(0.3);
            for (const CartesianVector& u : design)
                sources.push_back(CartesianVector(static_cast<float>(ca * u.x - sa * u.y),
                                                  static_cast<float>(sa * u.x + ca * u.y), u.z));
            // In 2-D the rotated design is discarded for 16 sources 22.5° apart, offset by half a
            // degree.
            if (dim == 2)
                sources = Sources(2, 16);
            // Each call builds and configures a new order-3 rig, so every level reading starts
            // from a freshly set up decoder.
            auto level = [&](HOADecodingMatrix::HOADecoderType type, double frequency) {
                // 4096 frames let the second-half average in Energies span 2048 samples, about 427
                // periods of a 10 kHz sine.
                Rig rig(dim, 3, layout, method, type, 4096);
                double sum = 0.0;
                for (const CartesianVector& p : sources)
                    for (double e : rig.Energies(p, frequency))
                        sum += e;
                return 10.0 * std::log10(sum / sources.size());
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << dim << "-D order 3 "
                                                << HOADecodingMatrix::GetDecoderMethodName(method).C_Str() << " "
                                                << HOADecodingMatrix::GetHOADecoderTypeName(c.type).C_Str());
                // At DC the two-band type must match the level of its low-band weighting within
                // 0.05 dB.
                EXPECT_NEAR(level(c.type, 0.0), level(c.low, 0.0), 0.05);
                // At 10 kHz it is compared with the high-band weighting's DC level. The tolerance
                // is a looser 0.2 dB, since the sinusoid estimate carries more error than the
                // single DC sample.
                EXPECT_NEAR(level(c.type, 10000.0), level(c.high, 0.0), 0.2);
            }
        }
}

} // namespace hoa_image_test
