#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// Turns zeros, poles and a gain into second-order sections, one row b0, b1, b2, a0, a1, a2 per
// section: the poles nearest the unit circle first, each section's zeros the ones nearest its
// poles, real poles last and the gain in the last row. The working lists are kept between calls.
class ZeroPoleGainToSecondOrderSection
{
public:
    // False, with sos untouched, when the zeros or the poles cannot be paired into conjugates or
    // there are more zeros than poles.
    bool Process(Matrix<float>& sos, const Complex<float>* zeros, unsigned long nz, const Complex<float>* poles,
                 unsigned long np, const float& k);

private:
    Vector<Complex<float>> zeroList;
    Vector<Complex<float>> poleList;
    Vector<Complex<float>> complexZeros;
    Vector<float> realZeros;
    Vector<Complex<float>> complexPoles;
    Vector<float> realPoles;
    Vector<Complex<float>> orderedPoles;
    Vector<Complex<float>> orderedZeros;
};
} // namespace velomdsp
