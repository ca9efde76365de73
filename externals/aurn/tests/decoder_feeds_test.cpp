// The decoders that take loudspeaker feeds of their own count ("surround", "uhj2bformat",
// "trans2bin"), fed through "numpan" by a panner of any type: the counts and layouts creation
// gives them, and each one rendering its proper signal with the image on the right side.
#include "support/AurnHost.h"

#include "aurn_aurn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using aurntest::AurnHost;

namespace
{

constexpr double Rate = 48000.0;
constexpr long Vector = 64;
// The panners' gains ramp for 30 ms after the positions arrive: the signal starts after that.
constexpr size_t Onset = 4800;
constexpr size_t Frames = 9600;

std::string box(long sources, long speakers, const char* panning, const char* decoding, const std::string& extra)
{
    return "aurn.aurn_~ @numsources " + std::to_string(sources) + " @numspeakers " + std::to_string(speakers) +
           " @numinternals 8 @numreverbs 1 @numcascades 1 @stereo 0 @panning " + panning + " @decoding " + decoding +
           (extra.empty() ? "" : " " + extra);
}

/// A click at Onset, silence elsewhere.
std::vector<double> click()
{
    std::vector<double> v(Frames, 0.0);
    v[Onset] = 0.5;
    return v;
}

/// One cookbook biquad (high-pass or low-pass, Q 1/sqrt 2) run over v in place.
void biquad(std::vector<double>& v, double hz, bool highPass)
{
    const double w = 2.0 * M_PI * hz / Rate, alpha = std::sin(w) / std::sqrt(2.0), cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (highPass ? (1.0 + cw) : (1.0 - cw)) / 2.0 / a0, b1 = (highPass ? -(1.0 + cw) : (1.0 - cw)) / a0;
    const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& x : v)
    {
        const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        x = y;
    }
}

/// The click limited to 200 Hz - 6 kHz, where the UHJ phase networks hold their 90 degrees.
std::vector<double> bandClick()
{
    std::vector<double> v = click();
    biquad(v, 200.0, true);
    biquad(v, 6000.0, false);
    return v;
}

double dot(const std::vector<double>& a, const std::vector<double>& b, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
        s += a[i] * b[i];
    return s;
}

/// Energy of the direct sound: the 18 ms from the onset, before the first early reflection.
double direct(const std::vector<double>& v)
{
    return dot(v, v, Onset, Onset + 864);
}

double dB(double ratio)
{
    return 10.0 * std::log10(ratio);
}

bool posted(const std::vector<std::string>& posts, const std::string& text)
{
    return std::any_of(posts.begin(), posts.end(),
                       [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

/// Renders one box: the messages, then the inputs from the start of the DSP.
std::vector<std::vector<double>> render(const std::string& text, const std::vector<std::string>& messages,
                                        const std::vector<std::vector<double>>& inputs)
{
    AurnHost h(Rate, Vector);
    t_object* b = h.Create(text);
    EXPECT_NE(b, nullptr) << h.PostText();
    if (b == nullptr)
        return {};
    for (const std::string& m : messages)
        h.Send(b, m);
    EXPECT_EQ(h.PostText().find("error"), std::string::npos) << h.PostText();
    h.Play(b, inputs);
    EXPECT_TRUE(h.host().startDsp(Rate, Vector));
    h.host().runVectors(static_cast<long>(Frames) / Vector);
    return h.Recorded(b);
}

struct CountCase
{
    const char* name;
    std::string text;
    bool created;
    long numpan;
    long layoutPoints; // speakerspositions holds 3 values a point
    int outlets;
    const char* post; // a post expected at creation, or null
};

TEST(AurnDecoderFeeds, NumpanGivesTheFeedDecodersTheirChannelsAndTheLayoutItsPoints)
{
    const CountCase cases[] = {
        {"surround panning to Lt/Rt", box(1, 2, "surround", "surround", "@numpan 4"), true, 4, 4, 2, nullptr},
        {"surround panning to L R S", box(1, 3, "surround", "surround", "@numpan 4"), true, 4, 4, 3, nullptr},
        {"Lt/Rt to L C R S", box(2, 4, "angular", "surround", "@numpan 2"), true, 2, 2, 4, nullptr},
        {"xy pair to B-format", box(1, 3, "xy", "uhj2bformat", "@numpan 2"), true, 2, 2, 3, nullptr},
        {"four virtual speakers", box(1, 2, "angular", "trans2bin", "@numpan 4"), true, 4, 4, 2, nullptr},
        {"six virtual speakers", box(1, 2, "vbap2d", "trans2bin", "@numpan 6"), true, 6, 6, 2, nullptr},
        // Without numpan, or for other decoders, the pan channels are the speakers as before.
        {"trans2bin without numpan", box(1, 2, "angular", "trans2bin", ""), true, 2, 2, 2, nullptr},
        {"null decoding ignores numpan", box(1, 4, "angular", "null", "@numpan 3"), true, 4, 4, 4, nullptr},
        {"surround with equal counts passes through", box(1, 4, "surround", "surround", ""), true, 4, 4, 4, nullptr},
        // The decoders' and panners' own count tests still apply.
        {"surround takes at most four", box(1, 2, "angular", "surround", "@numpan 5"), false, 0, 0, 0,
         "Panning/decoding configuration not supported"},
        {"uhj2bformat from four to two", box(1, 2, "angular", "uhj2bformat", "@numpan 4"), false, 0, 0, 0,
         "Panning/decoding configuration not supported"},
        {"more feeds than layout points", box(1, 2, "angular", "trans2bin", "@numpan 129"), false, 0, 0, 0,
         "numpan 129: trans2bin decoding takes at most 128 loudspeaker feeds"},
        // Ambisonics channels are no loudspeaker feeds: the layout stays the speakers', too short
        // for trans2bin's virtual loudspeakers.
        {"B-format into trans2bin", box(1, 2, "bformat", "trans2bin", "@numpan 4"), false, 0, 0, 0,
         "error: SetLoudspeakerPositions : 2 loudspeaker positions for 4 loudspeaker feeds"},
        // Ambisonics into the matrix decoders loads, with a warning.
        {"B-format into surround", box(1, 2, "bformat", "surround", "@numpan 4"), true, 4, 2, 2,
         "warning: surround decoding expects L/C/R/S (or Lt/Rt) channels, not the Ambisonics channels of bformat "
         "panning"},
        {"B-format into uhj2bformat", box(1, 3, "bformat", "uhj2bformat", "@numpan 3"), true, 3, 3, 3,
         "warning: uhj2bformat decoding expects UHJ (L R T Q) channels, not the Ambisonics channels of bformat "
         "panning"},
    };
    for (const CountCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AurnHost h(Rate, Vector);
        t_object* b = h.Create(c.text);
        const std::vector<std::string> posts = h.Posts();
        if (c.post != nullptr)
            EXPECT_TRUE(posted(posts, c.post)) << h.PostText();
        else
            EXPECT_FALSE(posted(posts, "warning")) << h.PostText();
        ASSERT_EQ(b != nullptr, c.created) << h.PostText();
        if (b == nullptr)
        {
            EXPECT_TRUE(posted(posts, "error: couldnt create object")) << h.PostText();
            continue;
        }
        aurn_aurn_t* x = AurnHost::Record(b);
        EXPECT_EQ(x->numpan, c.numpan);
        EXPECT_EQ(h.GetNumbers(b, "numpan"), std::vector<double>{double(c.numpan)});
        EXPECT_EQ(h.GetNumbers(b, "speakerspositions").size(), size_t(3 * c.layoutPoints));
        EXPECT_EQ(h.host().numOutlets(b), c.outlets + 1);
        // The layout takes every point: the last one moves (to 100 degrees, 2 m).
        const std::string last = std::to_string(c.layoutPoints);
        h.Clear();
        h.Send(b, "speaker " + last + " ade 100 2 0");
        EXPECT_EQ(h.PostText(), "");
        const std::vector<double> xyz = h.GetNumbers(b, "speakerspositions");
        ASSERT_EQ(xyz.size(), size_t(3 * c.layoutPoints));
        const size_t k = xyz.size() - 3;
        EXPECT_NEAR(xyz[k], 2 * std::sin(100 * M_PI / 180), 1e-4);
        EXPECT_NEAR(xyz[k + 1], 2 * std::cos(100 * M_PI / 180), 1e-4);
    }
}

// L C R S panned from three directions, matrixed to Lt/Rt by one box and decoded back to L C R S
// by a second: the side of the source survives both steps.
TEST(AurnDecoderFeeds, SurroundPanningThroughLtRtAndBackKeepsTheSide)
{
    struct Side
    {
        const char* name;
        double azimuth; // degrees, to the right
    };
    const Side sides[] = {{"right", 90.0}, {"left", -90.0}, {"front", 0.0}};
    for (const Side& s : sides)
    {
        SCOPED_TRACE(s.name);
        AurnHost h(Rate, Vector);
        t_object* enc = h.Create(box(1, 2, "surround", "surround", "@numpan 4"));
        t_object* dec = h.Create(box(2, 4, "angular", "surround", "@numpan 2"));
        ASSERT_NE(enc, nullptr) << h.PostText();
        ASSERT_NE(dec, nullptr) << h.PostText();
        // The encoder's four pan channels are L C R S; the decoder's two sources sit on its two
        // pan channels, so that Lt and Rt reach the Lt/Rt decoder unmixed.
        h.Send(enc, "speakers ade -30 1 0 0 1 0 30 1 0 180 1 0");
        h.Send(enc, "source 1 ade " + std::to_string(s.azimuth) + " 1 0");
        h.Send(dec, "speakers ade -90 1 0 90 1 0");
        h.Send(dec, "source 1 ade -90 1 0");
        h.Send(dec, "source 2 ade 90 1 0");
        ASSERT_EQ(h.PostText().find("error"), std::string::npos) << h.PostText();
        ASSERT_TRUE(h.host().connect(enc, 0, dec, 0));
        ASSERT_TRUE(h.host().connect(enc, 1, dec, 1));
        h.Play(enc, {click()});
        h.Play(dec, {});
        ASSERT_TRUE(h.host().startDsp(Rate, Vector));
        h.host().runVectors(static_cast<long>(Frames) / Vector);
        const auto ltrt = h.Recorded(enc);
        const auto lcrs = h.Recorded(dec);
        ASSERT_EQ(ltrt.size(), 2u);
        ASSERT_EQ(lcrs.size(), 4u);
        const double lt = direct(ltrt[0]), rt = direct(ltrt[1]);
        const double l = direct(lcrs[0]), c = direct(lcrs[1]), r = direct(lcrs[2]);
        ASSERT_GT(lt + rt, 1e-4);
        ASSERT_GT(l + c + r, 1e-4);
        std::printf("surround, source %s: Rt/Lt %.2f dB, R/L %.2f dB, C/L %.2f dB\n", s.name, dB(rt / lt), dB(r / l),
                    dB(c / l));
        if (s.azimuth > 0)
        {
            EXPECT_GT(dB(rt / lt), 3.0) << "Lt " << lt << " Rt " << rt;
            EXPECT_GT(dB(r / l), 3.0) << "L " << l << " R " << r;
            EXPECT_GT(r, c);
        }
        else if (s.azimuth < 0)
        {
            EXPECT_GT(dB(lt / rt), 3.0) << "Lt " << lt << " Rt " << rt;
            EXPECT_GT(dB(l / r), 3.0) << "L " << l << " R " << r;
            EXPECT_GT(l, c);
        }
        else
        {
            EXPECT_NEAR(dB(lt / rt), 0.0, 0.5) << "Lt " << lt << " Rt " << rt;
            EXPECT_NEAR(dB(l / r), 0.0, 0.5) << "L " << l << " R " << r;
            EXPECT_GT(dB(c / l), 2.0) << "C " << c << " L " << l;
        }
    }
}

// Stereo pairs decoded from UHJ to B-format, in the B-format panner's frame (W; X to the right; Y
// to the front): the direction of X and Y's correlations with W follows the pair's image, to the
// left for a source on the left (X against W), to the front for a source in front. Every pair
// that gives left and right feeds images so; an M/S pair carries mid and side instead, which the
// decoder would take as left and right, and is warned about at creation.
TEST(AurnDecoderFeeds, StereoPairsThroughUhj2BformatImageOnThePairsSide)
{
    struct Case
    {
        const char* panning;
        double azimuth;   // of the source before the pair, degrees to the right
        double low, high; // where the B-format image must lie, degrees to the right
    };
    const Case cases[] = {
        {"xy", -90.0, -80.0, -30.0}, {"xy", 0.0, -2.0, 2.0},     {"xy", 30.0, 5.0, 60.0},
        {"xy", 90.0, 30.0, 80.0},    {"ab", 0.0, -2.0, 2.0},     {"ab", 30.0, 5.0, 80.0},
        {"angular", 0.0, -2.0, 2.0}, {"angular", 30.0, 5.0, 80.0},
    };
    double leftImage = 0, rightImage = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.panning) + " " + std::to_string(c.azimuth));
        const auto b = render(box(1, 3, c.panning, "uhj2bformat", "@numpan 2"),
                              {"source 1 ade " + std::to_string(c.azimuth) + " 1 0"}, {bandClick()});
        ASSERT_EQ(b.size(), 3u);
        const size_t from = Onset, to = Onset + 864;
        const double wx = dot(b[0], b[1], from, to), wy = dot(b[0], b[2], from, to);
        const double ww = dot(b[0], b[0], from, to);
        ASSERT_GT(ww, 1e-6);
        const bool coincident = std::string(c.panning) == "xy";
        if (coincident)
            EXPECT_GT(wy / ww, 0.2) << "the image is in front";
        const double image = std::atan2(wx, wy) * 180.0 / M_PI;
        std::printf("uhj2bformat, %s pair, source at %.0f: image %.2f degrees\n", c.panning, c.azimuth, image);
        EXPECT_GT(image, c.low) << "W.X " << wx << " W.Y " << wy;
        EXPECT_LT(image, c.high) << "W.X " << wx << " W.Y " << wy;
        if (std::string(c.panning) == "xy" && c.azimuth == -90.0)
            leftImage = image;
        if (std::string(c.panning) == "xy" && c.azimuth == 90.0)
            rightImage = image;
    }
    EXPECT_NEAR(leftImage, -rightImage, 2.0) << "the pair's image is symmetric";

    // Mid and side are no left and right: the matrix decoders say so when the box is made.
    for (const char* decoding : {"uhj2bformat", "surround"})
    {
        SCOPED_TRACE(decoding);
        AurnHost h(Rate, Vector);
        EXPECT_NE(h.Create(box(1, 3, "ms", decoding, "@numpan 2")), nullptr) << h.PostText();
        EXPECT_TRUE(posted(h.Posts(), std::string("warning: ") + decoding + " decoding expects " +
                                          (std::string(decoding) == "surround" ? "L/C/R/S (or Lt/Rt)" : "UHJ (L R T Q)") +
                                          " channels, not the mid and side channels of ms panning"))
            << h.PostText();
    }
}

// Four virtual loudspeakers (the default quadraphonic layout) heard over headphones: a source at
// +90 degrees reaches the right ear first and louder, one at -90 the left ear.
TEST(AurnDecoderFeeds, FourVirtualSpeakersGiveTheNearEarTheLead)
{
    for (const double azimuth : {90.0, -90.0})
    {
        SCOPED_TRACE(azimuth);
        const auto ears = render(box(1, 2, "angular", "trans2bin", "@numpan 4"),
                                 {"source 1 ade " + std::to_string(azimuth) + " 1 0"}, {click()});
        ASSERT_EQ(ears.size(), 2u);
        const std::vector<double>& nearEar = azimuth > 0 ? ears[1] : ears[0];
        const std::vector<double>& farEar = azimuth > 0 ? ears[0] : ears[1];
        ASSERT_GT(direct(nearEar), 1e-6);
        EXPECT_GT(dB(direct(nearEar) / direct(farEar)), 6.0);
        // The lag of the far ear: the cross-correlation's peak within 1.5 ms.
        long bestLag = 0;
        double best = -1;
        for (long lag = -72; lag <= 72; ++lag)
        {
            double s = 0;
            for (size_t i = Onset; i < Onset + 864; ++i)
                s += nearEar[i] * farEar[static_cast<size_t>(static_cast<long>(i) + lag)];
            if (std::abs(s) > best)
            {
                best = std::abs(s);
                bestLag = lag;
            }
        }
        // An interaural delay of the order of half a millisecond (10 to 45 samples at 48 kHz).
        std::printf("trans2bin, source at %.0f: near/far %.2f dB, far ear %ld samples later\n", azimuth,
                    dB(direct(nearEar) / direct(farEar)), bestLag);
        EXPECT_GE(bestLag, 10) << "the far ear lags by " << bestLag << " samples";
        EXPECT_LE(bestLag, 45);
    }
}

} // namespace
