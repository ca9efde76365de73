/*
 * Holds second-order sections in three forms and converts between them. BiquadCoefficients keeps
 * six raw values, and CascadeCoefficients an owned list of them with a flat exchange layout of 4N
 * + 1 floats. BiquadCascade is the running filter, storing b1/b0, b2/b0, -a1, -a2 per section
 * beside four state values. GetAsVelom normalises sections into the exchange layout and FromVelom
 * rebuilds them with the overall gain in the first numerator, while BiquadCascade's
 * SetCoefficients and GetCoefficients read and write that layout, flipping the signs of the
 * feedback terms. Process runs one cascade sample by sample, ProcessBank hands runs of equally
 * long cascades to the SIMD routine, and FadedBiquadCascade pads a shorter cascade with identity
 * sections before giving it to the crossfading base.
 */
#include "dsp/VelomDspBiquadCascade.h"

#include <cmath>

#include "simd/VelomDspSimdBiquad.h"

namespace velomdsp
{

// BiquadCoefficients

void BiquadCoefficients::SetCoefficients(float b0_, float b1_, float b2_, float a0_, float a1_, float a2_)
{
    b0 = b0_;
    b1 = b1_;
    b2 = b2_;
    a0 = a0_;
    a1 = a1_;
    a2 = a2_;
}

// Example: [2, 0.5, -0.25, 1, 0, -1] gives b = (2, 0, -2) and a = (1, -0.5, 0.25).
BiquadCoefficients& BiquadCoefficients::From2p2z(const float* p)
{
    b0 = p[0] * p[3];
    b1 = p[0] * p[4];
    b2 = p[0] * p[5];
    a0 = 1.0f;
    a1 = -p[1];
    a2 = -p[2];
    return *this;
}

bool BiquadCoefficients::IsStable() const
{
    const float a[3] = {a0, a1, a2};
    return Filter::HasRootsInsideUnitCircle(a, 3);
}

bool BiquadCoefficients::IsMinimumPhase() const
{
    const float b[3] = {b0, b1, b2};
    return Filter::HasRootsInsideUnitCircle(b, 3);
}

// CascadeCoefficients

CascadeCoefficients::CascadeCoefficients(const CascadeCoefficients& other) : Vector<BiquadCoefficients*>()
{
    *this = other;
}

// Copies section values into this list's own sections, never the pointers, so the two lists stay
// separately owned; sizing first keeps, adds or deletes sections as needed.
CascadeCoefficients& CascadeCoefficients::operator=(const CascadeCoefficients& other)
{
    if (this == &other)
        return *this;
    SetNumCascades(other.GetNumCascades());
    for (unsigned int i = 0; i < other.GetNumCascades(); ++i)
        *(*this)[i] = *other[i];
    return *this;
}

CascadeCoefficients::~CascadeCoefficients()
{
    // Deletes every owned section.
    ResizeAndDelete(0);
}

void CascadeCoefficients::SetNumCascades(unsigned int n)
{
    const unsigned long old = size();
    // Shrinking deletes the sections beyond n; growing keeps the existing ones and appends
    // identities.
    if (n <= old)
    {
        ResizeAndDelete(n);
        return;
    }
    ResizeVector(*this, n);
    for (unsigned long i = old; i < n; ++i)
    {
        // If an allocation fails, ResizeAndDelete cuts the list back to its old count before
        // ThrowStorageFailure.
        try
        {
            (*this)[i] = new BiquadCoefficients();
        }
        catch (...)
        {
            ResizeAndDelete(old);
            ThrowStorageFailure(String("CascadeCoefficients::SetNumCascades"));
        }
    }
}

// Copies into the existing section i, so i must already be below GetNumCascades; no section is
// made here.
void CascadeCoefficients::SetCascade(unsigned int i, const BiquadCoefficients& section)
{
    *(*this)[i] = section;
}

void CascadeCoefficients::SetCoefficients(const Vector<float>& v)
{
    // Values beyond the last whole six are ignored: 14 values give 2 sections.
    const auto n = static_cast<unsigned int>(v.size() / 6);
    SetNumCascades(n);
    for (unsigned int k = 0; k < n; ++k)
        (*this)[k]->SetCoefficients(v[6 * k], v[6 * k + 1], v[6 * k + 2], v[6 * k + 3], v[6 * k + 4], v[6 * k + 5]);
}

Vector<float> CascadeCoefficients::GetAsVelom() const
{
    const unsigned int n = GetNumCascades();
    Vector<float> v(4ul * n + 1);
    float g = 1.0f;
    for (unsigned int k = 0; k < n; ++k)
    {
        const BiquadCoefficients& s = *(*this)[k];
        float b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        // Each section is divided by its a0 unless a0 is 0 or NaN, which leaves it undivided: b =
        // (2, 4, 6) over a = (2, 1, 0.5) becomes (1, 2, 3) over (1, 0.5, 0.25) and is stored as 2,
        // 3, 0.5, 0.25.
        if (s.a0 != 0.0f && !std::isnan(s.a0))
        {
            b0 /= s.a0;
            b1 /= s.a0;
            b2 /= s.a0;
            a1 /= s.a0;
            a2 /= s.a0;
        }
        float* out = &v[4 * k + 1];
        // A section whose b0 is 0 or NaN cannot be written as ratios to b0, so its four values
        // become 0 and the gain 0, which then stays 0 through every later section.
        if (b0 == 0.0f || std::isnan(b0))
        {
            out[0] = out[1] = out[2] = out[3] = 0.0f;
            g = 0.0f;
            continue;
        }
        out[0] = b1 / b0;
        out[1] = b2 / b0;
        out[2] = a1;
        out[3] = a2;
        // Each section's b0 moves into the overall gain: b0 values of 0.5 and 4 give a gain of 2.
        g *= b0;
    }
    v[0] = g;
    return v;
}

CascadeCoefficients CascadeCoefficients::FromVelom(const Vector<float>& v)
{
    if (v.empty())
        throw Exception("CascadeCoefficients::FromVelom: the list has no overall gain", "VelomDspBiquadCascade",
                        __LINE__, true, false);
    // Leftovers shorter than four values are ignored: 10 values give 2 sections.
    const auto n = static_cast<unsigned int>((v.size() - 1) / 4);
    CascadeCoefficients c;
    c.SetNumCascades(n);
    for (unsigned int k = 0; k < n; ++k)
    {
        // The gain multiplies the first numerator only, undoing GetAsVelom's folding: [0.5, 2, 1,
        // -0.3, 0.1] gives b = (0.5, 1, 0.5) and a = (1, -0.3, 0.1).
        const float* s = &v[4 * k + 1];
        if (k == 0)
            c[0]->SetCoefficients(v[0], v[0] * s[0], v[0] * s[1], 1.0f, s[2], s[3]);
        else
            c[k]->SetCoefficients(1.0f, s[0], s[1], 1.0f, s[2], s[3]);
    }
    return c;
}

CascadeCoefficients CascadeCoefficients::FromVelom(const float* p, unsigned int n)
{
    Vector<float> v;
    // Copies n floats, so n counts the gain too.
    v.CopyFrom(p, n);
    return FromVelom(v);
}

void CascadeCoefficients::InverseAllCascades()
{
    // After the swap, a section whose b0 was 0 has an a0 of 0, which GetAsVelom then leaves
    // undivided.
    for (BiquadCoefficients* s : *this)
    {
        std::swap(s->b0, s->a0);
        std::swap(s->b1, s->a1);
        std::swap(s->b2, s->a2);
    }
}

// BiquadCascade

BiquadCascade::BiquadCascade(unsigned int n) : numCascades(0), gain(1.0f)
{
    // numCascades starts at 0 so that any n above 0 gets past the unchanged-count check and sizes
    // the vectors; an n of 0 leaves them empty.
    SetNumCascades(n);
}

BiquadCascade::~BiquadCascade() {}

void BiquadCascade::SetNumCascades(unsigned int n)
{
    // An unchanged count keeps coefficients and state as they are; any change zeroes both, so
    // every section passes its input.
    if (n == numCascades)
        return;
    const unsigned long length = 4ul * n;
    ReserveVector(coefficients, length);
    ReserveVector(memory, length);
    ResizeVector(coefficients, length);
    ResizeVector(memory, length);
    std::fill(coefficients.begin(), coefficients.end(), 0.0f);
    std::fill(memory.begin(), memory.end(), 0.0f);
    numCascades = n;
    // Two poles per section: 3 sections give order 6.
    order = 2 * n;
}

void BiquadCascade::Process(float** out, const float** in, unsigned long n)
{
    Filter::Process(out, in, n);
}

void BiquadCascade::Process(float* out, const float* in, unsigned long n)
{
    // The gain multiply is skipped only at exactly 1, where it would change nothing.
    const float g = gain;
    const float* c = coefficients.data();
    float* m = memory.data();
    const unsigned int sections = numCascades;
    for (unsigned long i = 0; i < n; ++i)
    {
        float x = g == 1.0f ? in[i] : in[i] * g;
        for (unsigned int k = 0; k < sections; ++k)
        {
            // Coefficients and state share the 4k offset: section 1 uses elements 4 to 7 of both.
            const float* ck = c + 4 * k;
            float* sk = m + 4 * k;
            // y = x + (b1/b0) x1 + (b2/b0) x2 - a1 y1 - a2 y2, with the minus signs already in the
            // stored values; a different order of additions would round differently and break the
            // bit-for-bit match ProcessBank claims.
            float y = ck[0] * sk[0] + x;
            y += ck[1] * sk[1];
            y += ck[2] * sk[2];
            y += ck[3] * sk[3];
            // The shift keeps x1 the previous input and y1 the previous output of this section,
            // whose output becomes the next section's input.
            sk[1] = sk[0];
            sk[0] = x;
            sk[3] = sk[2];
            sk[2] = y;
            x = y;
        }
        out[i] = x;
    }
}

void BiquadCascade::ProcessBank(BiquadCascade* const* cascades, float* const* out, const float* const* in,
                                unsigned int count, unsigned long n)
{
    // Runs of cascades with one section count, up to the widest vector at a time.
    constexpr unsigned int group = 16;
    // Fixed-size stack arrays, so nothing is allocated however many cascades there are.
    const float* coefficients[group];
    float* states[group];
    float gains[group];
    for (unsigned int first = 0; first < count;)
    {
        const unsigned int sections = cascades[first]->numCascades;
        unsigned int m = 0;
        // A group ends at 16 cascades or at the first differing section count: counts 2, 2, 3, 2
        // give groups of two, one and one, and twenty cascades of 2 give 16 then 4.
        while (m < group && first + m < count && cascades[first + m]->numCascades == sections)
        {
            BiquadCascade& c = *cascades[first + m];
            coefficients[m] = c.coefficients.data();
            states[m] = c.memory.data();
            gains[m] = c.gain;
            ++m;
        }
        // out and in are offset to the group's first cascade, so lane m of the group is cascade
        // first + m.
        SimdBiquad::ProcessBank(out + first, in + first, n, m, sections, coefficients, states, gains);
        first += m;
    }
}

void BiquadCascade::SetCoefficients(const float* v)
{
    // The layout's a1 and a2 are negated on storing so that Process only adds.
    gain = v[0];
    for (unsigned int k = 0; k < numCascades; ++k)
    {
        float* ck = &coefficients[4 * k];
        ck[0] = v[4 * k + 1];
        ck[1] = v[4 * k + 2];
        ck[2] = -v[4 * k + 3];
        ck[3] = -v[4 * k + 4];
    }
}

void BiquadCascade::SetCoefficients(const BiquadCoefficients& section)
{
    CascadeCoefficients single;
    single.SetNumCascades(1);
    single.SetCascade(0, section);
    // Going through GetAsVelom divides out a0 and b0 as the layout does, so the section's b0/a0
    // becomes the overall gain.
    SetCoefficients(single.GetAsVelom().data());
}

void BiquadCascade::SetState(const Filter&)
{
    // Only the state is cleared; the coefficients stay.
    BiquadCascade::Clear();
}

void BiquadCascade::SetOrder(unsigned int o)
{
    // An odd order is rounded down: 5 gives 2 sections.
    SetNumCascades(o / 2);
}

void BiquadCascade::ClearTaps()
{
    std::fill(coefficients.begin(), coefficients.end(), 0.0f);
    // With no section the coefficients stay empty and nothing is set.
    if (!coefficients.empty())
        coefficients[0] = 1.0f;
}

void BiquadCascade::Clear()
{
    std::fill(memory.begin(), memory.end(), 0.0f);
}

bool BiquadCascade::everySectionPasses(bool (BiquadCoefficients::*test)() const) const
{
    Vector<float> v;
    // Rebuilt from this cascade's own layout, the overall gain sits in section 0's numerator, so a
    // gain of 0 fails the minimum-phase test there; a cascade with no sections passes both tests.
    GetCoefficients(v);
    const CascadeCoefficients c = CascadeCoefficients::FromVelom(v);
    for (const BiquadCoefficients* s : c)
        if (!(s->*test)())
            return false;
    return true;
}

bool BiquadCascade::IsStable() const
{
    return everySectionPasses(&BiquadCoefficients::IsStable);
}

bool BiquadCascade::IsMinimumPhase() const
{
    return everySectionPasses(&BiquadCoefficients::IsMinimumPhase);
}

void BiquadCascade::GetCoefficients(Vector<float>& out) const
{
    // The inverse of SetCoefficients(const float*): the gain first, then each section with its
    // feedback terms negated back.
    ResizeVector(out, GetNumCoefficients());
    out[0] = gain;
    for (unsigned int k = 0; k < numCascades; ++k)
    {
        const float* ck = &coefficients[4 * k];
        out[4 * k + 1] = ck[0];
        out[4 * k + 2] = ck[1];
        out[4 * k + 3] = -ck[2];
        out[4 * k + 4] = -ck[3];
    }
}

// FadedBiquadCascade

FadedBiquadCascade::FadedBiquadCascade(unsigned int n) : FadedFilters<BiquadCascade>(Crossfade::DefaultCrossFadeType)
{
    // Sizes both cascades and the pending list once the base is built with the default crossfade
    // type.
    SetNumCascades(n);
}

void FadedBiquadCascade::SetNumCascades(unsigned int n)
{
    // The pending list holds a whole exchange layout, 4n + 1 floats.
    const unsigned long length = 4ul * n + 1;
    ReserveVector(pending, length);
    first.SetNumCascades(n);
    second.SetNumCascades(n);
    ResizeVector(pending, length);
}

void FadedBiquadCascade::SetCoefficients(const CascadeCoefficients& c, bool immediate)
{
    const unsigned int sections = GetNumCascades();
    // More sections than this cascade has cannot be loaded, so they throw rather than being cut
    // off.
    if (c.GetNumCascades() > sections)
        throw Exception(String("FadedBiquadCascade::SetCoefficients: ") + c.GetNumCascades() +
                            " sections given to a cascade of " + sections,
                        "VelomDspBiquadCascade", __LINE__, true, false);
    // Two sections into a cascade of three turn 9 floats into 13, the last four 0.
    Vector<float> v = c.GetAsVelom();
    // Missing sections are identities (all four values 0): the same filter.
    ResizeVector(v, 4ul * sections + 1);
    FadedFilters<BiquadCascade>::SetCoefficients(v.data(), immediate);
}

} // namespace velomdsp
