// The binaural panners: the interaural-time-difference models against their closed forms, the
// listener transform of the base, one ear's filter path against double-precision filters, the
// direct panner against scipy's rendering of the built-in set's records
// (tools/make_binaural_cases.py) and its ear paths side by side against one after another, the
// early panner's law, the diffuse panner's coherence filters and rendered power and coherence,
// the levels of the direct and diffuse panners over every direction, set installs, clicks of
// moving sources and allocation-free processing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnKemar.h"
#include "support/SofaReaderProgram.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "pan/AurnBinauralPanningIACC.h"
#include "pan/AurnBinauralPanningITD.h"
#include "pan/AurnBinauralPanningNearfield.h"
#include "pan/AurnHrtfFiltering.h"
#include "pan/AurnInterauralTimeDifference.h"
#include "simd/VelomDspSimdArray.h"

namespace binaural_panning_test
{

namespace
{

using Aurn::BinauralPanning;
using Aurn::BinauralPanningDirect;
using Aurn::BinauralPanningIACC;
using Aurn::BinauralPanningITD;
using Aurn::HrtfFiltering;
using Aurn::HrtfPoint;
using Aurn::InterauralTimeDifference;
using aurntest::Channels;
using aurntest::Direction;
using aurntest::Pi;
using Signal = std::vector<float>;

// Speed of sound in metres per second. The closed forms below divide path lengths by it and
// multiply by 1000 to get milliseconds; their 2e-5 ms tolerances hold only if the models divide by
// this same speed.
constexpr double SpeedOfSound = 343.2;
// sqrt(2)/2 in float. The direct and near-field tests scale each ear's expected filter output by
// it. The side-by-side test multiplies by this exact float, so its bitwise match depends on the
// value being identical.
constexpr float Root2Over2 = 0.70710677f;

// Reference data ---------------------------------------------------------------------------------

struct Reference
{
    // Each record's impulse response in double, keyed by the integer on its line; the tests key
    // records by point index (260, 314, 278).
    std::map<int, std::vector<double>> records;
    // The number that follows the key on a record line, stored but not read by any test here.
    std::map<int, double> delays;
    // The iscc and idcc responses, keyed by the integer on their lines; the diffuse tests key them
    // by sample rate (44100 or 48000).
    std::map<int, std::vector<double>> sum;
    std::map<int, std::vector<double>> difference;
};

// Parses the reference file once, on first use, into a function-local static. Each line is a kind
// word, an integer key, then numbers until the line ends or a word fails to parse. Lines of any
// other kind are dropped. A missing file leaves every map empty, which the ASSERT_EQ size checks
// of the tests then report.
const Reference& reference()
{
    static const Reference ref = [] {
        Reference r;
        std::ifstream file(VELOM_SOURCE_DIR "/libaurn/tests/data/binaural_reference.txt");
        std::string line;
        while (std::getline(file, line))
        {
            std::istringstream words(line);
            std::string kind;
            int key = 0;
            // A line that doesn't start with a word and an integer leaves kind or key at its
            // default, and then matches no kind below.
            words >> kind >> key;
            double delay = 0.0;
            if (kind == "record")
                words >> delay;
            std::vector<double> values;
            double v;
            // Reads to the end of the line. A stray non-number stops the read, and everything
            // after it is dropped.
            while (words >> v)
                values.push_back(v);
            if (kind == "record")
            {
                r.records[key] = values;
                r.delays[key] = delay;
            }
            else if (kind == "iscc")
                r.sum[key] = values;
            else if (kind == "idcc")
                r.difference[key] = values;
        }
        return r;
    }();
    return ref;
}

/// A cascade in the 4n + 1 layout run in double precision, direct form.
std::vector<double> cascadeInDouble(const float* layout, unsigned sections, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] * layout[0];
    for (unsigned k = 0; k < sections; ++k)
    {
        const double b1 = layout[1 + 4 * k], b2 = layout[2 + 4 * k];
        const double a1 = layout[3 + 4 * k], a2 = layout[4 + 4 * k];
        // Every section starts from rest, so the result is the response to x alone, with no
        // earlier history.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y)
        {
            // Direct form I: x1, x2 hold this section's past inputs and y1, y2 its past outputs.
            const double out = v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

std::vector<double> impulse(std::size_t n, std::size_t at = 0)
{
    std::vector<double> x(n, 0.0);
    x[at] = 1.0;
    return x;
}

/// sqrt(sum (a - b)^2 / sum b^2) over the first n samples.
double relativeError(const Signal& a, const std::vector<double>& b, std::size_t n, std::size_t offset = 0)
{
    double e = 0.0, p = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double d = double(a[i + offset]) - b[i];
        e += d * d;
        p += b[i] * b[i];
    }
    return std::sqrt(e / p);
}

// Rendering helpers -------------------------------------------------------------------------------

/// Renders inputs through a panner in blocks; before(b) runs before block b.
std::vector<Signal> render(Aurn::Pan& pan, const std::vector<Signal>& inputs, unsigned block,
                           const std::function<void(unsigned)>& before = nullptr, bool adding = false)
{
    // Every input must hold at least as many samples as the first one; the first input's length
    // sets the whole rendering.
    const std::size_t length = inputs[0].size();
    // Outputs start zeroed, so ProcessAdding into them must give what Process writes. Several
    // tests compare exactly that.
    std::vector<Signal> outputs(pan.GetNumOutputs(), Signal(length, 0.0f));
    std::vector<const float*> in(inputs.size());
    std::vector<float*> out(outputs.size());
    // Fixed-size blocks, with a shorter last block. For example, 1072 samples in blocks of 64 give
    // 16 full blocks and a final block of 48. The callback runs before each block, so a test can
    // move sources between blocks.
    for (std::size_t start = 0, b = 0; start < length; start += block, ++b)
    {
        if (before)
            before(static_cast<unsigned>(b));
        // The last block takes only what remains.
        const unsigned long n = std::min<std::size_t>(block, length - start);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            in[i] = inputs[i].data() + start;
        for (std::size_t k = 0; k < outputs.size(); ++k)
            out[k] = outputs[k].data() + start;
        if (adding)
            pan.ProcessAdding(out.data(), in.data(), n);
        else
            pan.Process(out.data(), in.data(), n);
    }
    return outputs;
}

// Uniform noise in [-level, level) from a seeded generator. Two panners fed the same seed in one
// run get identical input, which the bitwise comparisons need.
Signal noise(std::size_t n, unsigned seed, float level = 0.5f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    Signal s(n);
    for (float& v : s)
        v = uniform(generator);
    return s;
}

Signal unitImpulse(std::size_t n, std::size_t at = 0)
{
    Signal s(n, 0.0f);
    s[at] = 1.0f;
    return s;
}

// A direct panner with two outputs, configured with the given rate and maximum block length before
// it is returned.
std::unique_ptr<BinauralPanningDirect> makeDirect(unsigned sources = 1, float rate = 48000.0f, unsigned block = 64)
{
    auto pan = std::make_unique<BinauralPanningDirect>(sources, 2);
    pan->Configure(rate, block, true);
    return pan;
}

// to == 0 stands for the end of the signal, so energy(s, 1000) sums from sample 1000 to the end.
double energy(const Signal& s, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0)
        to = s.size();
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i)
        e += double(s[i]) * s[i];
    return e;
}

/// Two cascaded second-order low-passes (cookbook, Q = 0.7071) in double.
std::vector<double> lowPass(const Signal& x, double cutoff, double rate)
{
    const double w = 2.0 * Pi * cutoff / rate;
    const double alpha = std::sin(w) / (2.0 * 0.70710678);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / 2.0 / a0, b1 = (1.0 - std::cos(w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y)
        {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

/// The lag (samples) by which b trails a, from the peak of their cross-correlation within +-maxLag.
int lagOf(const std::vector<double>& a, const std::vector<double>& b, int maxLag, std::size_t from)
{
    int best = 0;
    double top = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double c = 0.0;
        for (std::size_t i = from; i + maxLag < a.size(); ++i)
            c += a[i] * b[i + lag];
        if (c > top)
        {
            top = c;
            best = lag;
        }
    }
    return best;
}

/// A set built in memory: points, filter kind and counts as given.
class MemorySet : public Aurn::HrtfData
{
public:
    MemorySet(std::vector<HrtfPoint> list, Aurn::Hrtfs::FilterType type, unsigned coefficients, unsigned channels = 2,
              Aurn::Hrtfs::Architecture architecture = Aurn::Hrtfs::Binaural)
    {
        points = std::move(list);
        header.architecture = architecture;
        header.filterType = type;
        header.numCoefficients = coefficients;
        header.numChannels = channels;
        header.numPoints = static_cast<std::uint32_t>(points.size());
        header.samplingRate = 44100;
        header.fileName = "memory";
        // Runs after the points and the header count are set; the tree is built from them.
        buildKdTree();
    }
    void LoadFromFile(const velomdsp::File&) override {}
};

// The built-in set, dereferenced, so tests can read its points and header directly.
const Aurn::HrtfData& builtIn() { return *BinauralPanning::GetBuiltInHrtf(); }

/// A panner whose inputs the host's activity scan has marked: an input is active while it
/// carries signal.
template <typename P> class Scanned : public P
{
public:
    using P::P;
    // Drives the auto-mute scan with constant buffers longer than the threshold: ones for an
    // active input and zeros for an inactive one. It then checks that each inlet reached the
    // wanted state. GetSamplerate is read here, so the panner must be configured first.
    void SetActivity(const std::vector<bool>& active)
    {
        // The shortest threshold is 1 s: one scan of a second and a bit.
        this->EnableAutoMute(true);
        this->SetAutoMuteThreshold(1.0f);
        // At 48 kHz this is 48016 samples per inlet.
        const unsigned long n = static_cast<unsigned long>(this->GetSamplerate()) + 16;
        const std::vector<float> silence(n, 0.0f), sound(n, 1.0f);
        std::vector<const float*> in;
        for (bool a : active)
            in.push_back(a ? sound.data() : silence.data());
        this->autoMute.Process(in.data(), n);
        for (unsigned i = 0; i < active.size(); ++i)
            EXPECT_EQ(this->IsInletActive(i), active[i]);
    }
};

// ITD models -------------------------------------------------------------------------------------

/// phi folded to the front: pi - phi beyond pi/2, -pi - phi below -pi/2.
double folded(double phi)
{
    if (phi > Pi / 2)
        return Pi - phi;
    if (phi < -Pi / 2)
        return -Pi - phi;
    return phi;
}

// Sweeps head radius, distance, 29 azimuths and five elevations, and checks each model's ITD
// (twice the half difference, in ms) against its formula. Woodworth uses the folded azimuth and
// ignores elevation. LarcherJot uses the lateral angle, asin(sin az * cos el). Savioja is
// Woodworth times cos el. The models checked here are expected not to need a measured point, so
// the empty point is passed.
TEST(BinauralItd, ModelsMatchTheirClosedForms)
{
    const HrtfPoint& none = Aurn::HrtfData::GetEmptyPoint();
    for (double a : {0.05, 0.0875, 0.12})
        for (double r : {0.03, 0.5, 1.0, 3.0, 1000.0})
            for (double az = -175.0; az < 180.0; az += 12.5)
                for (double el : {-60.0, -20.0, 0.0, 35.0, 70.0})
                {
                    SCOPED_TRACE(testing::Message() << "a " << a << " r " << r << " az " << az << " el " << el);
                    const velomdsp::CartesianVector p = Direction(az, el, r);
                    const double phi = az * Pi / 180.0;
                    // The sine of the lateral angle: the source direction's component along the
                    // interaural axis on the unit sphere.
                    const double lateralSin = std::sin(phi) * std::cos(el * Pi / 180.0);
                    const double lateral = std::asin(lateralSin);
                    const double wood = a / SpeedOfSound * (folded(phi) + std::sin(folded(phi))) * 1000.0;
                    auto itd = [&](InterauralTimeDifference::Type t) {
                        return 2.0 * InterauralTimeDifference::ComputeHalfDifference(t, p, none, float(a));
                    };
                    EXPECT_NEAR(itd(InterauralTimeDifference::Woodworth), wood, 2e-5);
                    EXPECT_NEAR(itd(InterauralTimeDifference::LarcherJot),
                                a / SpeedOfSound * (lateral + lateralSin) * 1000.0, 2e-5);
                    EXPECT_NEAR(itd(InterauralTimeDifference::Savioja), wood * std::cos(el * Pi / 180.0), 2e-5);
                    EXPECT_EQ(itd(InterauralTimeDifference::None), 0.0);
                    if (el == 0.0)
                    {
                        // Basic is checked only in the horizontal plane, with ears at x = -a and x
                        // = +a. A source inside the head is put on its surface; r = 0.03 is inside
                        // every radius tried. For example, at a = 0.0875, r = 1, az = 90: left =
                        // 1.0875 m, right = 0.9125 m, so the ITD is 0.175 / 343.2 * 1000, about
                        // 0.51 ms.
                        const double rp = std::max(r, a);
                        const double x = rp * std::sin(phi), y = rp * std::cos(phi);
                        const double left = std::hypot(x + a, y), right = std::hypot(x - a, y);
                        EXPECT_NEAR(itd(InterauralTimeDifference::Basic), (left - right) / SpeedOfSound * 1000.0, 2e-5);
                    }
                    if (r == 1000.0)
                    {
                        // Only at 1000 m is Miller expected to agree with LarcherJot, and even
                        // then only to 1e-4 ms.
                        EXPECT_NEAR(itd(InterauralTimeDifference::Miller), itd(InterauralTimeDifference::LarcherJot),
                                    1e-4);
                    }
                }
}

TEST(BinauralItd, MillerTakesTheTangentAndArcBehindTheHead)
{
    // A source on the right at twice the radius: the right ear sees it straight (r - a), the
    // left ear's path runs along the tangent (sqrt(3) a) and round the arc (2 pi / 3 a).
    const double a = 0.1;
    const HrtfPoint& none = Aurn::HrtfData::GetEmptyPoint();
    const double D = InterauralTimeDifference::ComputeHalfDifference(InterauralTimeDifference::Miller,
                                                                     velomdsp::CartesianVector(0.2f, 0.0f, 0.0f), none,
                                                                     float(a));
    EXPECT_NEAR(2.0 * D, ((2.0 * Pi / 3.0 + std::sqrt(3.0)) * a - a) / SpeedOfSound * 1000.0, 1e-5);
    // The left ear's straight path is shorter than the tangent until the source has moved far
    // enough round; the two paths meet where the straight distance equals the tangent length.
    const double r = 0.3;
    // t is the tangent length from the source to the head, sqrt(0.09 - 0.01), about 0.283 m.
    const double t = std::sqrt(r * r - a * a);
    double previous = 0.0;
    for (double az = 0.0; az <= 90.0; az += 0.5)
    {
        const double beta = az * Pi / 180.0;
        // Law of cosines for each ear's straight distance, with the ears a to either side of the
        // centre.
        const double far = std::sqrt(r * r + a * a + 2 * a * r * std::sin(beta));
        const double near = std::sqrt(r * r + a * a - 2 * a * r * std::sin(beta));
        // gamma is the angle at the head's centre between the source direction and the tangent
        // point.
        const double gamma = std::acos(a / r);
        // An ear whose straight path is shorter than the tangent is taken as seen directly;
        // otherwise the path is the tangent plus an arc. At az = 0 both straight paths are
        // sqrt(0.1), about 0.316 m, which is longer than t. Both ears then take (pi/2 - gamma) * a
        // + t, about 0.034 + 0.283 m, so the ITD is 0.
        const double left = far < t ? far : (Pi / 2 + beta - gamma) * a + t;
        const double right = near < t ? near : (Pi / 2 - beta - gamma) * a + t;
        const double got = 2.0 * InterauralTimeDifference::ComputeHalfDifference(
                                      InterauralTimeDifference::Miller, Direction(az, 0.0, r), none, float(a));
        EXPECT_NEAR(got, (left - right) / SpeedOfSound * 1000.0, 2e-5) << az;
        // A 1e-6 ms slack lets rounding pass in the monotonicity check.
        EXPECT_GE(got, previous - 1e-6) << "the ITD grows towards the side, " << az;
        previous = got;
    }
}

TEST(BinauralItd, LatencyModesAndEdges)
{
    struct Case
    {
        const char* name;
        InterauralTimeDifference::Type type;
        velomdsp::CartesianVector p;
        float itd;
        float radius;
        InterauralTimeDifference::LatencyMode mode;
        float left;
        float right;
    };
    using I = InterauralTimeDifference;
    // The Woodworth half difference at 90 degrees for a = 0.0875: 0.0875 * 1000 / 686.4 * (pi/2 +
    // 1), about 0.328 ms.
    const double wood = 0.0875 * 1000.0 / (2 * 343.2) * (Pi / 2 + 1);
    // With a fixed latency the table expects 1 +/- D ms per ear. Without latency the nearer ear
    // gets 0 and the farther ear 2D. A measured ITD of 3 gives 3 and 0, not 2.5 and -0.5. A
    // measured 0.5 gives D = 0.25 around 1 ms. An out-of-range type acts as measured. An
    // out-of-range latency mode gives zeros.
    const Case cases[] = {
        {"front, basic", I::Basic, {0, 1, 0}, 0, 0.0875f, I::FixedLatency, 1, 1},
        {"front, miller", I::Miller, {0, 1, 0}, 0, 0.0875f, I::FixedLatency, 1, 1},
        {"front, larcherjot", I::LarcherJot, {0, 1, 0}, 0, 0.0875f, I::FixedLatency, 1, 1},
        {"right, woodworth", I::Woodworth, {1, 0, 0}, 0, 0.0875f, I::FixedLatency, float(1 + wood), float(1 - wood)},
        {"right, woodworth, no latency", I::Woodworth, {1, 0, 0}, 0, 0.0875f, I::NoLatency, float(2 * wood), 0},
        {"left, woodworth, no latency", I::Woodworth, {-1, 0, 0}, 0, 0.0875f, I::NoLatency, 0, float(2 * wood)},
        {"none", I::None, {1, 0, 0}, 0, 0.0875f, I::FixedLatency, 1, 1},
        {"none, no latency", I::None, {1, 0, 0}, 0, 0.0875f, I::NoLatency, 0, 0},
        {"measured 3 ms", I::Measurement, {1, 0, 0}, 3.0f, 0.0875f, I::FixedLatency, 3, 0},
        {"measured -3 ms", I::Measurement, {1, 0, 0}, -3.0f, 0.0875f, I::FixedLatency, 0, 3},
        {"value 9 acts as measured", static_cast<I::Type>(9), {1, 0, 0}, 0.5f, 0.0875f, I::FixedLatency, 1.25f, 0.75f},
        {"unknown latency mode", I::Woodworth, {1, 0, 0}, 0, 0.0875f, static_cast<I::LatencyMode>(4), 0, 0},
        // Undefined formulas give D = 0: a head of radius 0 round a source at its centre.
        {"miller, no head, centre", I::Miller, {0, 0, 0}, 0, 0.0f, I::FixedLatency, 1, 1},
        {"basic, no head, centre", I::Basic, {0, 0, 0}, 0, 0.0f, I::FixedLatency, 1, 1},
    };
    for (const Case& c : cases)
    {
        HrtfPoint point;
        point.itd = c.itd;
        float left = -1.0f, right = -1.0f;
        I::ComputeMonauralDelays(c.type, c.p, point, c.radius, left, right, c.mode);
        EXPECT_TRUE(std::isfinite(left) && std::isfinite(right)) << c.name;
        EXPECT_NEAR(left, c.left, 2e-5f) << c.name;
        EXPECT_NEAR(right, c.right, 2e-5f) << c.name;
    }
    // Every model, both modes: left - right = 2D and no negative delay, also at the centre.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    // Runs types 0 to 7 in both modes, 200 random positions each. The first position is the
    // centre, and every third call uses a zero head radius. Each case must give finite,
    // non-negative delays whose difference is exactly 2D.
    for (int t = 0; t <= 7; ++t)
        for (auto mode : {I::FixedLatency, I::NoLatency})
            for (int k = 0; k < 200; ++k)
            {
                const velomdsp::CartesianVector p = k == 0 ? velomdsp::CartesianVector(0, 0, 0)
                                                           : velomdsp::CartesianVector(u(random), u(random), u(random));
                HrtfPoint point;
                point.itd = u(random);
                float left = 0, right = 0;
                const auto type = static_cast<I::Type>(t);
                I::ComputeMonauralDelays(type, p, point, k % 3 == 0 ? 0.0f : 0.09f, left, right, mode);
                const double D = I::ComputeHalfDifference(type, p, point, k % 3 == 0 ? 0.0f : 0.09f);
                ASSERT_TRUE(std::isfinite(left) && std::isfinite(right)) << t;
                EXPECT_GE(left, 0.0f);
                EXPECT_GE(right, 0.0f);
                EXPECT_NEAR(left - right, 2 * D, 1e-5) << t;
            }
    // The measured model reads the set's nearest point; without a set both delays are 0.
    I model;
    float left = -1, right = -1;
    model.GetMonauralDelays(velomdsp::CartesianVector(1, 0, 0), nullptr, left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
    model.GetMonauralDelays(velomdsp::CartesianVector(1, 0, 0), &builtIn(), left, right);
    EXPECT_NEAR(left, 1.341544f, 1e-6f);
    EXPECT_NEAR(right, 0.658456f, 1e-6f);
}

// Base -------------------------------------------------------------------------------------------

/// Records what the base hands to the concrete panner.
class Probe : public BinauralPanning
{
public:
    explicit Probe(unsigned n) : BinauralPanning(n, 2) {}
    void Process(float**, const float**, unsigned long) override {}
    void ProcessAdding(float**, const float**, unsigned long) override {}
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool, bool force) override
    {
        ++calls;
        forced += force ? 1 : 0;
        last[index] = relative;
    }
    int calls = 0;
    int forced = 0;
    std::map<unsigned, velomdsp::CartesianVector> last;
};

void expectNear(const velomdsp::CartesianVector& a, const velomdsp::CartesianVector& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// With a yaw of 90, a source straight ahead at (0, 1, 0) must reach the panner at (-1, 0, 0), on
// the left.
TEST(BinauralBase, ListenerPositionAndYaw)
{
    Probe probe(3);
    probe.SetListenerYaw(90.0f);
    probe.SetSourcePosition(0, {0, 1, 0}, false, false);
    expectNear(probe.last[0], {-1, 0, 0});

    // Moving the listener by v equals moving every source by -v; a yaw of alpha equals turning
    // every source by -alpha.
    const velomdsp::CartesianVector sources[] = {{1.5f, 0.3f, -0.2f}, {-0.4f, 2.0f, 0.7f}, {0.0f, -3.0f, 1.0f}};
    const velomdsp::CartesianVector v(0.3f, -0.7f, 0.25f);
    for (float alpha : {0.0f, 37.0f, -120.0f})
    {
        // The reference Probe keeps its listener at the origin with no yaw. The position handed on
        // is then the turned difference itself, which the moved Probe must reproduce.
        Probe moved(3), reference(3);
        moved.SetListenerPosition(v);
        moved.SetListenerYaw(alpha);
        const double a = alpha * Pi / 180.0;
        for (unsigned i = 0; i < 3; ++i)
        {
            moved.SetSourcePosition(i, sources[i], false, false);
            const velomdsp::CartesianVector d(sources[i].x - v.x, sources[i].y - v.y, sources[i].z - v.z);
            // Turning a point by -alpha in navigation azimuth: counterclockwise seen from above.
            const velomdsp::CartesianVector turned(float(std::cos(a) * d.x - std::sin(a) * d.y),
                                                   float(std::sin(a) * d.x + std::cos(a) * d.y), d.z);
            reference.SetSourcePosition(i, turned, false, false);
            expectNear(moved.last[i], reference.last[i]);
        }
    }

    // Listener changes re-position every source with force; non-finite values are ignored.
    Probe p(2);
    p.calls = p.forced = 0;
    p.SetListenerPosition(velomdsp::CartesianVector(1, 0, 0));
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(p.forced, 2);
    p.SetListenerPosition(velomdsp::CartesianVector(NAN, 0, 0));
    p.SetListenerYaw(INFINITY);
    p.SetListenerHeadRadius(NAN);
    p.SetSourcePosition(1, velomdsp::CartesianVector(0, NAN, 0), false, false);
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(p.GetListenerPosition().x, 1.0f);
    EXPECT_EQ(p.GetSourcePositions()[1].y, 1.0f) << "the default source position stays";
    EXPECT_THROW(p.SetSourcePosition(2, {0, 1, 0}, false, false), velomdsp::Exception);
}

// Each model setting that changes must reposition all three sources. Setting the same value again,
// by enum or by name, must not. The forced count of 9 shows that all nine repositionings, ITD type
// and latency mode included, were forced.
TEST(BinauralBase, ModelSettingsRepositionOnlyOnChange)
{
    Probe p(3);
    p.SetITDType(InterauralTimeDifference::Woodworth);
    EXPECT_EQ(p.calls, 3);
    p.SetITDType(InterauralTimeDifference::Woodworth);
    p.SetITDType("woodworth");
    EXPECT_EQ(p.calls, 3);
    p.SetITDLatencyMode(InterauralTimeDifference::NoLatency);
    p.SetITDLatencyMode("nolatency");
    EXPECT_EQ(p.calls, 6);
    // A new head radius reaches the ITD model and every source at once; the same radius does
    // nothing.
    p.SetListenerHeadRadius(0.1f);
    EXPECT_EQ(p.calls, 9);
    EXPECT_EQ(p.forced, 9);
    EXPECT_EQ(p.GetITD().GetListenerHeadRadius(), 0.1f);
    p.SetListenerHeadRadius(0.1f);
    EXPECT_EQ(p.calls, 9);

    // Outputs 0 and 1 are the ears. Every other index, negative ones included, is expected to read
    // "dumpout".
    EXPECT_STREQ(p.GetOutputDescription(0).C_Str(), "left");
    EXPECT_STREQ(p.GetOutputDescription(1).C_Str(), "right");
    EXPECT_STREQ(p.GetOutputDescription(2).C_Str(), "dumpout");
    EXPECT_STREQ(p.GetOutputDescription(-1).C_Str(), "dumpout");
    EXPECT_FALSE(p.Is2DPanner());
}

// Ear paths --------------------------------------------------------------------------------------

const float* kemarRecord(unsigned g) { return Aurn::Kemar::hrtf_2b_KEMAR_44100 + g * 26 + 1; }

// Each ear path must match a double-precision reference. The cascade must agree to 3e-4 relative
// error. The 97-tap FIR must agree to 1e-6, in blocks of 50, shorter than its configured 64. The
// pass-through path is expected to copy, or add, exactly, and it runs unconfigured on one block of
// 3000 samples.
TEST(BinauralEarPath, FiltersMatchDoublePrecisionReferences)
{
    const Signal x = noise(3000, 1);
    const std::vector<double> xd(x.begin(), x.end());
    // Type 1 without the delay: the cascade of the 4n + 1 list.
    for (unsigned g : {0u, 260u, 314u, 500u})
    {
        HrtfFiltering path(BinauralPanning::BiquadFilter, false);
        path.Configure(48000.0f, 64, true);
        path.SetNumCoefficients(25);
        path.SetCoefficients(kemarRecord(g), true);
        Signal y(x.size());
        for (std::size_t s = 0; s < x.size(); s += 64)
            path.Process(y.data() + s, x.data() + s, std::min<std::size_t>(64, x.size() - s));
        EXPECT_LT(relativeError(y, cascadeInDouble(kemarRecord(g), 6, xd), x.size()), 3e-4) << g;
    }
    // Type 0: direct convolution.
    std::vector<float> taps(97);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    for (float& t : taps)
        t = normal(random);
    HrtfFiltering fir(BinauralPanning::FIRFilter, true);
    fir.Configure(48000.0f, 64, true);
    fir.SetNumCoefficients(97);
    EXPECT_EQ(fir.GetFirOrder(), 96u);
    fir.SetCoefficients(taps.data(), true);
    Signal y(x.size());
    for (std::size_t s = 0; s < x.size(); s += 50)
        fir.Process(y.data() + s, x.data() + s, std::min<std::size_t>(50, x.size() - s));
    // Plain convolution from rest: output i sums taps k <= i, so the first samples see only part
    // of the filter.
    std::vector<double> convolved(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t k = 0; k < taps.size() && k <= i; ++k)
            convolved[i] += double(taps[k]) * x[i - k];
    EXPECT_LT(relativeError(y, convolved, x.size()), 1e-6);
    // Type 2: a copy that ignores coefficients.
    HrtfFiltering copy(BinauralPanning::PassThrough, true);
    copy.SetCoefficients(taps.data(), true);
    Signal z(x.size());
    copy.Process(z.data(), x.data(), x.size());
    EXPECT_EQ(z, x);
    Signal added(x.size(), 1.0f);
    copy.ProcessAdding(added.data(), x.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(added[i], 1.0f + x[i]);
}

TEST(BinauralEarPath, SizingAndTypes)
{
    // The biquad default must be 6 cells from 25 coefficients, and 13 coefficients give (13 - 1) /
    // 4 = 3 cells. The FIR default order is 511, and 256 coefficients give order 255. Each type
    // keeps its own count when the type switches away and back.
    HrtfFiltering path(BinauralPanning::BiquadFilter, true);
    EXPECT_EQ(path.GetNumCascades(), 6u);
    EXPECT_EQ(path.GetNumCoefficients(), 25u);
    path.SetNumCoefficients(13);
    EXPECT_EQ(path.GetNumCascades(), 3u);
    path.SetFilterType(BinauralPanning::FIRFilter);
    EXPECT_EQ(path.GetFirOrder(), 511u);
    path.SetNumCoefficients(256);
    EXPECT_EQ(path.GetFirOrder(), 255u);
    path.SetFilterType(BinauralPanning::BiquadFilter);
    EXPECT_EQ(path.GetNumCascades(), 3u) << "the cell count is kept across type changes";
    path.SetFilterType(BinauralPanning::FIRFilter);
    EXPECT_EQ(path.GetFirOrder(), 255u);
    EXPECT_EQ(path.GetNumCoefficients(), 256u);
}

// The coefficients change at the start of block 5, which is sample 320.
TEST(BinauralEarPath, ChangesAreImmediateOrCrossfaded)
{
    const unsigned block = 64;
    const Signal x = noise(2048, 4);
    const std::vector<double> xd(x.begin(), x.end());
    const float* before = kemarRecord(100);
    const float* after = kemarRecord(400);
    const std::size_t change = 5 * block;
    auto run = [&](bool immediate) {
        HrtfFiltering path(BinauralPanning::BiquadFilter, false);
        path.Configure(48000.0f, block, true);
        path.SetCoefficients(before, true);
        Signal y(x.size());
        for (std::size_t s = 0; s < x.size(); s += block)
        {
            if (s == change)
                path.SetCoefficients(after, immediate);
            path.Process(y.data() + s, x.data() + s, block);
        }
        return y;
    };
    // oldFilter is what the first filter would give on the whole input had nothing changed.
    const std::vector<double> oldFilter = cascadeInDouble(before, 6, xd);
    // The new filter starts from rest at the block of the change.
    const std::vector<double> tail(xd.begin() + change, xd.end());
    const std::vector<double> newTail = cascadeInDouble(after, 6, tail);
    // Both checks scale their tolerance by the largest absolute value of the old filter's output.
    const double peak = *std::max_element(oldFilter.begin(), oldFilter.end(),
                                          [](double a, double b) { return std::fabs(a) < std::fabs(b); });

    const Signal immediate = run(true);
    // An immediate change drops the old filter's state. From sample 320 on, the output must equal
    // the new filter started from rest on the input's tail.
    for (std::size_t i = change; i < x.size(); ++i)
        ASSERT_NEAR(immediate[i], newTail[i - change], 5e-4 * std::fabs(peak)) << i;

    // The old filter plays through the block of the change, then 5 ms (240 samples) of the
    // linear law mix both.
    const Signal faded = run(false);
    const std::size_t fadeStart = change + block;
    const double length = 240.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double expected = oldFilter[i];
        if (i >= fadeStart)
        {
            // k rises from 0 at sample 384 to 1 at sample 624. At sample 504, for example, old and
            // new outputs each count half.
            const double k = std::min(1.0, double(i - fadeStart) / length);
            expected = (1.0 - k) * oldFilter[i] + k * newTail[i - change];
        }
        ASSERT_NEAR(faded[i], expected, 5e-4 * std::fabs(peak)) << i;
    }
}

// Direct panner ----------------------------------------------------------------------------------

TEST(BinauralDirect, RecordsRenderAsScipyFiltersThem)
{
    // The reference file must hold all three records; otherwise the later .at lookups would throw.
    const Reference& ref = reference();
    ASSERT_EQ(ref.records.size(), 3u) << "binaural_reference.txt missing or incomplete";
    // The front: both ears bit for bit.
    {
        auto pan = makeDirect();
        pan->SetSourcePosition(0, {0, 1, 0}, true, false);
        // The direct panner is expected to pick point 260 for a source straight ahead, and to give
        // both ears identical bits.
        EXPECT_EQ(pan->GetVoice(0).lastIndex, 260);
        const auto out = render(*pan, {noise(4096, 2)}, 64);
        EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
    }
    // Under "none" both delays are 1 ms (48 samples): each ear is its record's filter times
    // sqrt(2)/2, 48 samples late.
    struct Case
    {
        velomdsp::CartesianVector p;
        int point;
        int left;
        int right;
    };
    // A source at +x picks point 314, with the left ear on record 314 and the right ear on 278,
    // the record that a source at -x picks. The -x case swaps them. The ear away from the point's
    // side thus takes the mirrored point's record.
    for (const Case& c : {Case{{0, 1, 0}, 260, 260, 260}, Case{{1, 0, 0}, 314, 314, 278},
                          Case{{-1, 0, 0}, 278, 278, 314}})
    {
        auto pan = makeDirect();
        pan->SetITDType(InterauralTimeDifference::None);
        pan->SetSourcePosition(0, c.p, true, true);
        EXPECT_EQ(pan->GetVoice(0).lastIndex, c.point);
        const auto out = render(*pan, {unitImpulse(1024)}, 64);
        for (int ear = 0; ear < 2; ++ear)
        {
            std::vector<double> expected = ref.records.at(ear == 0 ? c.left : c.right);
            for (double& v : expected)
                v *= Root2Over2;
            // 48 samples in the line's float arithmetic lie a hair short of 48: the sample before
            // leaks at the level of that fraction.
            for (int i = 0; i < 48; ++i)
                EXPECT_LT(std::fabs(out[ear][i]), 1e-5f);
            // Record 314's sharper resonance costs the single-precision cascade a little more.
            const int record = ear == 0 ? c.left : c.right;
            // Each ear is compared from its 48th output sample with the record scaled by
            // sqrt(2)/2, over 512 samples.
            EXPECT_LT(relativeError(out[ear], expected, 512, 48), record == 260 ? 1e-4 : 2.5e-4)
                << c.point << " ear " << ear;
        }
    }
}

TEST(BinauralDirect, SideSourcesLeadAndDominateTheNearEar)
{
    for (float side : {1.0f, -1.0f})
    {
        SCOPED_TRACE(side > 0 ? "+90" : "-90");
        auto pan = makeDirect();
        pan->SetSourcePosition(0, {side, 0, 0}, true, false);
        // The measured delays for the built-in set at 90 degrees, as in the ITD model test. They
        // differ by about 0.683 ms, or 32.8 samples at 48 kHz.
        const float nearDelay = 0.658456f, farDelay = 1.341544f;
        EXPECT_NEAR(pan->GetVoice(0).left.GetDelay(), side > 0 ? farDelay : nearDelay, 1e-6f);
        EXPECT_NEAR(pan->GetVoice(0).right.GetDelay(), side > 0 ? nearDelay : farDelay, 1e-6f);
        const auto out = render(*pan, {noise(48000 / 2, 9)}, 64);
        const Signal& nearEar = out[side > 0 ? 1 : 0];
        const Signal& farEar = out[side > 0 ? 0 : 1];
        // The near ear must carry at least 6 dB more energy, counted from sample 1000 on, past the
        // start.
        EXPECT_GE(10.0 * std::log10(energy(nearEar, 1000) / energy(farEar, 1000)), 6.0);
        const auto a = lowPass(nearEar, 1500.0, 48000.0);
        const auto b = lowPass(farEar, 1500.0, 48000.0);
        // The lag of the far ear behind the near one, searched within 96 samples (2 ms) in the
        // band below 1500 Hz, and converted to milliseconds. The near ear must lead by 0.5 to 1
        // ms.
        const double lead = lagOf(a, b, 96, 1000) / 48.0;
        EXPECT_GE(lead, 0.5);
        EXPECT_LE(lead, 1.0);
    }
}

TEST(BinauralDirect, MirroredSourcesSwapTheEarsBitForBit)
{
    const auto& points = builtIn().GetPoints();
    for (unsigned g : {7u, 120u, 314u, 333u, 451u, 600u})
    {
        // A point of the set, pulled slightly towards the front-up: away from cell borders.
        velomdsp::CartesianVector p = points[g].position;
        // A point on the median plane would mirror onto itself, so it is skipped.
        if (std::fabs(p.x) < 1e-3f)
            continue;
        // Doubling the distance and adding 0.01 to y and z moves the position off any tie between
        // neighbouring points. The mirrored position then finds the mirrored point, and the two
        // renderings must be each other's ears, bit for bit.
        p = velomdsp::CartesianVector(p.x * 2.0f, p.y * 2.0f + 0.01f, p.z * 2.0f + 0.01f);
        const velomdsp::CartesianVector mirrored(-p.x, p.y, p.z);
        auto a = makeDirect();
        auto b = makeDirect();
        a->SetSourcePosition(0, p, true, false);
        b->SetSourcePosition(0, mirrored, true, false);
        const Signal x = noise(2048, g);
        const auto outA = render(*a, {x}, 64);
        const auto outB = render(*b, {x}, 64);
        EXPECT_EQ(std::memcmp(outA[0].data(), outB[1].data(), x.size() * sizeof(float)), 0) << g;
        EXPECT_EQ(std::memcmp(outA[1].data(), outB[0].data(), x.size() * sizeof(float)), 0) << g;
    }
}

TEST(BinauralDirect, FiltersFollowTheNearestPointAndAnalyticDelaysEveryMove)
{
    auto pan = makeDirect();
    pan->SetSourcePosition(0, Direction(30.0, 0.0, 1.0), false, false);
    // 1024 samples at 48 kHz exceed the 240-sample crossfade, so nothing is pending afterwards.
    render(*pan, {Signal(1024, 0.0f)}, 64); // past the crossfade
    const auto first = pan->GetVoice(0).lastIndex;
    const float delay = pan->GetVoice(0).left.GetDelay();
    // A radial move inside the cell changes nothing under the measured model...
    pan->SetSourcePosition(0, Direction(30.0, 0.0, 2.0), false, false);
    EXPECT_EQ(pan->GetVoice(0).lastIndex, first);
    EXPECT_EQ(pan->GetVoice(0).left.GetDelay(), delay);
    EXPECT_FALSE(pan->GetVoice(0).left.GetBiquads()->IsPending());
    // ...while under "miller" the delays follow (the filters stay).
    pan->SetITDType("miller");
    // SetITDType repositions the source, so this delay is already the Miller value at 2 m.
    const float near = pan->GetVoice(0).left.GetDelay();
    render(*pan, {Signal(1024, 0.0f)}, 64);
    // At 0.15 m the Miller delays must change while the nearest point, and hence the filters, stay
    // the same and start no crossfade.
    pan->SetSourcePosition(0, Direction(30.0, 0.0, 0.15), false, false);
    EXPECT_EQ(pan->GetVoice(0).lastIndex, first);
    EXPECT_NE(pan->GetVoice(0).left.GetDelay(), near);
    EXPECT_FALSE(pan->GetVoice(0).left.GetBiquads()->IsPending());
    // Force recomputes the filters.
    pan->SetSourcePosition(0, Direction(30.0, 0.0, 0.15), false, true);
    EXPECT_TRUE(pan->GetVoice(0).left.GetBiquads()->IsPending());
    // Another point: new filters.
    pan->SetSourcePosition(0, Direction(-100.0, 20.0, 1.0), false, false);
    EXPECT_NE(pan->GetVoice(0).lastIndex, first);
}

/// The three test points of the built-in set as FIR filters: each ear's cascade impulse
/// response in double, 4096 taps.
std::shared_ptr<const Aurn::HrtfData> firSetOf(const std::vector<unsigned>& which, unsigned taps)
{
    std::vector<HrtfPoint> list;
    const auto& points = builtIn().GetPoints();
    for (unsigned g : which)
    {
        HrtfPoint p = points[g];
        p.numCoefficients = taps;
        p.index = static_cast<std::uint32_t>(list.size());
        velomdsp::Vector<float> c;
        for (int ear = 0; ear < 2; ++ear)
        {
            // Each built-in point holds 25 coefficients per ear: the left ear's first, then the
            // right ear's.
            const auto ir = cascadeInDouble(points[g].coefficients.data() + ear * 25, 6, impulse(taps));
            for (double v : ir)
                c.PushBack(static_cast<float>(v));
        }
        p.coefficients = c;
        list.push_back(p);
    }
    return std::make_shared<MemorySet>(list, Aurn::Hrtfs::FIR, taps);
}

TEST(BinauralDirect, FirSetsRenderTheCascadesWithoutDelayLines)
{
    const auto set = firSetOf({260, 314, 278}, 4096);
    for (const velomdsp::CartesianVector& p : {velomdsp::CartesianVector(0, 1, 0), velomdsp::CartesianVector(1, 0, 0),
                                               velomdsp::CartesianVector(-1, 0, 0)})
    {
        auto biquads = makeDirect();
        biquads->SetITDType(InterauralTimeDifference::None);
        biquads->SetSourcePosition(0, p, true, true);
        // The biquad rendering under "none" is the reference. It carries the 48-sample delay
        // lines, so it is read 48 samples later than the FIR rendering.
        const auto expected = render(*biquads, {unitImpulse(1024 + 48)}, 64);

        auto fir = makeDirect();
        ASSERT_TRUE(fir->InstallHrtf(set));
        EXPECT_EQ(fir->GetFilterType(), BinauralPanning::FIRFilter);
        // Installing a FIR set must switch the path to FIR, with an order of the tap count minus
        // one.
        EXPECT_EQ(fir->GetVoice(0).left.GetFirOrder(), 4095u);
        fir->SetSourcePosition(0, p, true, false);
        const auto got = render(*fir, {unitImpulse(1024 + 48)}, 64);
        for (int ear = 0; ear < 2; ++ear)
        {
            double e = 0.0, s = 0.0;
            for (int i = 0; i < 1024; ++i)
            {
                const double d = double(got[ear][i]) - expected[ear][i + 48];
                e += d * d;
                s += double(expected[ear][i + 48]) * expected[ear][i + 48];
            }
            // The single-precision cascade of record 314 (its sharper resonance) reaches -75 dB.
            EXPECT_LT(10.0 * std::log10(e / s), p.y == 1.0f ? -80.0 : -70.0) << ear;
        }
        // Against the double-precision filters themselves the FIR path is exact to float
        // rounding.
        const Reference& ref = reference();
        // The same ear-to-record choice as the biquad test: both ears on 260 in front, and the +x
        // source's far ear on 278.
        const int records[2] = {p.y == 1.0f ? 260 : (p.x > 0 ? 314 : 278), p.y == 1.0f ? 260 : (p.x > 0 ? 278 : 314)};
        for (int ear = 0; ear < 2; ++ear)
        {
            std::vector<double> expected = ref.records.at(records[ear]);
            for (double& v : expected)
                v *= Root2Over2;
            EXPECT_LT(relativeError(got[ear], expected, 512), 1e-5) << ear;
        }
        // The FFT method, another ITD model and interpolation time change nothing.
        auto other = makeDirect();
        ASSERT_TRUE(other->InstallHrtf(set));
        // The FFT convolution, a Woodworth ITD and a 3-unit interpolation time must all give bits
        // identical to the first FIR rendering. The test thus expects FIR sets to ignore the ITD
        // model entirely.
        other->SetFIRFiltersImplementationMethod(velomdsp::Filter::FFTConvolution);
        other->SetITDType("woodworth");
        other->SetInterpolationTime(3.0f);
        other->SetSourcePosition(0, p, true, true);
        const auto same = render(*other, {unitImpulse(1024 + 48)}, 64);
        EXPECT_EQ(same, got);
    }
}

TEST(BinauralDirect, MeasuredFirSetsPutTheSideSourceAtTheNearEar)
{
    // The first path is where libmysofa installs its data; the second is under the project's test
    // data.
    const std::string files[] = {"/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa",
                                 std::string(VELOM_TESTDATA_DIR) + "/sofa/FHK_HRIR_L2354.sofa"};
    int tried = 0;
    for (const std::string& path : files)
    {
        if (!std::filesystem::exists(path))
            continue;
        std::shared_ptr<const Aurn::HrtfData> set;
        try
        {
            set = std::make_shared<const Aurn::Hrtf>(velomdsp::File(velomdsp::String(path.c_str())));
        }
        catch (const velomdsp::Exception&)
        {
            // GTEST_SKIP returns from the test, so one unreadable set skips the checks for both
            // files.
            GTEST_SKIP() << "SOFA sets cannot be read yet (" << path << ")";
        }
        ++tried;
        for (float side : {1.0f, -1.0f})
        {
            SCOPED_TRACE(path + (side > 0 ? " +90" : " -90"));
            auto pan = makeDirect();
            ASSERT_TRUE(pan->InstallHrtf(set));
            pan->SetSourcePosition(0, {side, 0, 0}, true, true);
            const auto out = render(*pan, {noise(48000 / 2, 9)}, 64);
            const Signal& nearEar = out[side > 0 ? 1 : 0];
            const Signal& farEar = out[side > 0 ? 0 : 1];
            EXPECT_GE(10.0 * std::log10(energy(nearEar, 1000) / energy(farEar, 1000)), 6.0);
            const double lead = lagOf(lowPass(nearEar, 1500.0, 48000.0), lowPass(farEar, 1500.0, 48000.0), 96, 1000) /
                                48.0;
            EXPECT_GE(lead, 0.5);
            EXPECT_LE(lead, 1.0);
        }
    }
    if (tried == 0)
        GTEST_SKIP() << "no SOFA set found (libmysofa1's data, ../shared/testdata/sofa)";
}

// Writes the built-in table as a coll file of 710 lines: the 1-based index, a comma, the record's
// 26 floats and a semicolon. Nine significant digits, %.9g, carry any float exactly through text
// and back, so the set read back renders bit for bit as the built-in one.
std::string collOfBuiltIn(const std::string& folder)
{
    const std::string path = folder + "/kemar-copy.coll";
    std::ofstream file(path);
    char text[32];
    for (unsigned g = 0; g < 710; ++g)
    {
        file << (g + 1) << ",";
        for (unsigned i = 0; i < 26; ++i)
        {
            std::snprintf(text, sizeof text, " %.9g", double(Aurn::Kemar::hrtf_2b_KEMAR_44100[g * 26 + i]));
            file << text;
        }
        file << ";\n";
    }
    return path;
}

TEST(BinauralDirect, InstallAcceptsBinauralSetsAndRefusesTheRest)
{
    const Signal x = noise(4096, 12);
    // Clearing and then placing the source immediately and with force gives each rendering the
    // same starting state. Renderings with different sets can then be compared exactly.
    auto rendering = [&](BinauralPanningDirect& pan) {
        pan.Clear();
        pan.SetSourcePosition(0, Direction(60.0, 10.0), true, true);
        return render(pan, {x}, 64);
    };
    auto pan = makeDirect();
    const auto original = rendering(*pan);

    std::vector<HrtfPoint> points(builtIn().GetPoints().begin(), builtIn().GetPoints().end());
    // In order: one channel; a near-field architecture; an FFT filter type; no coefficients; 24
    // coefficients, which is not 4n + 1; a FIR with none; no points; a FIR of 512 whose points
    // hold only 25 per ear; no set at all. Each must be refused, leave the built-in set installed
    // and change nothing in the output.
    std::vector<std::shared_ptr<const Aurn::HrtfData>> refused = {
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 25, 1),
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 25, 2, Aurn::Hrtfs::NearfieldCompensationFilter),
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::FFT, 25),
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 0),
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 24),
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::FIR, 0),
        std::make_shared<MemorySet>(std::vector<HrtfPoint>{}, Aurn::Hrtfs::BiquadCells, 25),
        std::make_shared<MemorySet>(points, Aurn::Hrtfs::FIR, 512), // too few coefficients per point
        nullptr,
    };
    for (std::size_t k = 0; k < refused.size(); ++k)
    {
        EXPECT_FALSE(pan->InstallHrtf(refused[k])) << k;
        EXPECT_EQ(pan->GetHrtfSet(), BinauralPanning::GetBuiltInHrtf()) << k;
        EXPECT_EQ(rendering(*pan), original) << k;
    }

    // "kemar" and a coll copy of the built-in table play as the built-in set.
    EXPECT_TRUE(pan->LoadHrtfFromFile(velomdsp::File(velomdsp::String("kemar"))));
    EXPECT_EQ(rendering(*pan), original);
    const std::string folder = (std::filesystem::temp_directory_path() / "aurn-binaural-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the template needs a writable,
    // NUL-terminated buffer.
    std::vector<char> pattern(folder.begin(), folder.end());
    pattern.push_back('\0');
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = collOfBuiltIn(pattern.data());
    EXPECT_TRUE(pan->LoadHrtfFromFile(velomdsp::File(velomdsp::String(path.c_str()))));
    EXPECT_EQ(pan->GetHrtfHeaderInfos()->numPoints, 710u);
    EXPECT_EQ(rendering(*pan), original);
    std::filesystem::remove_all(pattern.data());

    // A FIR set changes every path's type and length before the sources are recomputed; a
    // biquad set brings them back.
    EXPECT_TRUE(pan->InstallHrtf(firSetOf({260, 314, 278}, 64)));
    EXPECT_EQ(pan->GetVoice(0).left.GetFilterType(), BinauralPanning::FIRFilter);
    // A non-negative point index shows the source was recomputed against the new set.
    EXPECT_GE(pan->GetVoice(0).lastIndex, 0);
    EXPECT_TRUE(pan->InstallHrtf(BinauralPanning::GetBuiltInHrtf()));
    EXPECT_EQ(pan->GetVoice(0).left.GetFilterType(), BinauralPanning::BiquadFilter);
    EXPECT_EQ(rendering(*pan), original);

    velomdsp::StringArray lines;
    pan->PrintInfos(lines);
    velomdsp::StringArray header;
    pan->GetHrtfHeaderInfos()->Print(header);
    // PrintInfos is expected to list exactly the header's lines, in order.
    ASSERT_EQ(lines.Size(), header.Size());
    for (unsigned i = 0; i < lines.Size(); ++i)
        EXPECT_EQ(lines[i], header[i]);
}

TEST(BinauralDirect, ProcessAddingIntoZerosEqualsProcessAndSkipsInactiveSources)
{
    for (unsigned sources : {1u, 3u})
    {
        auto a = makeDirect(sources);
        auto b = makeDirect(sources);
        std::vector<Signal> inputs;
        for (unsigned i = 0; i < sources; ++i)
        {
            inputs.push_back(noise(2048, 20 + i));
            // Positions are set without immediate, so both panners start with the same crossfade.
            // The two twins then differ only in Process against ProcessAdding.
            a->SetSourcePosition(i, Direction(40.0 * i - 50.0, 5.0 * i), false, false);
            b->SetSourcePosition(i, Direction(40.0 * i - 50.0, 5.0 * i), false, false);
        }
        const auto processed = render(*a, inputs, 64);
        const auto added = render(*b, inputs, 64, nullptr, true);
        EXPECT_EQ(processed, added) << sources;
    }
    // One source with an inactive input: silence. Two sources, one inactive: the other alone.
    Scanned<BinauralPanningDirect> one(1, 2);
    one.Configure(48000.0f, 64, true);
    one.SetSourcePosition(0, {1, 0, 0}, true, false);
    one.SetActivity({false});
    const auto silent = render(one, {noise(512, 1)}, 64);
    // An inactive single input must give exactly zero, with no filter tails.
    EXPECT_EQ(energy(silent[0]) + energy(silent[1]), 0.0);

    Scanned<BinauralPanningDirect> two(2, 2);
    two.Configure(48000.0f, 64, true);
    auto alone = makeDirect(1);
    two.SetSourcePosition(0, {1, 0, 0}, true, false);
    two.SetSourcePosition(1, {-1, 0, 0}, true, false);
    alone->SetSourcePosition(0, {1, 0, 0}, true, false);
    two.SetActivity({true, false});
    const Signal x = noise(1024, 2);
    const auto both = render(two, {x, noise(1024, 3)}, 64);
    const auto single = render(*alone, {x}, 64);
    // With the second input inactive, the two-source panner must equal a one-source panner bit for
    // bit: the inactive source adds nothing, not even rounding.
    EXPECT_EQ(both, single);
}

TEST(BinauralDirect, EarPathsSideBySideEqualOnePathAfterAnother)
{
    // The panner runs its sources' ear paths together in vector lanes. The same moves through a
    // twin panner whose paths run one after another (HrtfFiltering::Process, then the sqrt(2)/2
    // scaling) give the same bits: through warm-ups, crossfades of either law, immediate changes,
    // ramped delays, blocks shorter than the maximum and groups of sources.
    struct Case
    {
        unsigned sources;
        const char* itd;
        const char* law;
    };
    for (const Case& c : {Case{1, "measurement", "linear"}, Case{2, "larcherjot", "cosine"},
                          Case{11, "measurement", "linear"}})
    {
        SCOPED_TRACE(c.sources);
        auto banked = makeDirect(c.sources);
        auto alone = makeDirect(c.sources);
        std::vector<Signal> inputs;
        for (unsigned i = 0; i < c.sources; ++i)
            inputs.push_back(noise(64, 40 + i));
        for (auto* pan : {banked.get(), alone.get()})
        {
            pan->SetITDType(c.itd);
            pan->SetCrossFadeType(c.law);
        }
        // Block lengths cycle through 64, 17, 1, 64, 33 and 64, so the lanes also see blocks
        // shorter than the configured 64.
        const unsigned long sizes[] = {64, 17, 1, 64, 33, 64};
        Signal tmp(64);
        std::vector<Signal> got(2, Signal(64)), want(2, Signal(64));
        for (unsigned b = 0; b < 120; ++b)
        {
            const unsigned long n = sizes[b % 6];
            for (unsigned i = 0; i < c.sources; ++i)
            {
                // About a cell per block, a jump now and then; some sources stand still.
                const bool still = i % 4 == 3;
                const double azimuth = 33.0 * i + (still ? 0.0 : 4.5 * b) + (b % 29 == 7 ? 90.0 : 0.0);
                const bool immediate = b == 0 || (b % 23 == 11 && i % 3 == 0);
                for (auto* pan : {banked.get(), alone.get()})
                    pan->SetSourcePosition(i, Direction(azimuth, 10.0 * std::sin(0.1 * b + i), 1.0 + 0.01 * b),
                                           immediate, false);
            }
            std::vector<const float*> in;
            for (unsigned i = 0; i < c.sources; ++i)
            {
                // Fresh noise per block and per source, the same for both panners.
                inputs[i] = noise(n, 1000 * b + i);
                in.push_back(inputs[i].data());
            }
            float* out[2] = {got[0].data(), got[1].data()};
            banked->Process(out, in.data(), n);
            for (auto& w : want)
                std::fill(w.begin(), w.end(), 0.0f);
            for (unsigned i = 0; i < c.sources; ++i)
            {
                auto& voice = alone->GetVoice(i);
                // A bitwise match needs the same operations in the same order. A single source is
                // written and then scaled in place; several are accumulated into zeroed buffers
                // with MulAdd, source by source. The twin's own Process never runs: it only holds
                // the voices driven here.
                if (c.sources == 1)
                {
                    voice.left.Process(want[0].data(), in[i], n);
                    voice.right.Process(want[1].data(), in[i], n);
                    velomdsp::SimdArray::Mul(want[0].data(), Root2Over2, n);
                    velomdsp::SimdArray::Mul(want[1].data(), Root2Over2, n);
                    continue;
                }
                voice.left.Process(tmp.data(), in[i], n);
                velomdsp::SimdArray::MulAdd(want[0].data(), tmp.data(), Root2Over2, n);
                voice.right.Process(tmp.data(), in[i], n);
                velomdsp::SimdArray::MulAdd(want[1].data(), tmp.data(), Root2Over2, n);
            }
            for (int ear = 0; ear < 2; ++ear)
                ASSERT_EQ(std::memcmp(got[ear].data(), want[ear].data(), n * sizeof(float)), 0)
                    << "block " << b << " ear " << ear;
        }
    }
}

// Early and diffuse panners ----------------------------------------------------------------------

TEST(BinauralEarly, DelaysAndGainsFollowTheLateralTerm)
{
    struct Case
    {
        velomdsp::CartesianVector p;
        float leftDelay, rightDelay, leftGain, rightGain;
    };
    // The table expects delays of 1 -/+ 0.35 s ms and gains of sqrt(2)/2 -/+ 0.35 s, where s is
    // the lateral term: 1 at +x, 0.5 at x = 0.5, -1 at x = -3, and 0 above or in front. For
    // example, at +x the left gain is 0.7071068 - 0.35 = 0.3571068.
    const Case cases[] = {
        {{1, 0, 0}, 1.35f, 0.65f, 0.357107f, 1.057107f},
        {{0, 0, 1}, 1.0f, 1.0f, Root2Over2, Root2Over2},
        {{0.5f, 0, 0}, 1.175f, 0.825f, 0.532107f, 0.882107f},
        {{0, 1, 0}, 1.0f, 1.0f, Root2Over2, Root2Over2},
        {{-3, 0, 0}, 0.65f, 1.35f, 1.057107f, 0.357107f},
    };
    for (const Case& c : cases)
    {
        BinauralPanningITD pan(1, 2);
        pan.Configure(48000.0f, 64, true);
        pan.SetSourcePosition(0, c.p, true, false);
        auto& v = pan.GetVoice(0);
        EXPECT_NEAR(v.leftDelay.GetDelay(), c.leftDelay, 1e-5f);
        EXPECT_NEAR(v.rightDelay.GetDelay(), c.rightDelay, 1e-5f);
        EXPECT_NEAR(v.leftGain.GetTarget(), c.leftGain, 1e-5f);
        EXPECT_NEAR(v.rightGain.GetTarget(), c.rightGain, 1e-5f);
        // An impulse comes out at the delays with the gains (1.35 ms at 48 kHz: between samples,
        // so only the energy is checked).
        const auto out = render(pan, {unitImpulse(1024)}, 64);
        // A fractional delay spreads the impulse over neighbouring samples. The square root of
        // each ear's energy then stands in for its gain, within 0.02.
        const double left = std::sqrt(energy(out[0])), right = std::sqrt(energy(out[1]));
        EXPECT_NEAR(left, c.leftGain, 0.02) << c.p.x;
        EXPECT_NEAR(right, c.rightGain, 0.02) << c.p.x;
    }
    // One inactive source: both outputs silent; ProcessAdding into zeros equals Process.
    Scanned<BinauralPanningITD> pan(1, 2);
    pan.Configure(48000.0f, 64, true);
    pan.SetSourcePosition(0, {1, 0, 0}, true, false);
    pan.SetActivity({false});
    const auto silent = render(pan, {noise(256, 1)}, 64);
    EXPECT_EQ(energy(silent[0]) + energy(silent[1]), 0.0);
    for (unsigned sources : {1u, 2u})
    {
        BinauralPanningITD a(sources, 2), b(sources, 2);
        std::vector<Signal> inputs;
        for (unsigned i = 0; i < sources; ++i)
        {
            // Configure runs once per source; the calls repeat the same settings.
            a.Configure(48000.0f, 64, true);
            b.Configure(48000.0f, 64, true);
            inputs.push_back(noise(1500, 30 + i));
            a.SetSourcePosition(i, Direction(70.0 * i - 30.0), false, false);
            b.SetSourcePosition(i, Direction(70.0 * i - 30.0), false, false);
        }
        // The sources are placed at 70-degree steps from -30 degrees, without immediate, in both
        // twins.
        EXPECT_EQ(render(a, inputs, 64), render(b, inputs, 64, nullptr, true)) << sources;
    }
}

/// H(e^jw) of a 2-cell table in the 4n + 1 layout.
std::complex<double> response(const float* t, double w)
{
    const std::complex<double> z = std::exp(std::complex<double>(0.0, w));
    std::complex<double> h = t[0];
    for (int k = 0; k < 2; ++k)
        h *= (1.0 + double(t[1 + 4 * k]) / z + double(t[2 + 4 * k]) / (z * z)) /
             (1.0 + double(t[3 + 4 * k]) / z + double(t[4 + 4 * k]) / (z * z));
    return h;
}

TEST(BinauralDiffuse, TablesAreStableAndKeepPowerAndCoherence)
{
    using namespace Aurn::BinauralPanningIACCHelper;
    for (unsigned row = 0; row < NumRates; ++row)
    {
        const double fs = Rates[row];
        for (const float* t : {ISCC_4_4_KEMAR_diffuse[row], IDCC_4_4_KEMAR_diffuse[row]})
            for (int k = 0; k < 2; ++k)
            {
                // z^2 + a1 z + a2: both roots inside the unit circle.
                const std::complex<double> a1 = t[3 + 4 * k], a2 = t[4 + 4 * k];
                // Both poles lie inside the unit circle; the quadratic formula's two roots are the
                // two poles.
                const std::complex<double> d = std::sqrt(a1 * a1 - 4.0 * a2);
                EXPECT_LT(std::abs((-a1 + d) / 2.0), 1.0);
                EXPECT_LT(std::abs((-a1 - d) / 2.0), 1.0);
            }
        for (double f = 20.0; f <= 0.45 * fs; f *= 1.05)
        {
            const double w = 2.0 * Pi * f / fs;
            const double s = std::norm(response(ISCC_4_4_KEMAR_diffuse[row], w));
            const double d = std::norm(response(IDCC_4_4_KEMAR_diffuse[row], w));
            // |S|^2 + |D|^2 must stay within 0.05 dB of 0.5 from 20 Hz to 0.45 fs. An ear fed S +
            // D or S - D then gets, summed over both ears, |S + D|^2 + |S - D|^2 = 2(|S|^2 +
            // |D|^2) = 1.
            EXPECT_NEAR(10.0 * std::log10((s + d) / 0.5), 0.0, 0.05) << fs << " " << f;
            if (f > 1000.0)
            {
                // Above 1 kHz the coherence ratio must stay under 0.1 in magnitude.
                EXPECT_LT(std::fabs((s - d) / (s + d)), 0.1) << fs << " " << f;
            }
        }
        const double w = 2.0 * Pi * 200.0 / fs;
        const double s = std::norm(response(ISCC_4_4_KEMAR_diffuse[row], w));
        const double d = std::norm(response(IDCC_4_4_KEMAR_diffuse[row], w));
        EXPECT_NEAR((s - d) / (s + d), 0.78, 0.05) << fs;
    }
}

TEST(BinauralDiffuse, ImpulsesGiveSumPlusAndMinusDifference)
{
    const Reference& ref = reference();
    ASSERT_EQ(ref.sum.size(), 2u);
    struct Case
    {
        float rate;
        int table;
    };
    // 44.1 and 48 kHz must use their own tables. A rate of 50000 is expected to use the 44.1 kHz
    // tables.
    for (const Case& c : {Case{44100.0f, 44100}, Case{48000.0f, 48000}, Case{50000.0f, 44100}})
    {
        BinauralPanningIACC pan(2, 2);
        pan.Configure(c.rate, 64, true);
        // Past the start-up crossfade from the empty filters.
        render(pan, {Signal(2048, 0.0f), Signal(2048, 0.0f)}, 64);
        const auto out = render(pan, {unitImpulse(4096), Signal(4096, 0.0f)}, 64);
        const auto& S = ref.sum.at(c.table);
        const auto& D = ref.difference.at(c.table);
        std::vector<double> left(S.size()), right(S.size());
        for (std::size_t i = 0; i < S.size(); ++i)
        {
            // An impulse into input 0 must come out as S + D on the left and S - D on the right.
            left[i] = S[i] + D[i];
            right[i] = S[i] - D[i];
        }
        EXPECT_LT(relativeError(out[0], left, 4096), 1e-4) << c.rate;
        EXPECT_LT(relativeError(out[1], right, 4096), 1e-4) << c.rate;
    }
}

TEST(BinauralDiffuse, RoutingAndConnections)
{
    // Builds a scanned diffuse panner at 48 kHz, sets the inlet and outlet status when one is
    // given, and marks activity when given. It then renders the inputs in blocks of 64.
    auto renderWith = [](unsigned sources, const std::vector<short>& status, const std::vector<Signal>& inputs,
                         const std::vector<bool>& active = {}) {
        Scanned<BinauralPanningIACC> pan(sources, 2);
        pan.Configure(48000.0f, 64, true);
        if (!status.empty())
            pan.SetInletsAndOutletsStatus(status.data());
        if (!active.empty())
            pan.SetActivity(active);
        return render(pan, inputs, 64);
    };
    const Signal a = noise(2048, 1), b = noise(2048, 2), c = noise(2048, 3);
    Signal ac(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ac[i] = a[i] + c[i];
    // Inputs 0 and 2 feed the left work channel, input 1 the right; input 2 only while active.
    const auto three = renderWith(3, {}, {a, b, c});
    const auto two = renderWith(2, {}, {ac, b});
    for (int ear = 0; ear < 2; ++ear)
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(three[ear][i], two[ear][i], 1e-5f);
    // An inactive third input is left out; an unconnected output silences both.
    const auto skipped = renderWith(3, {}, {a, b, c}, {true, true, false});
    EXPECT_EQ(skipped, renderWith(2, {}, {a, b}));
    // Two inputs and two outputs give four status entries. With the last one set to 0, the test
    // expects silence on both ears.
    const auto cut = renderWith(2, {1, 1, 1, 0}, {a, b});
    EXPECT_EQ(energy(cut[0]) + energy(cut[1]), 0.0);
    // Linear: the engine pans the sum of its sources' clusters once.
    const auto first = renderWith(2, {}, {a, b});
    const auto second = renderWith(2, {}, {c, a});
    Signal sum0(a.size()), sum1(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        sum0[i] = a[i] + c[i];
        sum1[i] = b[i] + a[i];
    }
    const auto together = renderWith(2, {}, {sum0, sum1});
    for (int ear = 0; ear < 2; ++ear)
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(together[ear][i], first[ear][i] + second[ear][i], 5e-5f);
    // Positions and listener settings change nothing.
    BinauralPanningIACC pan(2, 2);
    pan.Configure(48000.0f, 64, true);
    pan.SetSourcePosition(0, {1, 0, 0}, true, true);
    pan.SetListenerYaw(40.0f);
    pan.SetITDType("basic");
    // A source position, a yaw and an ITD type set on one panner must leave its output
    // bit-identical to a default panner.
    EXPECT_EQ(render(pan, {a, b}, 64), renderWith(2, {}, {a, b}));
}

/// Spectra of real signals by a radix-2 DFT, X(k) = sum x(n) e^(-2 pi i k n / size) (size a
/// power of two), with its tables and buffers made once.
class Spectra
{
public:
    explicit Spectra(std::size_t n)
        : size(n), cosines(n / 2), sines(n / 2), re(n), im(n), left(n / 2 + 1), right(n / 2 + 1)
    {
        for (std::size_t k = 0; k < size / 2; ++k)
        {
            cosines[k] = std::cos(2.0 * Pi * double(k) / double(size));
            sines[k] = -std::sin(2.0 * Pi * double(k) / double(size));
        }
    }

    /// In place over re and im.
    void transform()
    {
        // Bit-reversal permutation: j counts in reversed bit order as i counts up. At size 8, i =
        // 1, 3 and 4 meet j = 4, 6 and 2, and the swaps pair 1 with 4 and 3 with 6.
        for (std::size_t i = 1, j = 0; i < size; ++i)
        {
            std::size_t bit = size >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
            {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        // Butterflies of growing length. stride picks e^(-2 pi i k / len) out of the tables built
        // for the full size.
        for (std::size_t len = 2; len <= size; len <<= 1)
        {
            const std::size_t half = len / 2, stride = size / len;
            for (std::size_t i = 0; i < size; i += len)
                for (std::size_t k = 0; k < half; ++k)
                {
                    const double wr = cosines[k * stride], wi = sines[k * stride];
                    const std::size_t a = i + k, b = a + half;
                    const double vr = re[b] * wr - im[b] * wi, vi = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - vr;
                    im[b] = im[a] - vi;
                    re[a] += vr;
                    im[a] += vi;
                }
        }
    }

    /// left(k) and right(k), bins 0 to size/2, of two real signals from sample `from` on
    /// (zero-padded): one complex DFT of L + iR, whose bins k and size - k hold both.
    void ears(const Signal& l, const Signal& r, std::size_t from = 0)
    {
        // Past the end of either signal the buffers are zero-filled.
        for (std::size_t i = 0; i < size; ++i)
        {
            re[i] = from + i < l.size() ? l[from + i] : 0.0;
            im[i] = from + i < r.size() ? r[from + i] : 0.0;
        }
        transform();
        for (std::size_t k = 0; k <= size / 2; ++k)
        {
            // For k = 0 the partner bin is 0 itself. Splitting Z into conj-symmetric and
            // antisymmetric parts gives L(k) = (Z(k) + conj Z(N - k)) / 2 and R(k) = (Z(k) - conj
            // Z(N - k)) / 2i.
            const std::size_t m = (size - k) % size;
            const std::complex<double> z(re[k], im[k]), zm(re[m], -im[m]);
            left[k] = 0.5 * (z + zm);
            right[k] = std::complex<double>(0.0, -0.5) * (z - zm);
        }
    }

    const std::size_t size;
    std::vector<double> cosines, sines, re, im;
    std::vector<std::complex<double>> left, right;
};

/// Mean of a spectrum over the octave band centred on fc (edges fc / sqrt 2 and fc sqrt 2).
double octaveMean(const std::vector<double>& p, double fc, double fs)
{
    // p holds bins 0 to N/2 over 0 to fs/2. For 513 bins at 44100 Hz, df is about 43.07 Hz, and
    // the 1 kHz band, 707 to 1414 Hz, takes bins 17 to 32.
    const double df = fs / (2.0 * double(p.size() - 1));
    double sum = 0.0;
    int count = 0;
    for (std::size_t k = 0; k < p.size(); ++k)
        if (double(k) * df >= fc / std::sqrt(2.0) && double(k) * df < fc * std::sqrt(2.0))
        {
            sum += p[k];
            ++count;
        }
    return sum / count;
}

TEST(BinauralLevels, DirectAndDiffusePannersKeepTheSourcePowerPerOctave)
{
    // A source heard from every direction of the built-in (diffuse-field equalised) set, its
    // ears' powers summed and averaged over the directions, keeps the source's power in every
    // octave from 125 Hz to 8 kHz, as the diffuse panner keeps its inputs' power: a source and
    // its reverberation keep their balance. At the set's own rate, 44.1 kHz.
    const float fs = 44100.0f;
    // Both the maximum block length and the render block equal the impulse length, so each
    // direction renders as a single block.
    const std::size_t length = 1024;
    const double centres[] = {125, 250, 500, 1000, 2000, 4000, 8000};
    std::vector<double> direct(length / 2 + 1, 0.0);
    const auto& points = builtIn().GetPoints();
    ASSERT_EQ(points.size(), 710u);
    Spectra spectra(length);
    auto pan = makeDirect(1, fs, length);
    const std::vector<Signal> impulse = {unitImpulse(length)};
    for (const HrtfPoint& p : points)
    {
        pan->Clear();
        pan->SetSourcePosition(0, p.position, true, true);
        // Placing the source exactly on each point must select that point, so every one of the 710
        // records is heard once.
        ASSERT_EQ(pan->GetVoice(0).lastIndex, p.index);
        const auto out = render(*pan, impulse, length);
        spectra.ears(out[0], out[1]);
        for (std::size_t k = 0; k < direct.size(); ++k)
            direct[k] += (std::norm(spectra.left[k]) + std::norm(spectra.right[k])) / double(points.size());
    }
    std::vector<double> diffuse[2];
    for (int input = 0; input < 2; ++input)
    {
        BinauralPanningIACC iacc(2, 2);
        iacc.Configure(fs, 512, true);
        // 2048 zeros in blocks of 512 pass the diffuse panner's start-up crossfade before the
        // impulse.
        render(iacc, {Signal(2048, 0.0f), Signal(2048, 0.0f)}, 512); // past the start-up crossfade
        const Signal silence(length, 0.0f);
        const auto out = render(iacc, {input == 0 ? unitImpulse(length) : silence, input == 1 ? unitImpulse(length) : silence}, 512);
        spectra.ears(out[0], out[1]);
        diffuse[input].resize(direct.size());
        for (std::size_t k = 0; k < direct.size(); ++k)
            diffuse[input][k] = std::norm(spectra.left[k]) + std::norm(spectra.right[k]);
    }
    for (double fc : centres)
    {
        const double d = 10.0 * std::log10(octaveMean(direct, fc, fs));
        // The direction-averaged direct power and each diffuse input's power must each be within
        // 1.5 dB of unity per octave, and within 1.5 dB of each other.
        EXPECT_NEAR(d, 0.0, 1.5) << "direct, octave " << fc << " Hz";
        for (int input = 0; input < 2; ++input)
        {
            const double r = 10.0 * std::log10(octaveMean(diffuse[input], fc, fs));
            EXPECT_NEAR(r, 0.0, 1.5) << "diffuse input " << input << ", octave " << fc << " Hz";
            EXPECT_NEAR(d, r, 1.5) << "octave " << fc << " Hz";
        }
    }
}

TEST(BinauralDiffuse, IndependentNoisesKeepTheirPowerWithTheTablesCoherence)
{
    // At every rate of the tables: two independent noises of equal power, one per input, leave
    // each output at that power per octave band, and the outputs' coherence is the tables'
    // (|S|^2 - |D|^2) / (|S|^2 + |D|^2). The noises are periodic with a flat spectrum (unit power
    // in every bin, random phases); the panner being linear, each input is rendered alone and
    // the two runs' powers and cross-spectra are summed, which is what independence gives
    // without the scatter of a finite realisation. Past the start-up crossfade and the filters'
    // transients (two periods), one period is analysed.
    using namespace Aurn::BinauralPanningIACCHelper;
    const std::size_t period = 4096;
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * Pi);
    Spectra spectra(period);
    auto flatNoise = [&] {
        std::vector<double>& re = spectra.re;
        std::vector<double>& im = spectra.im;
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        // Bins 1 to N/2 - 1 get unit magnitude with random phases, and the conjugate mirror gives
        // N - k. DC and Nyquist stay zero, so the signal is real.
        for (std::size_t k = 1; k < period / 2; ++k)
        {
            const double a = phase(generator);
            re[k] = re[period - k] = std::cos(a);
            im[k] = std::sin(a);
            im[period - k] = -std::sin(a);
        }
        // The inverse transform by the forward one: x = conj(DFT(conj X)) / size.
        for (double& v : im)
            v = -v;
        spectra.transform();
        Signal x(3 * period);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(re[i % period] / double(period) * std::sqrt(double(period)));
        return x;
    };
    const Signal noises[2] = {flatNoise(), flatNoise()};
    for (unsigned row = 0; row < NumRates; ++row)
    {
        const double fs = Rates[row];
        SCOPED_TRACE(fs);
        std::vector<double> powerL(period / 2 + 1, 0.0), powerR(period / 2 + 1, 0.0), cross(period / 2 + 1, 0.0);
        for (int input = 0; input < 2; ++input)
        {
            BinauralPanningIACC pan(2, 2);
            pan.Configure(static_cast<float>(fs), 512, true);
            const Signal silence(noises[0].size(), 0.0f);
            const auto out = render(pan, {input == 0 ? noises[0] : silence, input == 1 ? noises[1] : silence}, 512);
            // Analysis starts at 2 * period, leaving one exact period. Its DFT has no leakage,
            // because the steady output is periodic too.
            spectra.ears(out[0], out[1], 2 * period);
            const auto& l = spectra.left;
            const auto& r = spectra.right;
            for (std::size_t k = 0; k < l.size(); ++k)
            {
                // Each input bin carries power `period` (unit power per bin times the length).
                powerL[k] += std::norm(l[k]) / double(period);
                powerR[k] += std::norm(r[k]) / double(period);
                cross[k] += std::real(l[k] * std::conj(r[k])) / double(period);
            }
        }
        const double df = fs / double(period);
        auto band = [&](const std::vector<double>& v, double lo, double hi) {
            double sum = 0.0;
            for (std::size_t k = 1; k < v.size(); ++k)
                if (double(k) * df >= lo && double(k) * df < hi)
                    sum += v[k];
            return sum;
        };
        // Octaves from 125 Hz, stopping before the upper edge passes 0.45 fs.
        for (double fc = 125.0; fc <= 8000.0 && fc * std::sqrt(2.0) <= 0.45 * fs; fc *= 2.0)
        {
            const double lo = fc / std::sqrt(2.0), hi = fc * std::sqrt(2.0);
            // Each noise brings power 1 per bin in the band: each output should carry as much.
            std::vector<double> ones(powerL.size(), 1.0), predicted(powerL.size(), 0.0);
            // bins counts the band's bins, so dividing by it turns a band sum into a mean per bin.
            const double bins = band(ones, lo, hi);
            EXPECT_NEAR(10.0 * std::log10(band(powerL, lo, hi) / bins), 0.0, 0.2) << "left, octave " << fc;
            EXPECT_NEAR(10.0 * std::log10(band(powerR, lo, hi) / bins), 0.0, 0.2) << "right, octave " << fc;
            for (std::size_t k = 1; k < predicted.size(); ++k)
            {
                const double w = 2.0 * Pi * double(k) / double(period);
                const double sum = std::norm(response(ISCC_4_4_KEMAR_diffuse[row], w));
                const double difference = std::norm(response(IDCC_4_4_KEMAR_diffuse[row], w));
                predicted[k] = (sum - difference) / (sum + difference);
            }
            // The coherence is formed from band sums of the cross and power spectra. The
            // prediction is the mean per bin of the tables' ratio over the same band.
            const double coherence = band(cross, lo, hi) / std::sqrt(band(powerL, lo, hi) * band(powerR, lo, hi));
            EXPECT_NEAR(coherence, band(predicted, lo, hi) / bins, 0.05) << "octave " << fc;
            if (lo > 1000.0)
            {
                EXPECT_LT(std::fabs(coherence), 0.1) << "octave " << fc;
            }
        }
        // About 0.78 at 200 Hz: the bin nearest to it.
        const auto k = static_cast<std::size_t>(std::lround(200.0 / df));
        EXPECT_NEAR(cross[k] / std::sqrt(powerL[k] * powerR[k]), 0.78, 0.05) << double(k) * df << " Hz";
    }
}

// Clicks -----------------------------------------------------------------------------------------

Signal testTone(std::size_t n, float rate)
{
    // 250 Hz and 2000 Hz sines; each has amplitude 0.1256, so their sum never exceeds 0.2512.
    Signal s(n);
    const double g = 0.25118864 / 2.0; // -12 dBFS peak shared by the two partials
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(g * (std::sin(2 * Pi * 250.0 * i / rate) + std::sin(2 * Pi * 2000.0 * i / rate)));
    return s;
}

// The largest absolute difference between neighbouring samples of any channel, from sample `from`
// on.
double largestStep(const std::vector<Signal>& out, std::size_t from)
{
    double step = 0.0;
    for (const Signal& s : out)
        for (std::size_t i = from + 1; i < s.size(); ++i)
            step = std::max(step, std::fabs(double(s[i]) - s[i - 1]));
    return step;
}

double peakOf(const std::vector<Signal>& out)
{
    double p = 0.0;
    for (const Signal& s : out)
        for (float v : s)
            p = std::max(p, double(std::fabs(v)));
    return p;
}

/// Moves one source along a path, one position per 64-frame block, and compares the largest
/// sample step with the steady renderings at the positions visited.
void expectNoClicks(const std::function<std::unique_ptr<Aurn::Pan>()>& make,
                    const std::function<velomdsp::CartesianVector(double)>& path, bool immediate, bool expectClicks,
                    double fadeSamples, const char* name, std::size_t n = 96000)
{
    const float rate = 48000.0f;
    const Signal x = testTone(n, rate);
    auto moving = make();
    const unsigned blocks = static_cast<unsigned>(n / 64);
    const auto out = render(*moving, {x}, 64, [&](unsigned b) {
        moving->SetSourcePosition(0, path(double(b) / blocks), immediate || b == 0, false);
    });
    const double moved = largestStep(out, 0);
    // Steady renderings at every 40th position visited.
    double steady = 0.0;
    // 38 still renderings, at blocks 0, 40, ... 1480. Each measures its steps only after 512
    // samples, past its own settling.
    for (unsigned b = 0; b < blocks; b += 40)
    {
        auto still = make();
        still->SetSourcePosition(0, path(double(b) / blocks), true, false);
        const auto settled = render(*still, {Signal(x.begin(), x.begin() + 2048)}, 64);
        steady = std::max(steady, largestStep(settled, 512));
    }
    // The bound allows 1.5 times the steady steps, plus twice the slope of a fade of the output's
    // peak over fadeSamples. For example, a peak of 0.25 over 240 samples adds about 0.0021.
    const double bound = 1.5 * steady + 2.0 * peakOf(out) / fadeSamples;
    if (expectClicks)
        EXPECT_GT(moved, bound) << name << ": the immediate jumps must show";
    else
        EXPECT_LE(moved, bound) << name;
}

TEST(BinauralClicks, MovingSourcesStayWithinTheSteadyBound)
{
    // One turn at ear height; two turns rising from -40 to +90 degrees at 1.5 m; 40 jumps of 90
    // degrees.
    auto circle = [](double t) { return Direction(360.0 * t, 0.0, 1.0); };
    auto spiral = [](double t) { return Direction(720.0 * t, -40.0 + 130.0 * t, 1.5); };
    auto jumps = [](double t) { return Direction(90.0 * std::floor(t * 40.0), 0.0, 1.0); };
    auto direct = [] {
        auto pan = makeDirect();
        return std::unique_ptr<Aurn::Pan>(pan.release());
    };
    // Sixteen points, so the circle moves through several FIR filters.
    const auto fir256 = firSetOf({260, 314, 278, 100, 200, 300, 400, 500, 600, 50, 150, 250, 350, 450, 550, 650},
                                 256);
    auto directFir = [&] {
        auto pan = makeDirect();
        pan->InstallHrtf(fir256);
        return std::unique_ptr<Aurn::Pan>(pan.release());
    };
    auto early = [] {
        auto pan = std::make_unique<BinauralPanningITD>(1, 2);
        pan->Configure(48000.0f, 64, true);
        return std::unique_ptr<Aurn::Pan>(pan.release());
    };
    // The allowances are 240 samples (5 ms at 48 kHz) for the direct panners and 1440 (30 ms) for
    // the early one. The immediate jumps must exceed their bound.
    expectNoClicks(direct, circle, false, false, 240.0, "direct, circle");
    expectNoClicks(direct, spiral, false, false, 240.0, "direct, spiral");
    expectNoClicks(directFir, circle, false, false, 240.0, "direct FIR, circle");
    expectNoClicks(early, circle, false, false, 1440.0, "early, circle");
    expectNoClicks(early, spiral, false, false, 1440.0, "early, spiral");
    expectNoClicks(direct, jumps, true, true, 240.0, "direct, immediate jumps");
}

// Real time --------------------------------------------------------------------------------------

TEST(BinauralRealTime, ProcessAllocatesNothing)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    std::vector<std::unique_ptr<Aurn::Pan>> panners;
    panners.emplace_back(new BinauralPanningDirect(2, 2));
    auto fir = std::make_unique<BinauralPanningDirect>(1, 2);
    fir->InstallHrtf(firSetOf({260, 314, 278}, 128));
    panners.push_back(std::move(fir));
    panners.emplace_back(new BinauralPanningITD(2, 2));
    panners.emplace_back(new BinauralPanningITD(1, 2));
    panners.emplace_back(new BinauralPanningIACC(4, 2));
    std::mt19937 random(2);
    // Lengths reach 700, beyond the configured 512, and the first two blocks take 700 each.
    std::uniform_int_distribution<unsigned long> lengths(1, 700);
    for (auto& pan : panners)
    {
        // Each panner is configured once, outside the timed calls.
        pan->Configure(48000.0f, 512, true);
        Channels in(pan->GetNumInputs(), 700);
        in.Noise(4);
        Channels out(2, 700);
        long allocations = 0;
        for (int b = 0; b < 60; ++b)
        {
            for (unsigned i = 0; i < pan->GetNumInputs(); ++i)
                pan->SetSourcePosition(i, Direction(b * 17.0, 0.0), false, false);
            const unsigned long n = b < 2 ? 700 : lengths(random);
            // The counter is made just before the call and read just after it; only allocations
            // inside Process or ProcessAdding count.
            velomdsp::testing::AllocationCounter counter;
            if (b % 2 == 0)
                pan->Process(out.out(), in.in(), n);
            else
                pan->ProcessAdding(out.out(), in.in(), n);
            allocations += counter.Count();
        }
        EXPECT_EQ(allocations, 0) << typeid(*pan).name();
    }
}

} // namespace

// Near-field panner ------------------------------------------------------------------------------

namespace
{

using Aurn::BinauralPanningNearfield;

// A near-field panner with two outputs at 48 kHz and a maximum block of 64.
std::unique_ptr<BinauralPanningNearfield> makeNearfield(unsigned sources = 1)
{
    auto pan = std::make_unique<BinauralPanningNearfield>(sources, 2);
    pan->Configure(48000.0f, 64, true);
    return pan;
}

/// The ray from the ear through q meets the sphere of radius R round the origin at E + t (q - E),
/// t > 0: |E + t d|^2 = R^2, solved in double.
std::array<double, 3> rayOnSphere(const velomdsp::CartesianVector& E, const velomdsp::CartesianVector& q, double R)
{
    const double d[3] = {double(q.x) - E.x, double(q.y) - E.y, double(q.z) - E.z};
    const double e[3] = {E.x, E.y, E.z};
    const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double b = 2 * (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]);
    const double c = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] - R * R;
    const double t = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    return {e[0] + t * d[0], e[1] + t * d[1], e[2] + t * d[2]};
}

TEST(BinauralNearfield, DistanceGainsAfterTheirRamp)
{
    struct Case
    {
        velomdsp::CartesianVector p;
        float gain;
    };
    // The expected gains follow 2.08 / distance, with the distance held at 0.2 m at least. 2.08 m
    // gives 1, 1.04 gives 2, and 4.16 gives 0.5. Both 0.112 m and 0.2 m give 2.08 / 0.2 = 10.4.
    for (const Case& c : {Case{{0, 2.08f, 0}, 1.0f}, Case{{1.04f, 0, 0}, 2.0f}, Case{{0, 0.1f, -0.05f}, 10.4f},
                          Case{{0, 0, 0.2f}, 10.4f}, Case{{-4.16f, 0, 0}, 0.5f}})
    {
        auto pan = makeNearfield();
        pan->SetSourcePosition(0, c.p, true, true);
        // Whatever immediate says, the gain ramps over 30 ms (1440 samples), sample by sample.
        const auto out = render(*pan, {Signal(2048, 0.0f)}, 64);
        EXPECT_NEAR(pan->GetVoice(0).leftGain.GetValue(), c.gain, 1e-4f);
        EXPECT_NEAR(pan->GetVoice(0).rightGain.GetValue(), c.gain, 1e-4f);
    }
    auto pan = makeNearfield();
    render(*pan, {Signal(2048, 0.0f)}, 64);
    // Moving to 0.5 m after settling sets a new target of 4.16.
    pan->SetSourcePosition(0, {0, 0.5f, 0}, true, false);
    Signal gains(64);
    // Inside a block the gain moves every sample: no step between blocks.
    velomdsp::Ramp copy(pan->GetVoice(0).leftGain);
    copy.Process(gains.data(), 64);
    EXPECT_NE(gains[0], gains[63]);
    EXPECT_NEAR(gains[1] - gains[0], gains[63] - gains[62], 1e-5f);
}

TEST(BinauralNearfield, EarsTakeTheirOwnDirectionsOnTheSphere)
{
    const double R = 2.08;
    std::mt19937 random(8);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    auto pan = makeNearfield();
    for (int k = 0; k < 40; ++k)
    {
        const velomdsp::CartesianVector p(u(random), u(random), u(random));
        pan->SetSourcePosition(0, p, false, false);
        const auto& v = pan->GetVoice(0);
        // The test applies the same lift as the panner before casting each ear's ray to the 2.08 m
        // sphere. The projection must lie on the sphere, and the ear's point must be the one
        // nearest the projection.
        const velomdsp::CartesianVector q = BinauralPanningNearfield::Lifted(p, 0.2f);
        for (int ear = 0; ear < 2; ++ear)
        {
            const velomdsp::CartesianVector E = ear == 0 ? pan->GetLeftEar() : pan->GetRightEar();
            const auto expected = rayOnSphere(E, q, R);
            const velomdsp::CartesianVector got = ear == 0 ? v.leftProjection : v.rightProjection;
            EXPECT_NEAR(got.x, expected[0], 1e-5);
            EXPECT_NEAR(got.y, expected[1], 1e-5);
            EXPECT_NEAR(got.z, expected[2], 1e-5);
            EXPECT_NEAR(std::sqrt(double(got.x) * got.x + double(got.y) * got.y + double(got.z) * got.z), R, 1e-5);
            const velomdsp::CartesianVector on{static_cast<float>(expected[0]), static_cast<float>(expected[1]),
                                               static_cast<float>(expected[2])};
            EXPECT_EQ(ear == 0 ? v.leftPoint : v.rightPoint, builtIn().GetNearestHrtfPoint(on).index);
        }
    }
    // A frontal source: mirrored projections, the left ear's to the right of the median plane.
    pan->SetSourcePosition(0, {0, 1, 0}, false, false);
    const auto& v = pan->GetVoice(0);
    // The left ear sits at -x, so its ray through a frontal source crosses to +x.
    EXPECT_GT(v.leftProjection.x, 0.0f);
    EXPECT_FLOAT_EQ(v.leftProjection.x, -v.rightProjection.x);
    EXPECT_FLOAT_EQ(v.leftProjection.y, v.rightProjection.y);
    // The lift keeps the side of the horizontal plane.
    expectNear(BinauralPanningNearfield::Lifted({0, 0.1f, -0.05f}, 0.2f), {0, 0.1f, -0.17320508f});
    expectNear(BinauralPanningNearfield::Lifted({0, 0.1f, 0.05f}, 0.2f), {0, 0.1f, 0.17320508f});
    expectNear(BinauralPanningNearfield::Lifted({0, 1.0f, -0.05f}, 0.2f), {0, 1.0f, -0.05f});
}

TEST(BinauralNearfield, OnTheSphereItRendersAsTheDirectPanner)
{
    const auto& points = builtIn().GetPoints();
    for (unsigned g : {260u, 314u, 90u, 500u})
    {
        const velomdsp::CartesianVector u = points[g].position;
        const float n = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        // On the 2.08 m sphere each ear's ray through p hits the sphere at p itself (t = 1), and
        // the distance gain is 1. Both ears then use p's nearest point, as in the direct panner.
        const velomdsp::CartesianVector p(u.x * 2.08f / n, u.y * 2.08f / n, u.z * 2.08f / n);
        auto near = makeNearfield();
        auto direct = makeDirect();
        near->SetSourcePosition(0, p, false, false);
        direct->SetSourcePosition(0, p, false, false);
        const Signal x = noise(9600, g);
        const auto a = render(*near, {x}, 64);
        const auto b = render(*direct, {x}, 64);
        // After 100 ms both have settled.
        for (int ear = 0; ear < 2; ++ear)
            for (std::size_t i = 4800; i < x.size(); ++i)
                ASSERT_NEAR(a[ear][i], b[ear][i], 1e-5f) << g << " ear " << ear << " at " << i;
    }
}

TEST(BinauralNearfield, HeadRadiusEarsAndInfos)
{
    auto pan = makeNearfield();
    pan->SetListenerHeadRadius(3.0f);
    // The radius is expected to clamp to the range 0 to 2.08.
    EXPECT_EQ(pan->GetListenerHeadRadius(), 2.08f);
    pan->SetListenerHeadRadius(-1.0f);
    EXPECT_EQ(pan->GetListenerHeadRadius(), 0.0f);
    // The radius reaches the ITD model and moves the ears.
    pan->SetListenerHeadRadius(0.3f);
    EXPECT_EQ(pan->GetITD().GetListenerHeadRadius(), 0.3f);
    expectNear(pan->GetRightEar(), {0.3f, 0, 0});
    // A source on an ear: that ear takes the point nearest to the source.
    pan->SetSourcePosition(0, {0.3f, 0, 0}, false, false);
    EXPECT_EQ(pan->GetVoice(0).rightPoint, builtIn().GetNearestHrtfPoint({0.3f, 0, 0}).index);
    const auto out = render(*pan, {noise(1024, 3)}, 64);
    for (const Signal& s : out)
        for (float v : s)
            ASSERT_TRUE(std::isfinite(v));

    // The set's header under its title, then the empty compensation set's header under its own:
    // each line a label padded with blanks to 40 characters, " : " and the value.
    velomdsp::StringArray lines, header;
    pan->PrintInfos(lines);
    pan->GetHrtfHeaderInfos()->Print(header);
    ASSERT_EQ(header.Size(), 15u);
    // 1 title plus 15 header lines, then 1 title plus 15 lines for the empty compensation set: 32
    // lines in all.
    ASSERT_EQ(lines.Size(), 32u);
    EXPECT_STREQ(lines[0].C_Str(), "HRTF INFOS : ");
    for (unsigned long i = 0; i < header.Size(); ++i)
        EXPECT_EQ(lines[1 + i], header[i]) << i;
    EXPECT_STREQ(lines[16].C_Str(), "NEARFIELD INFOS : ");
    const std::pair<const char*, const char*> empty[] = {{"filename", ""},
                                                         {"owner", ""},
                                                         {"subject", ""},
                                                         {"copyright", ""},
                                                         {"hrtf type", "NearfieldCompensationFilter"},
                                                         {"filter type", "BiquadCells"},
                                                         {"symmetrization", "true"},
                                                         {"spatial interpolation", "unknown"},
                                                         {"original measurement set", ""},
                                                         {"interpolation set", ""},
                                                         {"coefficients", "0"},
                                                         {"channels", "0"},
                                                         {"sampling rate", "0"},
                                                         {"points", "0"},
                                                         {"date", ""}};
    for (std::size_t i = 0; i < std::size(empty); ++i)
    {
        // Each expected line is the label padded with blanks to 40 characters, then " : " and the
        // value.
        std::string label = empty[i].first;
        label.resize(40, ' ');
        EXPECT_EQ(std::string(lines[17 + i].C_Str()), label + " : " + empty[i].second) << i;
    }
    EXPECT_EQ(pan->GetNearfieldCompensationFilters().GetNumPoints(), 0u);
    EXPECT_EQ(pan->GetNearfieldCompensationFilters().GetMaxDistance(), 0.0f);
}

TEST(BinauralNearfield, EmptyCompensationLeavesTheEarFiltersAlone)
{
    // With no compensation filters a near source renders, per ear, that ear's point's cascade
    // (run in double) times the distance gain and sqrt(2)/2, 1 ms late under "none".
    const unsigned c = builtIn().GetHrtfHeaderInfos().numCoefficients;
    // 25 coefficients give (25 - 1) / 4 = 6 sections per ear.
    const unsigned sections = (c - 1) / 4;
    struct Case
    {
        velomdsp::CartesianVector p;
        double gain;
    };
    // At 0.5 m the gain is 2.08 / 0.5 = 4.16. At 0.15 m the distance is held at 0.2, giving 10.4.
    // At sqrt(1.25) m, about 1.118 m, the gain is about 1.860.
    for (const Case& k : {Case{{0.3f, 0.4f, 0}, 4.16}, Case{{-0.1f, 0.1f, -0.05f}, 10.4},
                          Case{{0, 1.0f, 0.5f}, 2.08 / std::sqrt(1.25)}})
    {
        auto pan = makeNearfield();
        pan->SetITDType(InterauralTimeDifference::None);
        pan->SetSourcePosition(0, k.p, false, false);
        // Gains ramp over 30 ms and filters crossfade over 5 ms: the impulse comes after both.
        const std::size_t at = 2400;
        const auto out = render(*pan, {unitImpulse(at + 1024, at)}, 64);
        const auto& v = pan->GetVoice(0);
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto point = ear == 0 ? v.leftPoint : v.rightPoint;
            ASSERT_GE(point, 0);
            const auto& coefficients = builtIn().GetPoints()[std::size_t(point)].coefficients;
            std::vector<double> expected = cascadeInDouble(coefficients.data() + (ear == 0 ? 0 : c), sections,
                                                           impulse(512));
            for (double& x : expected)
                x *= k.gain * Root2Over2;
            // Read 48 samples after the impulse: the 1 ms delay under "none".
            EXPECT_LT(relativeError(out[ear], expected, 512, at + 48), 2.5e-4)
                << k.p.x << " " << k.p.y << " " << k.p.z << " ear " << ear;
        }
    }
}

TEST(BinauralNearfield, MovingSourcesStayWithinTheSteadyBound)
{
    auto make = [] {
        auto pan = makeNearfield();
        return std::unique_ptr<Aurn::Pan>(pan.release());
    };
    auto circle = [](double t) { return Direction(360.0 * t, 0.0, 0.5); };
    auto radial = [](double t) { return Direction(60.0, 10.0, 2.0 - 1.75 * t); };
    // A circle at 0.5 m, and a radial approach from 2 m to 0.25 m, each over 48000 samples, with
    // the 5 ms and 30 ms fade allowances.
    expectNoClicks(make, circle, false, false, 240.0, "near-field, circle", 48000);
    expectNoClicks(make, radial, false, false, 1440.0, "near-field, radial", 48000);
}

TEST(BinauralNearfield, ProcessAllocatesNothing)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    BinauralPanningNearfield pan(2, 2);
    pan.Configure(48000.0f, 512, true);
    Channels in(2, 700);
    in.Noise(4);
    Channels out(2, 700);
    std::mt19937 random(2);
    std::uniform_int_distribution<unsigned long> lengths(1, 700);
    long allocations = 0;
    for (int b = 0; b < 40; ++b)
    {
        // Only one of the two sources moves in each block, in turn. The distance grows from 0.3 m
        // to 4.2 m, passing through the 0.2 to 2.08 m gain range.
        pan.SetSourcePosition(b % 2, Direction(b * 17.0, 0.0, 0.3 + 0.1 * b), false, false);
        velomdsp::testing::AllocationCounter counter;
        pan.Process(out.out(), in.in(), b < 2 ? 700 : lengths(random));
        allocations += counter.Count();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace

} // namespace binaural_panning_test
