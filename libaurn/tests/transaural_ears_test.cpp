// Crosstalk cancellation at the ears: every canceller plays its loudspeaker feeds through the 2 x 2
// acoustic matrix its filter set was designed for, and what reaches each ear is compared with the
// binaural input. The sets and the matrices are made by tools/transaural_fixtures.py (from the
// KEMAR measurements of Debian's libmysofa1 and a synthetic delay-and-low-pass pair) and listed in
// libaurn/tests/data/transaural/cases.txt; the built-in set is measured through the responses
// tools/make_kemar_transaural_table.py designed it from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/AurnDecoder.h"
#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "text/VelomDspException.h"
#include "support/SofaReaderProgram.h"

namespace transaural_ears_test
{

namespace
{

using Aurn::Decoder;
using Complex = std::complex<double>;
constexpr double Pi = 3.14159265358979323846;
constexpr float Rate = 44100.0f;

const std::string DataDir = std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/transaural/";

/// H[ear][loudspeaker] as FIR taps.
struct Matrix
{
    std::vector<double> taps[2][2];
};

std::map<std::string, Matrix> ReadMatrices()
{
    std::map<std::string, Matrix> out;
    std::ifstream file(DataDir + "matrices.txt");
    std::string line, name;
    int row = 0;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string head;
        fields >> head;
        if (head == "matrix")
        {
            fields >> name;
            row = 0;
            continue;
        }
        std::vector<double>& taps = out[name].taps[row / 2][row % 2];
        double v;
        while (fields >> v)
            taps.push_back(v);
        ++row;
    }
    return out;
}

struct Case
{
    std::string set;
    int subtype;
    std::string matrix;
    velomdsp::CartesianVector left, right;
};

std::vector<Case> ReadCases()
{
    std::vector<Case> out;
    std::ifstream file(DataDir + "cases.txt");
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Case c;
        fields >> c.set >> c.subtype >> c.matrix >> c.left.x >> c.left.y >> c.left.z >> c.right.x >> c.right.y >>
            c.right.z;
        out.push_back(c);
    }
    return out;
}

/// Log-spaced frequencies from lo to hi.
std::vector<double> Frequencies(double lo, double hi, int count)
{
    std::vector<double> f(count);
    for (int k = 0; k < count; ++k)
        f[k] = lo * std::pow(hi / lo, k / double(count - 1));
    return f;
}

/// The spectrum of a finite signal at the frequencies (its DTFT).
std::vector<Complex> Spectrum(const std::vector<double>& x, const std::vector<double>& freqs)
{
    std::vector<Complex> out(freqs.size());
    for (size_t k = 0; k < freqs.size(); ++k)
    {
        const Complex step = std::polar(1.0, -2.0 * Pi * freqs[k] / Rate);
        Complex z = 1.0, sum = 0.0;
        for (double v : x)
        {
            sum += v * z;
            z *= step;
        }
        out[k] = sum;
    }
    return out;
}

/// Feeds to the loudspeakers for a unit impulse on each input, C[speaker][input], each window
/// samples long, after warmUp samples of silence (the 5 ms fades and the 30 ms delay ramps settle
/// in them). Every response of the fixtures decays below -120 dB within 4096 samples.
struct Feeds
{
    std::vector<double> c[2][2];
};

Feeds ImpulseFeeds(Decoder& d, unsigned long warmUp, unsigned long window)
{
    const unsigned long block = 512;
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    Feeds feeds;
    auto run = [&](int input, unsigned long length, bool keep) {
        for (unsigned long t = 0; t < length; t += block)
        {
            const unsigned long n = std::min(block, length - t);
            std::fill(inL.begin(), inL.end(), 0.0f);
            std::fill(inR.begin(), inR.end(), 0.0f);
            if (keep && t == 0)
                (input == 0 ? inL : inR)[0] = 1.0f;
            const float* in[2] = {inL.data(), inR.data()};
            float* out[2] = {outL.data(), outR.data()};
            d.Process(out, in, n);
            if (keep)
                for (unsigned long i = 0; i < n; ++i)
                {
                    feeds.c[0][input].push_back(outL[i]);
                    feeds.c[1][input].push_back(outR[i]);
                }
        }
    };
    run(0, warmUp, false);
    run(0, window, true);
    run(1, window, true);
    return feeds;
}

/// What reaches the ears for each input, E[ear][input](f) = sum over s of H[ear][s] C[s][input].
struct Ears
{
    std::vector<Complex> e[2][2];
};

Ears AtTheEars(const Matrix& h, const Feeds& feeds, const std::vector<double>& freqs)
{
    std::vector<Complex> hs[2][2], cs[2][2];
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
        {
            hs[a][b] = Spectrum(h.taps[a][b], freqs);
            cs[a][b] = Spectrum(feeds.c[a][b], freqs);
        }
    Ears ears;
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 2; ++i)
        {
            ears.e[e][i].resize(freqs.size());
            for (size_t k = 0; k < freqs.size(); ++k)
                ears.e[e][i][k] = hs[e][0][k] * cs[0][i][k] + hs[e][1][k] * cs[1][i][k];
        }
    return ears;
}

double Db(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-30));
}

velomdsp::CartesianArray Pair(const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right)
{
    velomdsp::CartesianArray pair;
    pair.PushBack(left);
    pair.PushBack(right);
    return pair;
}

const char* SubtypeName(int subtype)
{
    static const char* const names[] = {"default", "shuffler symmetric", "shuffler asymmetric",
                                        "recursive asymmetric", "recursive symmetric", "feed-forward asymmetric",
                                        "feed-forward symmetric", "least squares", "recursive on biquads"};
    return subtype >= 0 && subtype <= 8 ? names[subtype] : "?";
}

} // namespace

// For each input the near ear gets the input within +/-0.5 dB and the far ear at least 30 dB
// less, from 200 Hz to 8 kHz, for every set form (FIR, biquads, coll) and matrix the generator
// lists for the canceller. The recursive canceller on biquads has no normalisation (flat filters
// give twice the input), so its ears are compared with twice the input.
class TransauralEars : public testing::TestWithParam<int>
{
};

TEST_P(TransauralEars, CancellerCancelsTheCrosstalkOfItsMatrices)
{
    const std::map<std::string, Matrix> matrices = ReadMatrices();
    const std::vector<Case> all = ReadCases();
    ASSERT_GE(all.size(), 28u) << DataDir << "cases.txt missing or incomplete";
    std::vector<Case> cases;
    std::copy_if(all.begin(), all.end(), std::back_inserter(cases), [](const Case& c) { return c.subtype == GetParam(); });
    ASSERT_GE(cases.size(), 2u) << "sets for " << SubtypeName(GetParam());
    const std::vector<double> freqs = Frequencies(200.0, 8000.0, 41);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << SubtypeName(c.subtype) << " with " << c.set << " on " << c.matrix);
        ASSERT_EQ(matrices.count(c.matrix), 1u);
        std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, static_cast<Decoder::SubType>(c.subtype)));
        d->SetSamplerate(Rate);
        d->SetMaxBlockSize(512);
        bool loaded = false;
        try
        {
            loaded = d->LoadFromFile(velomdsp::File(velomdsp::String(DataDir + c.set)));
        }
        catch (const velomdsp::Exception& e)
        {
            ADD_FAILURE() << e.GetMessage().C_Str();
            continue;
        }
        if (!loaded)
        {
            ADD_FAILURE() << "the set was refused";
            continue;
        }
        d->SetLoudspeakerPositions(Pair(c.left, c.right));
        const Feeds feeds = ImpulseFeeds(*d, 2048, 4096);
        const Ears ears = AtTheEars(matrices.at(c.matrix), feeds, freqs);
        const double scale = c.subtype == Decoder::RecursiveSymmetricBiquads ? 2.0 : 1.0;
        // The worst near-ear gain and separation over both inputs and the band, with where they fall.
        double worstGain = 0.0, worstSeparation = 1e9, gainAt = 0.0, separationAt = 0.0;
        for (int i = 0; i < 2; ++i)
            for (size_t k = 0; k < freqs.size(); ++k)
            {
                const double near = Db(std::abs(ears.e[i][i][k]) / scale);
                const double separation = near - Db(std::abs(ears.e[1 - i][i][k]) / scale);
                if (std::abs(near) > std::abs(worstGain))
                {
                    worstGain = near;
                    gainAt = freqs[k] * (i == 0 ? 1 : -1);
                }
                if (separation < worstSeparation)
                {
                    worstSeparation = separation;
                    separationAt = freqs[k] * (i == 0 ? 1 : -1);
                }
            }
        // (a negative frequency marks the right input)
        EXPECT_LE(std::abs(worstGain), 0.5) << "near ear " << worstGain << " dB at " << gainAt << " Hz";
        EXPECT_GE(worstSeparation, 30.0) << "separation " << worstSeparation << " dB at " << separationAt << " Hz";
        RecordProperty(c.set + ":" + c.matrix,
                       testing::PrintToString(worstGain) + " dB, " + testing::PrintToString(worstSeparation) + " dB");
    }
}

std::string CancellerName(const testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"",
                                        "ShufflerSymmetric",
                                        "ShufflerAsymmetric",
                                        "RecursiveAsymmetric",
                                        "RecursiveSymmetric",
                                        "FeedforwardAsymmetric",
                                        "FeedforwardSymmetric",
                                        "LeastSquares",
                                        "RecursiveSymmetricBiquads"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryCanceller, TransauralEars, testing::Range(1, 9), CancellerName);

// The built-in set, loaded by the symmetric shuffler at its creation, through the two responses
// its 30 degree pair was designed from: near ear within +/-3 dB of the input, far ear at least
// 12 dB lower, from 500 Hz to 4 kHz. This checks the shuffler's 2 sqrt2 against the set.
TEST(TransauralBuiltInEars, BuiltInSetThroughItsDesignResponses)
{
    const std::map<std::string, Matrix> matrices = ReadMatrices();
    ASSERT_EQ(matrices.count("builtin30"), 1u) << DataDir << "matrices.txt";
    std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, Decoder::DefaultSubType));
    d->SetSamplerate(Rate);
    d->SetMaxBlockSize(512);
    const double s = std::sin(30.0 * Pi / 180.0), c = std::cos(30.0 * Pi / 180.0);
    d->SetLoudspeakerPositions(Pair({float(-s), float(c), 0.0f}, {float(s), float(c), 0.0f}));
    const Feeds feeds = ImpulseFeeds(*d, 2048, 4096);
    const std::vector<double> freqs = Frequencies(500.0, 4000.0, 31);
    const Ears ears = AtTheEars(matrices.at("builtin30"), feeds, freqs);
    for (int i = 0; i < 2; ++i)
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            const double near = std::abs(ears.e[i][i][k]), far = std::abs(ears.e[1 - i][i][k]);
            EXPECT_NEAR(Db(near), 0.0, 3.0) << "input " << i << " at " << freqs[k] << " Hz";
            EXPECT_GE(Db(near) - Db(far), 12.0) << "input " << i << " at " << freqs[k] << " Hz";
        }
}

} // namespace transaural_ears_test
