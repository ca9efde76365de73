/*
 * Copies the roots into member lists, sorts each list into conjugate pairs and splits complex
 * roots from real ones. It then orders the poles, matches the zeros to them and writes one section
 * per pole pair, with the gain scaling only the last row.
 */
#include "filterdesign/VelomDspZeroPoleGainToSecondOrderSection.h"

#include "filterdesign/VelomDspConjugatePairs.h"
#include "filterdesign/VelomDspDigitalFilterDesign.h"

#include <cmath>

namespace velomdsp
{
namespace
{
// Pairs at 1e-6, then at 1e-3; the tolerance that worked, or 0 when neither did.
float pairRoots(Vector<Complex<float>>& roots)
{
    if (SortIntoComplexConjugatePairs(roots, 1e-6f))
        return 1e-6f;
    if (SortIntoComplexConjugatePairs(roots, 1e-3f))
        return 1e-3f;
    return 0.0f;
}
} // namespace

bool ZeroPoleGainToSecondOrderSection::Process(Matrix<float>& sos, const Complex<float>* zeros, unsigned long nz,
                                               const Complex<float>* poles, unsigned long np, const float& k)
{
    zeroList.CopyFrom(zeros, nz);
    poleList.CopyFrom(poles, np);
    const float zeroTolerance = pairRoots(zeroList);
    if (zeroTolerance == 0.0f)
        return false;
    // The pole pairing and the nz > np check come after the zero pairing, so on failure the member
    // lists may already hold the new roots.
    const float poleTolerance = pairRoots(poleList);
    if (nz > np || poleTolerance == 0.0f)
        return false;
    // Half the pole count rounded up: np = 5 gives 3 rows.
    const unsigned long nsec = static_cast<unsigned long>(std::ceil(static_cast<float>(np) * 0.5f));
    // Split with the test that paired the roots, so that every complex root has its partner.
    DigitalFilterDesign::breakconjrealzp(complexZeros, realZeros, zeroList, zeroTolerance);
    DigitalFilterDesign::breakconjrealzp(complexPoles, realPoles, poleList, poleTolerance);
    DigitalFilterDesign::orderp(complexPoles, realPoles);
    orderedPoles = complexPoles;
    // Real poles follow the complex ones, each with a zero imaginary part.
    for (float x : realPoles)
        orderedPoles.PushBack(Complex<float>(x, 0.0f));
    DigitalFilterDesign::orderz(orderedZeros, complexZeros, realZeros, complexPoles, realPoles);
    DigitalFilterDesign::formsos(sos, orderedZeros, orderedPoles, nsec);
    const unsigned long last = sos.numRows - 1;
    for (unsigned long j = 0; j < 3; ++j)
        sos(last, j) *= k;
    return true;
}
} // namespace velomdsp
