// Biquad sections, the exchange layout, cascades (against scipy and sox) and the crossfading cascade.
#include <gtest/gtest.h>

#include <sstream>

#include "FilterTestHelpers.h"
#include "SoxEffect.h"
#include "dsp/VelomDspBiquadCascade.h"

namespace biquad_cascade_test
{

using namespace velomdsp;
using filtertest::MaxAbs;
using filtertest::MaxDifference;

namespace
{
#include "data/biquad_scipy_cases.inc"

// Copies a library Vector into a std::vector so gtest can compare and print it.
std::vector<float> ToStd(const Vector<float>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

// Builds one section per row, each row in b0, b1, b2, a0, a1, a2 order, the same order Row reads
// back.
CascadeCoefficients Sections(const std::vector<std::vector<float>>& rows)
{
    CascadeCoefficients c;
    c.SetNumCascades(static_cast<unsigned int>(rows.size()));
    for (unsigned int k = 0; k < rows.size(); ++k)
        c[k]->SetCoefficients(rows[k][0], rows[k][1], rows[k][2], rows[k][3], rows[k][4], rows[k][5]);
    return c;
}

std::vector<float> Row(const BiquadCoefficients& s)
{
    return {s.b0, s.b1, s.b2, s.a0, s.a1, s.a2};
}

TEST(ExchangeLayout, ConvertsSectionsToGainAndNormalisedValues)
{
    // The exchange layout is one overall gain followed by four values per section: b1/b0, b2/b0,
    // a1/a0, a2/a0. The gain is the product of every section's b0/a0. For a0 = 2 this gives gain
    // 2/2 = 1, then 4/2 = 2, 6/2 = 3, 1/2 = 0.5 and 0.5/2 = 0.25. Two sections with b0 of 2 and 3
    // give gain 6. A section whose b0 is 0 makes the gain 0 and all four of its own values 0. An
    // a0 of 0 yields the same values as a0 = 1, and an empty list yields the gain 1 alone.
    const struct
    {
        const char* name;
        std::vector<std::vector<float>> sections;
        std::vector<float> expected;
    } cases[] = {
        {"empty", {}, {1}},
        {"a0 = 1", {{2, 4, 6, 1, 0.5f, 0.25f}}, {2, 2, 3, 0.5f, 0.25f}},
        {"a0 = 2", {{2, 4, 6, 2, 1, 0.5f}}, {1, 2, 3, 0.5f, 0.25f}},
        {"two sections", {{2, 4, 6, 1, 0, 0}, {3, 3, 3, 1, 0, 0}}, {6, 2, 3, 0, 0, 1, 1, 0, 0}},
        {"b0 = 0", {{2, 4, 6, 1, 0, 0}, {0, 1, 1, 1, 0.5f, 0}}, {0, 2, 3, 0, 0, 0, 0, 0, 0}},
        {"a0 = 0 taken as it is", {{2, 4, 6, 0, 0.5f, 0.25f}}, {2, 2, 3, 0.5f, 0.25f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToStd(Sections(c.sections).GetAsVelom()), c.expected) << c.name;
}

TEST(ExchangeLayout, FromVelomPutsTheGainIntoTheFirstSection)
{
    Vector<float> gainOnly(1);
    gainOnly[0] = 1.0f;
    // FromVelom reverses the layout, so a list holding only the gain produces no sections.
    const CascadeCoefficients one = CascadeCoefficients::FromVelom(gainOnly);
    EXPECT_EQ(one.GetNumCascades(), 0u);

    const float single[] = {2, 2, 3, 0.5f, 0.25f};
    // The gain is multiplied back into the first section's numerator, with a0 set to 1: 2, 2 × 2 =
    // 4, 2 × 3 = 6, 1, 0.5, 0.25.
    const CascadeCoefficients s = CascadeCoefficients::FromVelom(single, 5);
    ASSERT_EQ(s.GetNumCascades(), 1u);
    EXPECT_EQ(Row(*s[0]), (std::vector<float>{2, 4, 6, 1, 0.5f, 0.25f}));

    // Up to three values beyond 4N + 1 are ignored.
    const float two[] = {3, 1, 2, 0.1f, 0.2f, 5, 6, 0.3f, 0.4f, 9, 9, 9};
    // Lengths 9 to 12 each yield two sections. Later sections get b0 = 1, so the second row is 1,
    // 5, 6.
    for (unsigned int extra = 0; extra <= 3; ++extra)
    {
        const CascadeCoefficients c = CascadeCoefficients::FromVelom(two, 9 + extra);
        ASSERT_EQ(c.GetNumCascades(), 2u) << extra;
        EXPECT_EQ(Row(*c[0]), (std::vector<float>{3, 3, 6, 1, 0.1f, 0.2f}));
        EXPECT_EQ(Row(*c[1]), (std::vector<float>{1, 5, 6, 1, 0.3f, 0.4f}));
    }
}

TEST(ExchangeLayout, EmptyListThrowsInsteadOfAskingForBillionsOfSections)
{
    // Both a zero-length Vector and a null pointer with length 0 must throw Exception rather than
    // yield a cascade.
    EXPECT_THROW(CascadeCoefficients::FromVelom(Vector<float>()), Exception);
    EXPECT_THROW(CascadeCoefficients::FromVelom(nullptr, 0), Exception);
}

TEST(CascadeCoefficients, OwnsCopiesAndResizes)
{
    CascadeCoefficients a = Sections({{2, 4, 6, 1, 0.5f, 0.25f}, {1, 2, 3, 4, 5, 6}});
    CascadeCoefficients b(a);
    ASSERT_EQ(b.GetNumCascades(), 2u);
    // Copies hold distinct section objects, so changing a afterwards leaves b's b0 at 1.
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(Row(*b[1]), Row(*a[1]));
    a[1]->b0 = 7;
    EXPECT_EQ(b[1]->b0, 1.0f);

    CascadeCoefficients c;
    c = a;
    EXPECT_EQ(Row(*c[1]), Row(*a[1]));
    // Growing appends default-constructed sections and keeps the existing ones; shrinking to 1
    // leaves a single section.
    c.SetNumCascades(3);
    EXPECT_EQ(Row(*c[2]), Row(BiquadCoefficients()));
    EXPECT_EQ(Row(*c[0]), Row(*a[0]));
    c.SetNumCascades(1);
    EXPECT_EQ(c.GetNumCascades(), 1u);

    Vector<float> flat(13);
    for (unsigned int i = 0; i < 13; ++i)
        flat[i] = static_cast<float>(i + 1);
    // Thirteen values are read as rows of six, giving two sections, 1 to 6 and 7 to 12; the
    // thirteenth value is left unused.
    c.SetCoefficients(flat);
    ASSERT_EQ(c.GetNumCascades(), 2u);
    EXPECT_EQ(Row(*c[1]), (std::vector<float>{7, 8, 9, 10, 11, 12}));

    CascadeCoefficients inverted(a);
    // Inversion swaps each section's numerator with its denominator, so applying it twice restores
    // the original.
    inverted.InverseAllCascades();
    EXPECT_EQ(Row(*inverted[0]), (std::vector<float>{1, 0.5f, 0.25f, 2, 4, 6}));
    inverted.InverseAllCascades();
    EXPECT_EQ(Row(*inverted[0]), Row(*a[0]));

    const float p[] = {2, 0.5f, -0.25f, 1, 2, 3};
    // From2p2z reads a gain, two feedback values and two numerator values. The feedback values are
    // negated into a1 and a2 (0.5 becomes −0.5, −0.25 becomes 0.25). The numerator values are
    // scaled by the gain (2 × 2 = 4, 2 × 3 = 6), with b0 equal to the gain and a0 = 1.
    EXPECT_EQ(Row(BiquadCoefficients().From2p2z(p)), (std::vector<float>{2, 4, 6, 1, -0.5f, 0.25f}));
}

TEST(StepDownTest, ReadsTheLeadingCoefficient)
{
    // section, stable, minimum phase (decided by the roots of the scaled polynomials)
    const struct
    {
        std::vector<float> s;
        bool stable;
        bool minimumPhase;
    } cases[] = {
        {{1, 0, 0, 1, 0, 1}, false, true},         // a2 = 1: poles on the circle
        {{1, 0, 0, 1, 1.9f, 0.95f}, true, true},
        {{1, 0, 0, 1, 2, 0.95f}, false, true},
        {{2, 0, 1.2f, 1, 0, 0}, true, true},       // (1, 0, 0.6) scaled by 2: zeros at radius 0.77
        {{0.5f, 0, 0.6f, 1, 0, 0}, true, false},   // zeros at radius 1.1
        {{1, 0, 0, 2, 0, 1.2f}, true, true},       // poles at radius 0.77
        {{1, 0, 0, 0.5f, 0, 0.6f}, false, true},   // poles at radius 1.1
        {{0, 1, 0, 0, 0.5f, 0}, false, false},     // leading zeros
    };
    // Each table row is first checked against the roots the helper computes, so a wrong
    // expectation fails before the library's answer is compared.
    for (const auto& c : cases)
    {
        const BiquadCoefficients s(c.s[0], c.s[1], c.s[2], c.s[3], c.s[4], c.s[5]);
        const double poleRadius = filtertest::LargestRootRadius(s.a0, s.a1, s.a2);
        const double zeroRadius = filtertest::LargestRootRadius(s.b0, s.b1, s.b2);
        ASSERT_EQ(c.stable, poleRadius < 1.0) << "table entry " << c.s[3];
        ASSERT_EQ(c.minimumPhase, zeroRadius < 1.0) << "table entry " << c.s[0];
        EXPECT_EQ(s.IsStable(), c.stable) << c.s[3] << " " << c.s[4] << " " << c.s[5];
        EXPECT_EQ(s.IsMinimumPhase(), c.minimumPhase) << c.s[0] << " " << c.s[1] << " " << c.s[2];
    }

    // A cascade with overall gain 2 and numerator (1, 0, 0.6) is minimum phase.
    BiquadCascade cascade(1);
    // Gain 2, numerator ratios 0 and 0.6 and no feedback place the zeros at radius sqrt(0.6) ≈
    // 0.77 and the poles at the origin.
    const float v[] = {2, 0, 0.6f, 0, 0};
    cascade.SetCoefficients(v);
    EXPECT_TRUE(cascade.IsMinimumPhase());
    EXPECT_TRUE(cascade.IsStable());
    // a2 = 1.1 puts both poles at radius sqrt(1.1) ≈ 1.05, outside the unit circle.
    const float unstable[] = {2, 0, 0.6f, 0, 1.1f};
    cascade.SetCoefficients(unstable);
    EXPECT_FALSE(cascade.IsStable());
    // A cascade with no sections counts as stable.
    EXPECT_TRUE(BiquadCascade(0).IsStable());
}

TEST(BiquadCascade, SmallCasesFromTheExchangeLayout)
{
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> y(8);

    BiquadCascade c(1);
    const float pole[] = {1, 0, 0, -0.5f, 0};
    // Layout a1 = −0.5 gives y[n] = x[n] + 0.5·y[n−1], so the impulse response is 0.5 to the power
    // n.
    c.SetCoefficients(pole);
    c.Process(y.data(), impulse.data(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(y[i], std::pow(0.5f, static_cast<float>(i))) << i;

    Vector<float> back;
    c.GetCoefficients(back);
    // GetCoefficients returns the same five layout values that were set.
    EXPECT_EQ(ToStd(back), std::vector<float>(pole, pole + 5));

    BiquadCascade average(1);
    const float mean[] = {0.5f, 1, 0, 0, 0};
    // Gain 0.5 with b1 = 1 averages each input with the previous one: (1 + 3) / 2 = 2 and (3 − 2)
    // / 2 = 0.5.
    average.SetCoefficients(mean);
    const std::vector<float> x = {1, 3, -2, 5};
    average.Process(y.data(), x.data(), 4);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 4), (std::vector<float>{0.5f, 2, 0.5f, 1.5f}));

    // ClearTaps: x[n] + x[n-1] with gain 1.
    BiquadCascade cleared(1);
    // From a fresh state this gives 1, 1 + 3 = 4, 3 − 2 = 1 and −2 + 5 = 3.
    cleared.ClearTaps();
    cleared.Process(y.data(), x.data(), 4);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 4), (std::vector<float>{1, 4, 1, 3}));

    // No sections: the gain alone.
    BiquadCascade none(0);
    const float three[] = {3};
    none.SetCoefficients(three);
    none.Process(y.data(), x.data(), 4);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 4), (std::vector<float>{3, 9, -6, 15}));
    // With no sections, only the gain value remains in the layout.
    EXPECT_EQ(none.GetNumCoefficients(), 1u);

    // In place.
    std::vector<float> z = x;
    // Clear is needed first, because the earlier call left the input 5 in the section's memory and
    // it would otherwise change the first output.
    average.Clear();
    average.Process(z.data(), z.data(), 4);
    EXPECT_EQ(z, (std::vector<float>{0.5f, 2, 0.5f, 1.5f}));
}

TEST(BiquadCascade, SectionCountAndStateRules)
{
    BiquadCascade c(2);
    EXPECT_EQ(c.GetOrder(), 4u);
    // Two sections give order 2 × 2 = 4 and 1 + 4 × 2 = 9 layout values.
    EXPECT_EQ(c.GetNumCoefficients(), 9u);
    const float v[] = {2, 0.1f, 0.2f, -0.3f, 0.1f, 0.5f, 0, 0.2f, 0};
    c.SetCoefficients(v);
    const std::vector<float> x = filtertest::Noise(16, 0.5f);
    std::vector<float> y(16);
    c.Process(y.data(), x.data(), 16);

    Vector<float> memory;
    c.GetMemory(memory);
    // The memory holds four values per section.
    ASSERT_EQ(memory.size(), 8u);
    EXPECT_EQ(memory[0], x[15] * 2.0f); // section 0 sees the input after the gain
    c.SetNumCascades(2);                // same count: nothing changes
    Vector<float> again;
    c.GetMemory(again);
    EXPECT_EQ(ToStd(again), ToStd(memory));

    BiquadCascade other(2);
    // SetState copies the other cascade's memory, and a fresh cascade's memory is all zeros.
    c.SetState(other);
    c.GetMemory(again);
    EXPECT_EQ(ToStd(again), std::vector<float>(8, 0.0f));

    // Order 7 rounds up to (7 + 1) / 2 = 3 sections. The layout then has 1 + 4 × 3 = 13 values,
    // all zero except the gain.
    c.SetOrder(7); // three sections: all identities, gain kept
    EXPECT_EQ(c.GetNumCascades(), 3u);
    Vector<float> coefficients;
    c.GetCoefficients(coefficients);
    std::vector<float> expected(13, 0.0f);
    expected[0] = 2.0f;
    EXPECT_EQ(ToStd(coefficients), expected);

    // One section set from a record, normalised as the exchange layout.
    BiquadCascade single(1);
    single.SetCoefficients(BiquadCoefficients(2, 4, 6, 2, 1, 0.5f));
    single.GetCoefficients(coefficients);
    // Trace: gain 2/2 = 1, then 4/2 = 2, 6/2 = 3, 1/2 = 0.5 and 0.5/2 = 0.25.
    EXPECT_EQ(ToStd(coefficients), (std::vector<float>{1, 2, 3, 0.5f, 0.25f}));
}

TEST(BiquadCascade, MatchesScipySosfilt)
{
    // The noise array's element count is its byte size divided by sizeof(float).
    const std::vector<float> x(kScipyNoise, kScipyNoise + sizeof(kScipyNoise) / sizeof(float));
    for (const auto& c : kScipyCascades)
    {
        Vector<float> rows;
        rows.CopyFrom(c.sections.data(), c.sections.size());
        CascadeCoefficients sections;
        sections.SetCoefficients(rows);
        const unsigned int n = sections.GetNumCascades();
        // A section holds at most two poles, so a filter of order N needs at least (N + 1) / 2
        // sections.
        ASSERT_GE(n, static_cast<unsigned int>((c.order + 1) / 2)) << c.name;

        BiquadCascade cascade(n);
        cascade.SetCoefficients(sections.GetAsVelom().data());
        EXPECT_TRUE(cascade.IsStable()) << c.name;
        const std::vector<float> y = filtertest::RunBlocks(
            x, 64, [&](float* o, const float* i, unsigned long k) { cascade.Process(o, i, k); });
        // The error is measured relative to the reference peak. The floor of 1e-3 keeps
        // near-silent outputs from being held to an almost-zero absolute tolerance.
        const double scale = std::max(MaxAbs(c.output), 1e-3);
        EXPECT_LT(MaxDifference(y, c.output) / scale, 2e-4) << c.name << " order " << c.order;

        // The crossfading cascade ends on the same filter after its fade.
        FadedBiquadCascade faded(n);
        // Passing false leads to a fade, which GetState reports as finished after the next block.
        // With true, as in the last test, the new filter applies from the first sample.
        faded.SetCoefficients(sections, false);
        std::vector<float> z(x.size());
        faded.Process(z.data(), x.data(), 64);            // warm-up
        faded.Process(z.data() + 64, x.data() + 64, 256); // fade of 221 samples, then the new filter
        EXPECT_EQ(faded.GetState(), 1) << c.name;
        // The new cascade started from silence at the first block, so from then on it is the
        // cascade above fed with the same signal.
        BiquadCascade reference(n);
        reference.SetCoefficients(sections.GetAsVelom().data());
        std::vector<float> r(x.size());
        reference.Process(r.data(), x.data(), 64);
        reference.Process(r.data() + 64, x.data() + 64, 256);
        faded.Process(z.data() + 320, x.data() + 320, x.size() - 320);
        reference.Process(r.data() + 320, x.data() + 320, x.size() - 320);
        // Exact equality is expected because both cascades received identical input, in identical
        // block sizes, from the first sample.
        EXPECT_EQ(std::vector<float>(z.begin() + 320, z.end()), std::vector<float>(r.begin() + 320, r.end()))
            << c.name;
    }
}

TEST(BiquadCascade, MatchesSoxBiquadChains)
{
    const unsigned int rate = 48000;
    const std::vector<float> x = filtertest::Noise(4000, 0.25f, 3);
    for (const auto& c : kScipyCascades)
    {
        Vector<float> rows;
        rows.CopyFrom(c.sections.data(), c.sections.size());
        CascadeCoefficients sections;
        sections.SetCoefficients(rows);
        std::ostringstream effect;
        // Nine significant digits keep each float coefficient intact in the text passed to sox.
        effect.precision(9);
        for (unsigned int k = 0; k < sections.GetNumCascades(); ++k)
        {
            const BiquadCoefficients& s = *sections[k];
            // Each section becomes one sox biquad effect with its six raw coefficients, chained in
            // section order.
            effect << "biquad " << s.b0 << ' ' << s.b1 << ' ' << s.b2 << ' ' << s.a0 << ' ' << s.a1 << ' ' << s.a2
                   << ' ';
        }
        std::vector<float> expected;
        std::string error;
        ASSERT_TRUE(velomtest::RunSoxEffect(x, rate, effect.str(), expected, error)) << error;
        ASSERT_EQ(expected.size(), x.size());

        // Loaded through the exchange layout, as every producer hands cascades over.
        const CascadeCoefficients loaded = CascadeCoefficients::FromVelom(sections.GetAsVelom());
        // The coefficients go out to the layout, back through FromVelom and out again before
        // loading, so an error in either direction shows up against sox.
        BiquadCascade cascade(loaded.GetNumCascades());
        cascade.SetCoefficients(loaded.GetAsVelom().data());
        std::vector<float> y(x.size());
        cascade.Process(y.data(), x.data(), x.size());
        const double scale = std::max(MaxAbs(expected), 1e-3);
        EXPECT_LT(MaxDifference(y, expected) / scale, 1e-3) << c.name << " order " << c.order;
    }
}

TEST(FadedBiquadCascade, SectionCountMismatch)
{
    FadedBiquadCascade faded(3);
    EXPECT_EQ(faded.GetNumCascades(), 3u);
    // The pending layout for three sections holds 1 + 4 × 3 = 13 values.
    EXPECT_EQ(faded.GetPendingCoefficients().size(), 13u);

    // Fewer sections: the missing ones are identities.
    const CascadeCoefficients one = Sections({{0.5f, 0.5f, 0, 1, 0, 0}});
    // Passing true applies the new filter at once: the first outputs already equal the averaging
    // section's 0.5, 2, 0.5, 1.5, with no fade from the previous filter.
    faded.SetCoefficients(one, true);
    std::vector<float> y(4);
    const std::vector<float> x = {1, 3, -2, 5};
    faded.Process(y.data(), x.data(), 4);
    EXPECT_EQ(y, (std::vector<float>{0.5f, 2, 0.5f, 1.5f}));

    // More sections than the faded cascade holds: refused, nothing pending changes.
    const CascadeCoefficients four = Sections({{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0},
                                               {2, 0, 0, 1, 0, 0}});
    EXPECT_THROW(faded.SetCoefficients(four, false), Exception);
    EXPECT_FALSE(faded.IsPending());

    faded.SetOrder(2);
    // Order 2 needs one section, whose pending layout holds 1 + 4 = 5 values.
    EXPECT_EQ(faded.GetNumCascades(), 1u);
    EXPECT_EQ(faded.GetPendingCoefficients().size(), 5u);
}
} // namespace

} // namespace biquad_cascade_test
