// The head-model binaural panners: the spherical head's shadow filters against the published
// rigid-sphere model mapped by scipy (tools/make_head_model_cases.py), measured through the
// panner too; its delays against the "larcherjot" model; its edge cases; the rate-change re-design.
// The snowman's torso shadow against a ray-sphere test, its sizes and scale, and sweeps of extreme
// sizes without NaN or jumps between neighbouring directions. No allocation while processing.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "pan/AurnBinauralPanningSnowmanModel.h"
#include "pan/AurnBinauralPanningSphericalHeadModel.h"
#include "pan/AurnInterauralTimeDifference.h"

namespace head_model_test
{

using Aurn::BinauralPanningSnowmanModel;
using Aurn::BinauralPanningSphericalHeadModel;
using Aurn::InterauralTimeDifference;
using Aurn::Pan;
using aurntest::Channels;

namespace
{
struct HeadCase
{
    float radius, rate;
    velomdsp::CartesianVector direction;
    float left[3], right[3];
    double leftDC, leftNyquist, rightDC, rightNyquist;
};

std::vector<HeadCase> ReadHeadCases()
{
    std::vector<HeadCase> cases;
    std::ifstream file(VELOM_SOURCE_DIR "/libaurn/tests/data/spherical_head_reference.txt");
    std::string line;
    while (std::getline(file, line))
    {
        std::istringstream in(line);
        std::string key;
        HeadCase c;
        in >> key >> c.radius >> c.rate >> c.direction.x >> c.direction.y >> c.direction.z;
        in >> c.left[0] >> c.left[1] >> c.left[2] >> c.right[0] >> c.right[1] >> c.right[2];
        in >> c.leftDC >> c.leftNyquist >> c.rightDC >> c.rightNyquist;
        if (key == "case" && in)
            cases.push_back(c);
    }
    return cases;
}

std::unique_ptr<BinauralPanningSphericalHeadModel> MakeHead(unsigned sources, float rate, unsigned block = 64)
{
    auto pan = std::make_unique<BinauralPanningSphericalHeadModel>(sources, 2);
    pan->SetSamplerate(rate);
    pan->SetMaxBlockSize(block);
    return pan;
}

void RunBlocks(Pan& pan, unsigned blocks, unsigned block = 64)
{
    Channels in(pan.GetNumInputs(), block), out(2, block);
    for (unsigned k = 0; k < blocks; ++k)
        pan.Process(out.out(), in.in(), block);
}

// The (b0, b1, a1) the ear's filter sounds or leads to.
void ExpectFilter(Aurn::FadedIIRFilter& filter, const float* expected, float tolerance, const std::string& what)
{
    velomdsp::Vector<float> c;
    filter.GetTargetCoefficients(c);
    ASSERT_EQ(c.size(), 4u) << what;
    EXPECT_NEAR(c[0], expected[0], tolerance) << what;
    EXPECT_NEAR(c[1], expected[1], tolerance) << what;
    EXPECT_EQ(c[2], 1.0f) << what;
    EXPECT_NEAR(c[3], expected[2], tolerance) << what;
}

std::string Describe(const HeadCase& c)
{
    std::ostringstream s;
    s << "radius " << c.radius << " rate " << c.rate << " direction " << c.direction.x << " " << c.direction.y
      << " " << c.direction.z;
    return s.str();
}
} // namespace

TEST(SphericalHead, ShadowFiltersMatchTheModel)
{
    const std::vector<HeadCase> cases = ReadHeadCases();
    ASSERT_EQ(cases.size(), 50u) << "spherical_head_reference.txt missing or incomplete";
    for (const HeadCase& c : cases)
    {
        auto pan = MakeHead(1, c.rate);
        pan->SetListenerHeadRadius(c.radius);
        pan->SetSourcePosition(0, c.direction, true, true);
        RunBlocks(*pan, 1);
        ExpectFilter(pan->GetVoice(0).left.filter, c.left, 2e-5f, "left " + Describe(c));
        ExpectFilter(pan->GetVoice(0).right.filter, c.right, 2e-5f, "right " + Describe(c));
    }
}

// A constant and an alternating input through the whole panner (delay and filter): the steady
// output levels are the model's gains at 0 Hz and at the Nyquist frequency.
TEST(SphericalHead, GainsMeasuredThroughThePanner)
{
    const std::vector<HeadCase> cases = ReadHeadCases();
    ASSERT_FALSE(cases.empty());
    for (unsigned i = 0; i < 10; ++i)
    {
        const HeadCase& c = cases[i];
        auto pan = MakeHead(1, c.rate, 256);
        pan->SetSourcePosition(0, c.direction, true, true);
        for (bool nyquist : {false, true})
        {
            pan->Clear();
            Channels in(1, 256), out(2, 256);
            for (unsigned k = 0; k < 256; ++k)
                in.data[0][k] = nyquist ? (k % 2 ? -1.0f : 1.0f) : 1.0f;
            for (unsigned k = 0; k < 12; ++k)
                pan->Process(out.out(), in.in(), 256);
            const double left = std::fabs(out.data[0][255]), right = std::fabs(out.data[1][255]);
            EXPECT_NEAR(left, nyquist ? c.leftNyquist : c.leftDC, 2e-3) << Describe(c) << " nyquist " << nyquist;
            EXPECT_NEAR(right, nyquist ? c.rightNyquist : c.rightDC, 2e-3) << Describe(c) << " nyquist " << nyquist;
        }
    }
}

TEST(SphericalHead, EdgeCases)
{
    auto pan = MakeHead(1, 44100.0f);
    // K at 44.1 kHz with the default radius.
    EXPECT_NEAR(pan->GetCornerFactor(), 343.2 / (0.0875 * 44100.0), 1e-6);
    EXPECT_NEAR(pan->GetCornerFactor(), 0.0889, 1e-4);
    // Source on the right ear's axis: alpha 2 on the right, 0.281 on the left (theta = pi).
    const float K = pan->GetCornerFactor();
    auto coefficientsFor = [&](float theta, float* out3) {
        float c[4];
        BinauralPanningSphericalHeadModel::ShadowCoefficients(K, theta, c);
        out3[0] = c[0];
        out3[1] = c[1];
        out3[2] = c[3];
    };
    float atPi[3], atZero[3];
    coefficientsFor(static_cast<float>(M_PI), atPi);
    coefficientsFor(0.0f, atZero);
    // Gain (b0 + b1) / (1 + a1) at 0 Hz and (b0 - b1) / (1 - a1) at the Nyquist frequency.
    EXPECT_NEAR((atZero[0] + atZero[1]) / (1.0f + atZero[2]), 1.0f, 1e-5f);
    EXPECT_NEAR((atZero[0] - atZero[1]) / (1.0f - atZero[2]), 2.0f, 1e-5f);
    EXPECT_NEAR((atPi[0] - atPi[1]) / (1.0f - atPi[2]), 1.05 + 0.95 * std::cos(1.2 * M_PI), 1e-5);
    EXPECT_NEAR((atPi[0] - atPi[1]) / (1.0f - atPi[2]), 0.281, 1e-3);
    pan->SetSourcePosition(0, velomdsp::CartesianVector(1, 0, 0), true, true);
    RunBlocks(*pan, 1);
    ExpectFilter(pan->GetVoice(0).right.filter, atZero, 1e-6f, "right ear on axis");
    ExpectFilter(pan->GetVoice(0).left.filter, atPi, 1e-6f, "left ear opposite");
    // A source at the centre: theta pi on the left, 0 on the right.
    pan->SetSourcePosition(0, velomdsp::CartesianVector(0, 0, 0), true, true);
    RunBlocks(*pan, 1);
    ExpectFilter(pan->GetVoice(0).left.filter, atPi, 1e-6f, "centre, left");
    ExpectFilter(pan->GetVoice(0).right.filter, atZero, 1e-6f, "centre, right");
    // Radii below 1 cm are raised to 1 cm, for the ITD model too.
    pan->SetListenerHeadRadius(0.0f);
    EXPECT_FLOAT_EQ(pan->GetListenerHeadRadius(), 0.01f);
    EXPECT_FLOAT_EQ(pan->GetITD().GetListenerHeadRadius(), 0.01f);
    EXPECT_FLOAT_EQ(pan->GetRightEar().x, 0.01f);
    EXPECT_FLOAT_EQ(pan->GetLeftEar().x, -0.01f);
    EXPECT_NEAR(pan->GetCornerFactor(), 343.2 / (0.01 * 44100.0), 1e-3);
}

// Delays are the "larcherjot" model's for the panner's radius, also after a radius change.
TEST(SphericalHead, DelaysFollowTheLarcherJotModel)
{
    auto pan = MakeHead(1, 48000.0f);
    EXPECT_EQ(pan->GetITD().GetCurrentType(), InterauralTimeDifference::LarcherJot);
    for (float radius : {0.0875f, 0.12f})
    {
        pan->SetListenerHeadRadius(radius);
        for (double azimuth : {-120.0, -30.0, 0.0, 45.0, 90.0})
        {
            const velomdsp::CartesianVector p = aurntest::Direction(azimuth, 10.0);
            pan->SetSourcePosition(0, p, true, true);
            InterauralTimeDifference model;
            model.SetType(InterauralTimeDifference::LarcherJot);
            model.SetListenerHeadRadius(radius);
            float left = 0.0f, right = 0.0f;
            model.GetMonauralDelays(p, nullptr, left, right);
            EXPECT_FLOAT_EQ(pan->GetVoice(0).left.delay.GetDelay(), left) << radius << " " << azimuth;
            EXPECT_FLOAT_EQ(pan->GetVoice(0).right.delay.GetDelay(), right) << radius << " " << azimuth;
            if (azimuth == 90.0)
            {
                EXPECT_GT(left, right);
            }
        }
    }
}

// A static source keeps no stale corner after a rate change: its filters take the new rate's
// design (after their crossfade).
TEST(SphericalHead, RateChangeRedesignsStaticSources)
{
    const std::vector<HeadCase> cases = ReadHeadCases();
    ASSERT_EQ(cases.size(), 50u);
    const HeadCase& at44 = cases[0];  // radius 0.0875, 44.1 kHz, (1, 0, 0)
    const HeadCase& at96 = cases[20]; // the same at 96 kHz
    ASSERT_EQ(at96.rate, 96000.0f);
    auto pan = MakeHead(1, 44100.0f);
    pan->SetSourcePosition(0, at44.direction, true, true);
    RunBlocks(*pan, 2);
    ExpectFilter(pan->GetVoice(0).left.filter, at44.left, 2e-5f, "44.1 kHz");
    pan->SetSamplerate(96000.0f);
    RunBlocks(*pan, 20);
    ExpectFilter(pan->GetVoice(0).left.filter, at96.left, 2e-5f, "96 kHz, left");
    ExpectFilter(pan->GetVoice(0).right.filter, at96.right, 2e-5f, "96 kHz, right");
}

// Three moving sources, a new position every block: processing allocates nothing.
TEST(SphericalHead, NoAllocationWhileProcessing)
{
    auto pan = MakeHead(3, 48000.0f);
    Channels in(3, 64), out(2, 64);
    in.Noise(3);
    RunBlocks(*pan, 2);
    velomdsp::testing::AllocationCounter allocations;
    for (unsigned k = 0; k < 50; ++k)
    {
        for (unsigned i = 0; i < 3; ++i)
            pan->SetSourcePosition(i, aurntest::Direction(7.0 * k + 40.0 * i), false, false);
        pan->Process(out.out(), in.in(), 64);
        pan->ProcessAdding(out.out(), in.in(), 64);
    }
    if (velomdsp::testing::AllocationCounter::Available())
    {
        EXPECT_EQ(allocations.Count(), 0);
    }
    for (unsigned k = 0; k < 64; ++k)
        ASSERT_TRUE(std::isfinite(out.data[0][k]) && std::isfinite(out.data[1][k]));
}

// Snowman -----------------------------------------------------------------------------------------

namespace
{
std::unique_ptr<BinauralPanningSnowmanModel> MakeSnowman(unsigned sources, float rate = 48000.0f,
                                                         unsigned block = 64)
{
    auto pan = std::make_unique<BinauralPanningSnowmanModel>(sources, 2);
    pan->SetSamplerate(rate);
    pan->SetMaxBlockSize(block);
    return pan;
}

// The ray ear + t u (t > 0) meets the sphere: t^2 + 2 t (u.d) + |d|^2 - R^2 = 0 has a positive root
// (d from the centre to the ear, which lies outside).
bool RayHitsSphere(const double u[3], const velomdsp::CartesianVector& ear, const velomdsp::CartesianVector& centre,
                   double radius, double& margin)
{
    const double d[3] = {ear.x - centre.x, ear.y - centre.y, ear.z - centre.z};
    const double b = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
    const double c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - radius * radius;
    margin = b * b - c;
    return b < 0.0 && margin >= 0.0;
}

void ExpectFiniteFilter(Aurn::FadedIIRFilter& filter, const std::string& what)
{
    velomdsp::Vector<float> c;
    filter.GetTargetCoefficients(c);
    for (float v : c)
        ASSERT_TRUE(std::isfinite(v)) << what;
}
} // namespace

TEST(Snowman, TorsoShadowMatchesARaySphereTest)
{
    auto pan = MakeSnowman(1);
    const velomdsp::CartesianVector centre = pan->GetTorsoCentre();
    int shadowed = 0, checked = 0;
    for (int el = -88; el <= 88; el += 2)
        for (int az = -180; az < 180; az += 2)
        {
            const velomdsp::CartesianVector p = aurntest::Direction(az, el, 2.0);
            pan->SetSourcePosition(0, p, false, false);
            const double e = el * aurntest::Pi / 180.0, a = az * aurntest::Pi / 180.0;
            const double u[3] = {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
            for (bool left : {true, false})
            {
                double margin = 0.0;
                const bool hit = RayHitsSphere(u, left ? pan->GetLeftEar() : pan->GetRightEar(), centre,
                                               pan->GetTorsoRadius(), margin);
                if (std::fabs(margin) < 1e-5)
                    continue; // grazing: rounding decides
                auto& ear = left ? pan->GetVoice(0).left : pan->GetVoice(0).right;
                EXPECT_EQ(ear.inShadow, hit) << "azimuth " << az << " elevation " << el << (left ? " left" : " right");
                shadowed += hit;
                ++checked;
            }
        }
    EXPECT_GT(shadowed, 100);
    EXPECT_GT(checked, 30000);
}

TEST(Snowman, EdgeCases)
{
    auto pan = MakeSnowman(1);
    // Below: both ears behind the torso; in front: neither.
    pan->SetSourcePosition(0, velomdsp::CartesianVector(0, 0, -1), true, true);
    EXPECT_TRUE(pan->GetVoice(0).left.inShadow);
    EXPECT_TRUE(pan->GetVoice(0).right.inShadow);
    pan->SetSourcePosition(0, velomdsp::CartesianVector(0, 1, 0), true, true);
    EXPECT_FALSE(pan->GetVoice(0).left.inShadow);
    EXPECT_FALSE(pan->GetVoice(0).right.inShadow);
    // The torso hangs below the head by the neck height.
    EXPECT_NEAR(pan->GetTorsoCentre().z, -0.3095f, 1e-6f);
    pan->SetListenerNeckHeight(0.1f);
    EXPECT_NEAR(pan->GetTorsoCentre().z, -0.3565f, 1e-6f);
    // Sizes stay in the model's domain.
    pan->SetListenerTorsoRadius(0.0f);
    EXPECT_FLOAT_EQ(pan->GetTorsoRadius(), 0.01f);
    pan->SetListenerNeckHeight(-1.0f);
    EXPECT_FLOAT_EQ(pan->GetNeckHeight(), 0.0f);
    pan->SetListenerHeadRadius(0.0f);
    EXPECT_FLOAT_EQ(pan->GetListenerHeadRadius(), 0.01f);
    EXPECT_NEAR(pan->GetTorsoCentre().z, -0.02f, 1e-6f);
    // A source at the centre sounds from the front.
    pan->SetSourcePosition(0, velomdsp::CartesianVector(0, 0, 0), true, true);
    EXPECT_FALSE(pan->GetVoice(0).left.inShadow);
}

// A constant input: out of the shadow the direct path and the torso path (0.3 of the input) are
// scaled by 1 / 1.3, in the shadow the direct path plays alone; both reach a gain of 1 at 0 Hz.
TEST(Snowman, PathsAreScaledToUnitGain)
{
    for (const velomdsp::CartesianVector& p : {velomdsp::CartesianVector(0, 1, 0), velomdsp::CartesianVector(0, 0, -1),
                                               velomdsp::CartesianVector(1, 0, 0)})
    {
        auto pan = MakeSnowman(1, 48000.0f, 512);
        pan->SetSourcePosition(0, p, true, true);
        Channels in(1, 512), out(2, 512);
        in.Fill(1.0f);
        for (unsigned k = 0; k < 40; ++k)
            pan->Process(out.out(), in.in(), 512);
        EXPECT_NEAR(out.data[0][511], 1.0f, 1e-3f) << p.x << " " << p.y << " " << p.z;
        EXPECT_NEAR(out.data[1][511], 1.0f, 1e-3f) << p.x << " " << p.y << " " << p.z;
    }
}

// Every direction (poles and centre included) with a torso radius of 0 and neck heights of 0
// and 0.5: no NaN or infinity in filters, delays or outputs, and no allocation while processing.
TEST(Snowman, ExtremeSizesStayFinite)
{
    for (float neck : {0.0f, 0.5f})
    {
        auto pan = MakeSnowman(2);
        pan->SetListenerTorsoRadius(0.0f);
        pan->SetListenerNeckHeight(neck);
        Channels in(2, 64), out(2, 64);
        in.Noise(5);
        pan->Process(out.out(), in.in(), 64);
        std::vector<velomdsp::CartesianVector> positions = {velomdsp::CartesianVector(0, 0, 0),
                                                            velomdsp::CartesianVector(0, 0, 1),
                                                            velomdsp::CartesianVector(0, 0, -1)};
        for (int el = -90; el <= 90; el += 10)
            for (int az = -180; az < 180; az += 10)
                positions.push_back(aurntest::Direction(az, el, 1.5));
        velomdsp::testing::AllocationCounter allocations;
        for (size_t k = 0; k < positions.size(); ++k)
        {
            pan->SetSourcePosition(0, positions[k], false, false);
            pan->SetSourcePosition(1, positions[positions.size() - 1 - k], k % 2 == 0, true);
            pan->Process(out.out(), in.in(), 64);
            for (unsigned i = 0; i < 64; ++i)
                ASSERT_TRUE(std::isfinite(out.data[0][i]) && std::isfinite(out.data[1][i])) << "neck " << neck << " " << k;
        }
        if (velomdsp::testing::AllocationCounter::Available())
        {
            EXPECT_EQ(allocations.Count(), 0);
        }
        for (auto* ear : {&pan->GetVoice(0).left, &pan->GetVoice(0).right})
        {
            ExpectFiniteFilter(ear->headShadowFilter, "head");
            ExpectFiniteFilter(ear->torsoShadowFilter, "torso shadow");
            ExpectFiniteFilter(ear->torsoFilter, "torso");
            EXPECT_TRUE(std::isfinite(ear->directDelay.GetDelay()));
            EXPECT_TRUE(std::isfinite(ear->torsoDelay.GetDelay()));
        }
    }
}

namespace
{
/// What one ear is set to for one direction: the three filters' coefficients, the two delays and
/// the shadow flag.
struct EarSetting
{
    float head[4], torsoShadow[4], torso[4];
    float directDelay, torsoDelay;
    bool inShadow;
};

EarSetting ReadEar(BinauralPanningSnowmanModel::SnowmanProcessing& ear)
{
    EarSetting s{};
    auto copy = [](const Aurn::FadedIIRFilter& f, float* c) {
        const velomdsp::Vector<float>& p = f.GetPendingCoefficients();
        for (int k = 0; k < 4; ++k)
            c[k] = p[k];
    };
    copy(ear.headShadowFilter, s.head);
    copy(ear.torsoShadowFilter, s.torsoShadow);
    copy(ear.torsoFilter, s.torso);
    s.directDelay = ear.directDelay.GetDelay();
    s.torsoDelay = ear.torsoDelay.GetDelay();
    s.inShadow = ear.inShadow;
    return s;
}

/// The largest change between two settings of one ear: coefficients and delays (ms). The torso
/// reflection is compared only when both settings play it (it is not updated in the shadow).
void Change(const EarSetting& a, const EarSetting& b, float& coefficients, float& delay)
{
    coefficients = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        coefficients = std::max(coefficients, std::fabs(a.head[k] - b.head[k]));
        coefficients = std::max(coefficients, std::fabs(a.torsoShadow[k] - b.torsoShadow[k]));
        if (!a.inShadow && !b.inShadow)
            coefficients = std::max(coefficients, std::fabs(a.torso[k] - b.torso[k]));
    }
    delay = std::fabs(a.directDelay - b.directDelay);
    if (!a.inShadow && !b.inShadow)
        delay = std::max(delay, std::fabs(a.torsoDelay - b.torsoDelay));
}
} // namespace

// The smallest torso with the head sitting on it, and with a long neck: every direction of a
// 2-degree grid, the poles and the centre, each rendered for a block. No NaN or infinity reaches
// the outputs or stays in a filter (the outputs after the sweep are finite too), and neighbouring
// directions give neighbouring filters and delays, except where an ear crosses into or out of the
// torso's shadow.
TEST(Snowman, NeighbouringDirectionsGiveNeighbouringFilters)
{
    constexpr int Rows = 89, Columns = 180; // elevations -88..88, azimuths -180..178
    // Over a 2-degree step the smooth parts of the model move a coefficient by at most about
    // 0.06 and a delay by at most about 0.06 ms (the torso path with the long neck: some 0.6 m
    // of path turning by 0.035 rad); crossing the shadow boundary moves them by 0.22 or more.
    constexpr float MaxCoefficientStep = 0.1f, MaxDelayStep = 0.1f;
    for (float neck : {0.0f, 0.5f})
    {
        SCOPED_TRACE(testing::Message() << "neck " << neck);
        auto pan = MakeSnowman(1, 48000.0f, 16);
        pan->SetListenerTorsoRadius(0.0f);
        pan->SetListenerNeckHeight(neck);
        Channels in(1, 16), out(2, 16);
        in.Noise(6);
        auto render = [&](const velomdsp::CartesianVector& p) {
            pan->SetSourcePosition(0, p, false, false);
            pan->Process(out.out(), in.in(), 16);
            for (unsigned k = 0; k < 16; ++k)
                ASSERT_TRUE(std::isfinite(out.data[0][k]) && std::isfinite(out.data[1][k]));
        };
        std::vector<EarSetting> grid[2];
        for (int row = 0; row < Rows; ++row)
            for (int column = 0; column < Columns; ++column)
            {
                render(aurntest::Direction(-180 + 2 * column, -88 + 2 * row, 1.5));
                grid[0].push_back(ReadEar(pan->GetVoice(0).left));
                grid[1].push_back(ReadEar(pan->GetVoice(0).right));
            }
        std::vector<EarSetting> poles[2];
        for (const velomdsp::CartesianVector& p :
             {velomdsp::CartesianVector(0, 0, 1), velomdsp::CartesianVector(0, 0, -1),
              velomdsp::CartesianVector(0, 0, 0), velomdsp::CartesianVector(0, 1, 0)})
        {
            render(p);
            poles[0].push_back(ReadEar(pan->GetVoice(0).left));
            poles[1].push_back(ReadEar(pan->GetVoice(0).right));
        }
        // Let every crossfade finish: a NaN left in a filter's state would keep showing.
        for (int k = 0; k < 100; ++k)
            render(velomdsp::CartesianVector(0, 1, 0));

        int compared = 0, boundaries = 0;
        auto compare = [&](const EarSetting& a, const EarSetting& b, const char* what) {
            for (const float* c : {a.head, a.torsoShadow, a.torso, b.head, b.torsoShadow, b.torso})
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(std::isfinite(c[k])) << what;
            ASSERT_TRUE(std::isfinite(a.directDelay) && std::isfinite(a.torsoDelay)) << what;
            if (a.inShadow != b.inShadow)
            {
                float c = 0.0f, d = 0.0f;
                Change(a, b, c, d);
                EXPECT_GT(std::max(c, d), MaxCoefficientStep) << what;
                ++boundaries;
                return;
            }
            float c = 0.0f, d = 0.0f;
            Change(a, b, c, d);
            ++compared;
            EXPECT_LE(c, MaxCoefficientStep) << what;
            EXPECT_LE(d, MaxDelayStep) << what;
        };
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto at = [&](int row, int column) -> const EarSetting& {
                return grid[ear][row * Columns + (column + Columns) % Columns];
            };
            // The direction straight through the head from this ear (azimuth +90 for the left
            // ear, -90 for the right, elevation 0) has a path delay of 0 while all around it is
            // about 0.65 ms: a single point the model keeps, left out of the comparison.
            const int oppositeRow = 44, oppositeColumn = ear == 0 ? 135 : 45;
            EXPECT_EQ(at(oppositeRow, oppositeColumn).directDelay, 0.0f);
            const auto opposite = [&](int row, int column) {
                return row == oppositeRow && (column + Columns) % Columns == oppositeColumn;
            };
            for (int row = 0; row < Rows; ++row)
                for (int column = 0; column < Columns; ++column)
                {
                    const std::string where = "ear " + std::to_string(ear) + " azimuth " +
                                              std::to_string(-180 + 2 * column) + " elevation " +
                                              std::to_string(-88 + 2 * row);
                    if (opposite(row, column))
                        continue;
                    if (!opposite(row, column + 1))
                        compare(at(row, column), at(row, column + 1), where.c_str());
                    if (row + 1 < Rows && !opposite(row + 1, column))
                        compare(at(row, column), at(row + 1, column), where.c_str());
                }
            // The poles against the rings next to them; the centre sounds as the front does.
            for (int column = 0; column < Columns; column += 15)
            {
                compare(poles[ear][0], at(Rows - 1, column), "north pole");
                compare(poles[ear][1], at(0, column), "south pole");
            }
            float c = 1.0f, d = 1.0f;
            Change(poles[ear][2], poles[ear][3], c, d);
            EXPECT_EQ(c, 0.0f);
            EXPECT_EQ(d, 0.0f);
        }
        EXPECT_GT(compared, 60000);
        EXPECT_GT(boundaries, 0);
    }
}

} // namespace head_model_test
