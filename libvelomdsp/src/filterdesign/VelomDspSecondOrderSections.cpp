// The helpers of the conversion of zeros, poles and gain into second-order sections and the
// conversion of a section matrix into a cascade.
#include "filterdesign/VelomDspConjugatePairs.h"
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "filterdesign/VelomDspPolynomial.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
namespace
{
// Distance from x to the unit-circle point at x's own angle, which equals | |x| - 1 |. For
// example, 0.5 gives 0.5 and 2i gives 1. The origin gives 1, since atan2(0, 0) is 0.
float distanceToCircle(const Complex<float>& x)
{
    const float theta = std::atan2(x.im, x.re);
    const float dr = x.re - std::cos(theta);
    const float di = x.im - std::sin(theta);
    return std::sqrt(dr * dr + di * di);
}

float sign(float x)
{
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

// Index of the first smallest distance, with ties keeping the earlier entry. The list must not be
// empty, because entry 0 is read unconditionally.
template <typename T, typename Distance>
unsigned long nearest(const Vector<T>& list, Distance distance)
{
    unsigned long best = 0;
    float bestDistance = distance(list[0]);
    for (unsigned long i = 1; i < list.size(); ++i)
    {
        const float d = distance(list[i]);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// One row from at most two zeros and two poles; coefficient lists shorter than 3 are padded at
// their end.
void writeRow(float* row, const Complex<float>* zeros, unsigned nz, const Complex<float>* poles, unsigned np)
{
    Vector<float> numerator;
    Vector<float> denominator;
    DigitalFilterDesign::ZeroPoleGainToTransferFunction(numerator, denominator, zeros, nz, poles, np, 1.0f);
    for (unsigned i = 0; i < 3; ++i)
    {
        row[i] = i < numerator.size() ? numerator[i] : 0.0f;
        row[3 + i] = i < denominator.size() ? denominator[i] : 0.0f;
    }
}
} // namespace

void DigitalFilterDesign::breakconjrealzp(Vector<Complex<float>>& complexRoots, Vector<float>& realRoots,
                                          const Vector<Complex<float>>& roots, float tol)
{
    // Outputs are cleared first. Roots keep their input order within each list, and real roots
    // keep only their real part.
    ResizeVector(complexRoots, 0);
    ResizeVector(realRoots, 0);
    for (const Complex<float>& x : roots)
    {
        if (IsComplexForPairing(x, tol))
            complexRoots.PushBack(x);
        else
            realRoots.PushBack(x.re);
    }
}

int DigitalFilterDesign::comparePolesAccordingToProximityCircle(const Complex<float>& a, const Complex<float>& b)
{
    const float da = distanceToCircle(a);
    const float db = distanceToCircle(b);
    return da < db ? -1 : (da > db ? 1 : 0);
}

int DigitalFilterDesign::compareRealPolesAccordingToProximityCircle(const float& a, const float& b)
{
    // Distance to 1 or -1 chosen by sign: -0.9 gives 0.1 and 0.5 gives 0.5. A root at 0 has sign 0
    // and so counts as distance 0.
    const float da = std::fabs(a - sign(a));
    const float db = std::fabs(b - sign(b));
    return da < db ? -1 : (da > db ? 1 : 0);
}

void DigitalFilterDesign::orderp(Vector<Complex<float>>& complexPoles, Vector<float>& realPoles)
{
    // Stable, so that pairs at the same distance keep their paired order.
    std::stable_sort(complexPoles.begin(), complexPoles.end(), [](const Complex<float>& a, const Complex<float>& b) {
        return comparePolesAccordingToProximityCircle(a, b) < 0;
    });
    // Within each consecutive pair the entry with the smaller imaginary part goes first, so
    // (0.3+0.4i, 0.3-0.4i) becomes (0.3-0.4i, 0.3+0.4i).
    for (unsigned long i = 0; i + 1 < complexPoles.size(); i += 2)
        if (complexPoles[i].im > complexPoles[i + 1].im)
            std::swap(complexPoles[i], complexPoles[i + 1]);
    std::stable_sort(realPoles.begin(), realPoles.end(), [](const float& a, const float& b) {
        return compareRealPolesAccordingToProximityCircle(a, b) < 0;
    });
}

void DigitalFilterDesign::orderz(Vector<Complex<float>>& Z, const Vector<Complex<float>>& complexZeros,
                                 const Vector<float>& realZeros, const Vector<Complex<float>>& complexPoles,
                                 const Vector<float>& realPoles)
{
    // Works on copies and consumes poles from the front, so the order of the pole lists decides
    // which zero is chosen first. Zeros still left when no pole remains are not appended to Z.
    Vector<Complex<float>> cz(complexZeros);
    Vector<float> rz(realZeros);
    Vector<Complex<float>> cp(complexPoles);
    Vector<float> rp(realPoles);
    ResizeVector(Z, 0);
    const unsigned long complexPairs = cz.size() / 2;
    for (unsigned long rep = 0; rep < complexPairs; ++rep)
    {
        if (!cp.empty())
        {
            // Each complex-zero round consumes up to two complex poles, taking for each the
            // remaining complex zero closest to it.
            for (int twice = 0; twice < 2 && !cz.empty() && !cp.empty(); ++twice)
            {
                const Complex<float> pole = cp[0];
                const unsigned long i = nearest(cz, [&](const Complex<float>& z) {
                    const float dr = z.re - pole.re;
                    const float di = z.im - pole.im;
                    return std::sqrt(dr * dr + di * di);
                });
                Z.PushBack(cz[i]);
                cz.erase(cz.begin() + static_cast<long>(i));
                cp.erase(cp.begin());
            }
        }
        else if (!rp.empty() && !cz.empty())
        {
            const float pole = rp[0];
            unsigned long i = nearest(cz, [&](const Complex<float>& z) {
                const float dr = z.re - pole;
                return std::sqrt(dr * dr + z.im * z.im);
            });
            // The nearest index is moved back so that i + 1 exists. With zeros (a, b, c) and c
            // nearest, the pair starting at b is taken; a single remaining zero is taken alone.
            if (i + 1 >= cz.size())
                i = cz.size() >= 2 ? cz.size() - 2 : 0;
            Z.PushBack(cz[i]);
            if (i + 1 < cz.size())
            {
                Z.PushBack(cz[i + 1]);
                // Erasing i + 1 before i keeps index i valid.
                cz.erase(cz.begin() + static_cast<long>(i) + 1);
            }
            cz.erase(cz.begin() + static_cast<long>(i));
            rp.erase(rp.begin());
        }
    }
    const unsigned long realCount = rz.size();
    for (unsigned long rep = 0; rep < realCount; ++rep)
    {
        if (!cp.empty())
        {
            const Complex<float> pole = cp[0];
            // A real zero is matched to a complex pole by distance in the plane, and to a real
            // pole by plain difference.
            const unsigned long i = nearest(rz, [&](const float& x) {
                const float dr = x - pole.re;
                return std::sqrt(pole.im * pole.im + dr * dr);
            });
            Z.PushBack(Complex<float>(rz[i], 0.0f));
            rz.erase(rz.begin() + static_cast<long>(i));
            cp.erase(cp.begin());
        }
        else if (!rp.empty())
        {
            const float pole = rp[0];
            const unsigned long i = nearest(rz, [&](const float& x) { return std::fabs(x - pole); });
            Z.PushBack(Complex<float>(rz[i], 0.0f));
            rz.erase(rz.begin() + static_cast<long>(i));
            rp.erase(rp.begin());
        }
    }
}

void DigitalFilterDesign::sosfun(float* row, const Complex<float>* poles)
{
    // sosfun, sosfun2 and both last_pole overloads all call writeRow with unit gain; they differ
    // only in how many zeros and poles they pass.
    writeRow(row, nullptr, 0, poles, 2);
}

void DigitalFilterDesign::sosfun2(float* row, const Complex<float>* zeros, const Complex<float>* poles)
{
    writeRow(row, zeros, 2, poles, 2);
}

void DigitalFilterDesign::last_pole(float* row, const Complex<float>& zero, const Complex<float>& pole)
{
    writeRow(row, &zero, 1, &pole, 1);
}

void DigitalFilterDesign::last_pole(float* row, const Complex<float>& pole)
{
    writeRow(row, nullptr, 0, &pole, 1);
}

void DigitalFilterDesign::formsos(Matrix<float>& sos, const Vector<Complex<float>>& Z,
                                  const Vector<Complex<float>>& P, unsigned long nsec)
{
    const unsigned long nz = Z.size();
    const unsigned long np = P.size();
    // With no poles the result is a single pass-through row (1, 0, 0, 1, 0, 0), whatever nsec is.
    if (np == 0)
    {
        if (sos.numRows != 1 || sos.numColumns != 6)
            sos.Resize(1, 6);
        const float identity[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
        std::copy(identity, identity + 6, sos.data.begin());
        return;
    }
    if (sos.numRows != nsec || sos.numColumns != 6)
        sos.Resize(nsec, 6);
    std::fill(sos.data.begin(), sos.data.end(), 0.0f);
    auto row = [&](unsigned long i) { return sos.data.data() + i * 6; };
    unsigned long i = 0;
    // Zero pairs go with the pole pairs at the same indices, one row each.
    for (; 2 * i + 1 < nz; ++i)
        sosfun2(row(i), Z.data() + 2 * i, P.data() + 2 * i);
    const bool oddZeros = (nz % 2) != 0;
    // An odd last zero shares the final row with the last pole when nz equals np; otherwise it
    // joins the next two poles in row i. For nz = 1, np = 3, nsec = 2: row 0 holds Z[0] with P[0],
    // P[1], and row 1 holds P[2]. For nz = np = 3: row 0 holds Z[0], Z[1] with P[0], P[1], and row
    // 1 holds Z[2] with P[2].
    const bool lastPairedWithZero = oddZeros && nz == np;
    if (oddZeros)
    {
        if (nz == np)
        {
            last_pole(row(nsec - 1), Z[nz - 1], P[nz - 1]);
        }
        else
        {
            writeRow(row(i), Z.data() + nz - 1, 1, P.data() + nz - 1, 2);
            ++i;
        }
    }
    for (; 2 * i + 1 < np; ++i)
        sosfun(row(i), P.data() + 2 * i);
    // The check keeps the final row from being overwritten when its odd pole already came with a
    // zero.
    if ((np % 2) != 0 && !lastPairedWithZero)
        last_pole(row(nsec - 1), P[np - 1]);
}

// One section per row; the six columns of each row are passed in order to SetCoefficients.
CascadeCoefficients DigitalFilterDesign::ConvertSosMatrixToCascade(const Matrix<float>& sos)
{
    CascadeCoefficients cascade;
    cascade.SetNumCascades(static_cast<unsigned int>(sos.numRows));
    for (unsigned long i = 0; i < sos.numRows; ++i)
    {
        BiquadCoefficients section;
        section.SetCoefficients(sos(i, 0), sos(i, 1), sos(i, 2), sos(i, 3), sos(i, 4), sos(i, 5));
        cascade.SetCascade(static_cast<unsigned int>(i), section);
    }
    return cascade;
}
} // namespace velomdsp
