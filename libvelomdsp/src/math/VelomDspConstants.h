/*
 * Named float constants held as static constexpr members of one struct, so they can be used in
 * constant expressions.
 */
#pragma once

namespace velomdsp
{
// Mathematical constants, each computed in double precision and rounded to the nearest float.
struct Constants
{
    static constexpr float sqrt2 = static_cast<float>(1.4142135623730951);
    // In exact terms the same value as one_over_sqrt2; the two literals differ only in their last
    // decimal digit.
    static constexpr float sqrt2_over_two = static_cast<float>(0.7071067811865476);
    static constexpr float one_over_sqrt2 = static_cast<float>(0.7071067811865475);
    static constexpr float sqrt3 = static_cast<float>(1.7320508075688772);
    static constexpr float Log2 = static_cast<float>(0.3010299956639812); // log10(2)
    static constexpr float ln2 = static_cast<float>(0.6931471805599453);
    static constexpr float two_ln2 = static_cast<float>(1.3862943611198906);
    static constexpr float ln10 = static_cast<float>(2.302585092994046);
    // 6 * ln 10.
    static constexpr float six_ln10 = static_cast<float>(13.815510557964275);
    static constexpr float one_over_ln2 = static_cast<float>(1.4426950408889634);
    static constexpr float one_over_two_ln2 = static_cast<float>(0.7213475204444817);
    static constexpr float sqrt2_over_sqrt3 = static_cast<float>(0.8164965809277261);
    static constexpr float one_over_sqrt3 = static_cast<float>(0.5773502691896258);
    // sqrt(4 * pi) and, below, sqrt(8 * pi).
    static constexpr float sqrtfourpi = static_cast<float>(3.5449077018110318);
    static constexpr float sqrteightpi = static_cast<float>(5.0132565492620005);
    static constexpr float twelveRootOf2 = static_cast<float>(1.0594630943592953);
    // A natural logarithm: ln(2) / 12, the log of one equal-tempered semitone ratio; the next
    // constant is its reciprocal, 12 / ln 2.
    static constexpr float logTwelveRootOf2 = static_cast<float>(0.05776226504666215);
    static constexpr float oneOverlogTwelveRootOf2 = static_cast<float>(17.312340490667548);
};
} // namespace velomdsp
