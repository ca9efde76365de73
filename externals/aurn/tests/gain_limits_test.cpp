// Absurd numbers in every message whose value reaches the audio path: the outputs stay finite,
// gains beyond +60 dB are refused with an error post and change nothing, and a sane value sent
// afterwards renders as if the absurd one had never come.
#include "support/AurnHost.h"
#include "support/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace aurntest;

namespace
{

constexpr long Vector = 64;
constexpr long VectorsPerSecond = 48000 / Vector;
/// The scene's room decays within 0.3 s, so that a changed tail is gone a second later.
const char* const Setup[] = {"room 1 reverb tr0 0.3", "speakerstimealignment 1", "source 2 xyz -1 1 0"};

struct Render
{
    std::vector<std::vector<double>> outputs;
    std::vector<std::string> posts;
};

/// Plays the demo inputs for 2.75 s: the absurd message (when given) at 0.25 s, the sane one at
/// 1.25 s; the posts are those of the absurd message alone.
Render render(const std::string& absurd, const std::string& sane)
{
    AurnHost h;
    t_object* box = h.Create(DemoConfig());
    EXPECT_NE(box, nullptr) << h.PostText();
    if (box == nullptr)
        return {};
    h.Play(box, DemoInputs(48000 * 3));
    for (const char* m : Setup)
        h.Send(box, m);
    EXPECT_TRUE(h.host().startDsp(48000, Vector));
    h.host().runVectors(VectorsPerSecond / 4);
    h.Clear();
    if (!absurd.empty())
        h.Send(box, absurd);
    Render r;
    r.posts = h.Posts();
    h.host().runVectors(VectorsPerSecond);
    h.Send(box, sane);
    h.host().runVectors(VectorsPerSecond * 3 / 2);
    r.outputs = h.Recorded(box);
    return r;
}

struct Case
{
    const char* absurd;
    const char* sane;
    /// Refused: an error post, and the render equals the reference sample for sample.
    bool refused;
};

TEST(AurnGainLimits, AbsurdValuesKeepTheOutputsFiniteAndLeaveNoTrace)
{
    const std::vector<Case> cases = {
        // Source: the reverb send in dB, the four shelving filters (dB and linear forms).
        {"source 1 reverb gain 1e9", "source 1 reverb gain -3", true},
        {"source 1 reverb gain 400", "source 1 reverb gain -3", true},
        {"source 1 reverb gain 60.5", "source 1 reverb gain -3", true},
        {"source 1 reverb gain -1e9", "source 1 reverb gain -3", false},
        {"source 1 reverb gain -400", "source 1 reverb gain -3", false},
        {"source 1 direct gains 1e9 1e9 -1e9 400", "source 1 direct gains 0 0 0 0", false},
        {"source 1 room hlshelf -1e9 400 -400 1e9 1e9 -1e9", "source 1 room 0 0 0 0 250 4000", false},
        {"source 1 early g0 1e9", "source 1 early G0 0", false},
        {"source 1 cluster gh -1e9", "source 1 cluster Gh 0", false},
        {"source 1 direct Gl 400", "source 1 direct Gl 0", false},
        {"source 1 pan_rev 1e9", "source 1 pan_rev 0", false},
        {"source 1 pan_rev -400", "source 1 pan_rev 0", false},
        {"source 1 spread 1e9", "source 1 spread 0", false},
        {"source 1 spread -400", "source 1 spread 0", false},
        {"source 1 delay 1e9", "source 1 delay 0", false},
        {"source 1 early width 1e9", "source 1 early width 30", false},
        // Room: early gains are linear factors; decay times, crossovers and delays.
        {"room 1 early gains 1e9 1 1 1 1 1 1 1", "room 1 early gains 1 1 1 1 1 1 1 1", true},
        {"room 1 early gains 1 1 1 1 1 1 1 -1e9", "room 1 early gains 1 1 1 1 1 1 1 1", true},
        {"room 1 early gains 1 1 1 1001 1 1 1 1", "room 1 early gains 1 1 1 1 1 1 1 1", true},
        {"room 1 early gains 400 -400 1 1 1 1 1 1", "room 1 early gains 1 1 1 1 1 1 1 1", false},
        {"room 1 reverb tr0 1e9", "room 1 reverb tr0 0.3", false},
        {"room 1 reverb trl 1e9", "room 1 reverb trl 1", false},
        {"room 1 reverb trm -1e9", "room 1 reverb trm 1", false},
        {"room 1 reverb trh 400", "room 1 reverb trh 0.5", false},
        {"room 1 reverb fl 1e9", "room 1 reverb fl 250", false},
        {"room 1 reverb fh -1e9", "room 1 reverb fh 8000", false},
        {"room 1 airfreq -1e9", "room 1 airfreq 20000", false},
        {"roomairrolloff -1e9", "roomairrolloff 20000", false},
        {"roomairrolloff 1e9", "roomairrolloff 20000", false},
        {"reverbfreqhigh 1e9", "reverbfreqhigh 8000", false},
        // Channel: the output delay and the equaliser cell's gain, frequency and Q.
        {"channel 1 cascade 1 gain 1e9", "channel 1 cascade 1 gain 0", false},
        {"channel 1 cascade 1 gain -400", "channel 1 cascade 1 gain 0", false},
        {"channel 1 cascade 1 freq 1e9", "channel 1 cascade 1 freq 1000", false},
        {"channel 1 cascade 1 Q -1e9", "channel 1 cascade 1 Q 1", false},
        {"outputfiltersgain 1e9 -1e9 400 -400", "outputfiltersgain 0 0 0 0", false},
        {"channel 1 delay 1e9", "channel 1 delay 0", false},
        {"delays 1e9 -1e9 400 -400", "delays 0 0 0 0", false},
        // Delays of the room stages and positions.
        {"room 1 early delays 1e9 1e9 1e9 1e9 1e9 1e9 1e9 1e9", "room 1 early delays 22 25 27 29 32 34 37 40", false},
        {"room 1 early delays -1e9 -1e9 -1e9 -1e9 -1e9 -1e9 -1e9 -1e9", "room 1 early delays 22 25 27 29 32 34 37 40", false},
        {"room 1 cluster delays 1e9 400 1e9 400 1e9 400 1e9 400", "room 1 cluster delays 20 29 37 46 54 63 71 80", false},
        {"room 1 reverb delays 1e9 1e9 1e9 1e9 1e9 1e9 1e9 1e9", "room 1 reverb delays 53 69 77 89 107 119 131 147", false},
        {"source 1 xyz 1e9 -1e9 400", "source 1 xyz 0 1 0", false},
        {"sourcespositions -1e9 400 1e9 400 -400 1e9", "sourcespositions 0 1 0 -1 1 0", false},
        {"interpolationtime 1e9", "interpolationtime 30", false},
    };
    std::map<std::string, Render> references;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.absurd);
        auto found = references.find(c.sane);
        if (found == references.end())
            found = references.emplace(c.sane, render("", c.sane)).first;
        const Render& reference = found->second;
        const Render got = render(c.absurd, c.sane);
        ASSERT_EQ(got.outputs.size(), reference.outputs.size());

        bool errorPosted = false;
        for (const std::string& p : got.posts)
            errorPosted = errorPosted || p.rfind("error: ", 0) == 0;
        EXPECT_EQ(errorPosted, c.refused) << ::testing::PrintToString(got.posts);

        // Finite throughout; after the sane value has settled (1 s), the reference's samples.
        const size_t settled = static_cast<size_t>(48000 * 2.25);
        for (size_t k = 0; k < got.outputs.size(); ++k)
        {
            const auto& a = got.outputs[k];
            const auto& b = reference.outputs[k];
            ASSERT_EQ(a.size(), b.size());
            double peak = 0.0;
            for (double v : a)
            {
                ASSERT_TRUE(std::isfinite(v)) << "output " << k;
            }
            double err = 0.0, ref = 0.0;
            for (size_t j = 0; j < a.size(); ++j)
            {
                if (c.refused)
                {
                    ASSERT_EQ(a[j], b[j]) << "output " << k << " frame " << j;
                }
                if (j >= settled)
                {
                    err += (a[j] - b[j]) * (a[j] - b[j]);
                    ref += b[j] * b[j];
                    peak = std::max(peak, std::abs(a[j] - b[j]));
                }
            }
            EXPECT_LT(std::sqrt(err / std::max(ref, 1e-30)), 1e-4) << "output " << k << " peak diff " << peak;
        }
    }
}

} // namespace
