#pragma once

#include "dsp/VelomDspBiquadCascade.h"
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// Digital Butterworth low-pass, high-pass, band-pass and band-stop filters as cascades of
// second-order sections, designed in single precision through the state-space route (prototype,
// frequency transform, bilinear transform, poles as eigenvalues, gain from the transmission
// zeros, zeros placed analytically). Stateless and reentrant; called on the message thread.
class ButterworthDesign
{
public:
    // f1 is the cut-off or one band edge, f2 the other band edge (band types only). Frequencies
    // are clamped to 10 .. 22050 Hz and to at most 0.45 samplerate. Throws Exception when the
    // rate is not a positive finite number, when a step of the design fails or when a pole is
    // not strictly inside the unit circle; order 0 gives one identity section.
    static CascadeCoefficients DigitalDesign(unsigned int order, float f1, float f2, float samplerate,
                                             const DigitalFilterDesign::Type& type);
    // The poles of the analogue prototype of cut-off 1 rad/s, counter-clockwise from just past +j.
    static void GetPoles(Vector<Complex<float>>& poles, unsigned int order);
    // The zeros of the digital filter (Wn pre-warped for a bilinear transform at rate 2).
    static void buttzeros(Vector<Complex<float>>& zeros, unsigned int order, float Wn,
                          const DigitalFilterDesign::Type& type);
    // The frequency the design uses for f at this rate: 10 .. 22050 Hz, NaN as 10, then at most
    // 0.45 samplerate.
    static float ClampFrequency(float f, float samplerate);
};
} // namespace velomdsp
