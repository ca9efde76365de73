#pragma once

#include "dsp/VelomDspFadedFilters.h"
#include "dsp/VelomDspFilter.h"

namespace velomdsp
{

/// One second-order section, H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
class BiquadCoefficients
{
public:
    BiquadCoefficients() = default;
    BiquadCoefficients(float b0_, float b1_, float b2_, float a0_, float a1_, float a2_)
        : b0(b0_), b1(b1_), b2(b2_), a0(a0_), a1(a1_), a2(a2_)
    {
    }

    void SetCoefficients(float b0, float b1, float b2, float a0, float a1, float a2);
    /// Reads [g, p1, p2, q0, q1, q2] of a two-pole two-zero section whose recurrence adds
    /// p1 y[n-1] + p2 y[n-2]: b = g q, a = (1, -p1, -p2).
    BiquadCoefficients& From2p2z(const float* p);
    /// Poles (and zeros) inside the unit circle, tested on the section divided by its a0 (b0);
    /// a leading 0 answers false.
    bool IsStable() const;
    bool IsMinimumPhase() const;

    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a0 = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

/// An ordered list of owned sections whose product is one filter, and its flat exchange layout
/// of 4N + 1 floats: the overall gain, then b1/b0, b2/b0, a1, a2 of every section (a0 = 1; the
/// b0 of every section folded into the gain).
class CascadeCoefficients : public Vector<BiquadCoefficients*>
{
public:
    CascadeCoefficients() = default;
    CascadeCoefficients(const CascadeCoefficients& other);
    CascadeCoefficients& operator=(const CascadeCoefficients& other);
    ~CascadeCoefficients() override;

    /// New sections are identities; sections beyond n are deleted.
    void SetNumCascades(unsigned int n);
    unsigned int GetNumCascades() const { return static_cast<unsigned int>(size()); }
    void SetCascade(unsigned int i, const BiquadCoefficients& section);
    /// floor(length / 6) sections of six values each (b0, b1, b2, a0, a1, a2).
    void SetCoefficients(const Vector<float>& v);
    /// The exchange layout (4N + 1 floats).
    Vector<float> GetAsVelom() const;
    /// A cascade from the exchange layout: floor((length - 1) / 4) sections, the overall gain in
    /// the first numerator. A list without its gain value throws Exception.
    static CascadeCoefficients FromVelom(const Vector<float>& v);
    static CascadeCoefficients FromVelom(const float* p, unsigned int n);
    /// Exchanges numerator and denominator of every section.
    void InverseAllCascades();
};

/// N second-order sections in series behind an overall gain, set in the exchange layout. The
/// running coefficients are stored per section as b1/b0, b2/b0, -a1, -a2, the states as
/// x1, x2, y1, y2. A new cascade passes its input through.
class BiquadCascade : public Filter
{
public:
    explicit BiquadCascade(unsigned int numCascades);
    ~BiquadCascade() override;

    /// Every section becomes the identity with a cleared state when the count changes; the
    /// overall gain stays.
    void SetNumCascades(unsigned int n);
    unsigned int GetNumCascades() const { return numCascades; }
    float GetGain() const { return gain; }

    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n) override;
    /// Cascade i over in[i] into out[i] for i < count, the same bits as count calls of Process:
    /// cascades with the section count of their neighbours run side by side in vector lanes.
    /// out[i] may be in[j] for j <= i. Allocates nothing.
    static void ProcessBank(BiquadCascade* const* cascades, float* const* out, const float* const* in,
                            unsigned int count, unsigned long n);
    /// 4N + 1 floats in the exchange layout; the state stays.
    void SetCoefficients(const float* v) override;
    /// One section, normalised as in the exchange layout; for one-section cascades.
    void SetCoefficients(const BiquadCoefficients& section);
    /// Clears this cascade's state; nothing is read from other.
    void SetState(const Filter& other) override;
    void SetOrder(unsigned int order) override;
    /// Every running coefficient 0, then b1/b0 of section 0 to 1 (needs a section).
    void ClearTaps() override;
    void Clear() override;
    bool IsStable() const override;
    bool IsMinimumPhase() const override;
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return 4 * numCascades + 1; }

private:
    /// The record test of every section of FromVelom(the exchange layout).
    bool everySectionPasses(bool (BiquadCoefficients::*test)() const) const;

    unsigned int numCascades;
    float gain;
};

template <>
struct FadedFilterConstruction<BiquadCascade>
{
    static std::tuple<unsigned int> Arguments() { return {6u}; }
};

/// The crossfading biquad cascade; its pending list holds 4N + 1 floats in the exchange layout.
class FadedBiquadCascade : public FadedFilters<BiquadCascade>
{
public:
    explicit FadedBiquadCascade(unsigned int numCascades);

    /// Both cascades and the pending list (kept values stay, new ones 0). Not while processing.
    void SetNumCascades(unsigned int n);
    void SetOrder(unsigned int order) { SetNumCascades(order / 2); }
    unsigned int GetNumCascades() const { return first.GetNumCascades(); }

    using FadedFilters<BiquadCascade>::SetCoefficients;
    /// The cascade in the exchange layout as the next set. Sections it lacks are identities; a
    /// cascade with more sections than this one throws Exception.
    void SetCoefficients(const CascadeCoefficients& c, bool immediate);
};

} // namespace velomdsp
