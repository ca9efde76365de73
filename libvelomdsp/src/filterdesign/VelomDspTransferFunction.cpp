// Expansion of zeros, poles and a gain into real numerator and denominator coefficients.
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "filterdesign/VelomDspPolynomial.h"

#include <algorithm>

namespace velomdsp
{
// Expands both root sets into coefficients and keeps only their real parts, which loses nothing
// only when complex roots come in conjugate pairs. The numerator is padded at the front so both
// vectors have np + 1 entries, which means nz must not exceed np.
void DigitalFilterDesign::ZeroPoleGainToTransferFunction(Vector<float>& numerator, Vector<float>& denominator,
                                                         const Complex<float>* zeros, unsigned nz,
                                                         const Complex<float>* poles, unsigned np,
                                                         const float& gain)
{
    Vector<Complex<float>> coefficients;
    Polynomial<Complex<float>>::PolynomialFromRoots(coefficients, poles, np);
    ResizeVector(denominator, np + 1u);
    for (unsigned i = 0; i <= np; ++i)
        denominator[i] = coefficients[i].re;
    ResizeVector(numerator, np + 1u);
    std::fill(numerator.begin(), numerator.end(), 0.0f);
    if (nz > 0)
    {
        Polynomial<Complex<float>>::PolynomialFromRoots(coefficients, zeros, nz);
        // With np = 3 and nz = 1, the two zero coefficients times the gain land in numerator[2]
        // and numerator[3], and entries 0 and 1 stay 0.
        for (unsigned i = 0; i <= nz; ++i)
            numerator[np - nz + i] = coefficients[i].re * gain;
    }
    else
    {
        // With no zeros the numerator is the gain alone, in the last place.
        numerator[np] = gain;
    }
}
} // namespace velomdsp
