/*
 * Designs digital Butterworth filters by building the analogue low-pass prototype in state-space
 * form, transforming it to the requested type and corners, and mapping it to the z-plane with a
 * bilinear transform. Corner frequencies are clamped by ClampFrequency and pre-warped before the
 * analogue transform. The digital poles are the eigenvalues of the transformed state matrix,
 * buttzeros places the zeros directly for each type, and the gain is the feed-through D, with
 * tzero used when D is zero or not finite. Each failing step throws an Exception carrying the step
 * and every input.
 */
#include "filterdesign/VelomDspButterworthDesign.h"

#include "filterdesign/VelomDspMatrixUtilities.h"
#include "filterdesign/VelomDspZeroPoleGainToSecondOrderSection.h"
#include "text/VelomDspException.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
namespace
{
constexpr float kPi = 3.1415927f;

[[noreturn]] void fail(const char* step, unsigned int order, float f1, float f2, float samplerate)
{
    throw Exception(String("Butterworth design failed: ") + step + " (order " + String(order) + ", f1 " + String(f1) +
                        ", f2 " + String(f2) + ", samplerate " + String(samplerate) + ")",
                    __FILE__, __LINE__, true, false);
}
} // namespace

float ButterworthDesign::ClampFrequency(float f, float samplerate)
{
    // std::max and std::min would pass a NaN through unchanged, so it is mapped to 10 Hz first. At
    // 48000 Hz, f 30000 becomes 22050 and then 21600, the 0.45 limit.
    float fc = std::isnan(f) ? 10.0f : std::min(std::max(f, 10.0f), 22050.0f);
    // Past half the rate the pre-warped frequency turns negative and the poles leave the unit
    // circle; keep a margin below it.
    fc = std::min(fc, 0.45f * samplerate);
    return fc;
}

void ButterworthDesign::GetPoles(Vector<Complex<float>>& poles, unsigned int order)
{
    ResizeVector(poles, order);
    if (order == 0)
        return;
    // Pole i lies on the unit circle at angle (order + 1 + 2i) * step, all in the left half-plane;
    // for order 2 the angles are 3pi/4 and 5pi/4.
    const float step = kPi / static_cast<float>(2u * order);
    for (unsigned int i = 0; i < order; ++i)
    {
        const float theta = static_cast<float>(order + 1u + 2u * i) * step;
        poles[i] = Complex<float>(std::cos(theta), std::sin(theta));
    }
}

void ButterworthDesign::buttzeros(Vector<Complex<float>>& zeros, unsigned int order, float Wn,
                                  const DigitalFilterDesign::Type& type)
{
    switch (type)
    {
    // A high-pass has all its zeros at z = 1; the default low-pass below has them at z = -1.
    case DigitalFilterDesign::HighPass:
        ResizeVector(zeros, order);
        std::fill(zeros.begin(), zeros.end(), Complex<float>(1.0f, 0.0f));
        break;
    // A band-pass of order N has 2N zeros, N at z = 1 and N at z = -1.
    case DigitalFilterDesign::BandPass:
        ResizeVector(zeros, 2ul * order);
        for (unsigned long j = 0; j < 2ul * order; ++j)
            zeros[j] = Complex<float>(j < order ? 1.0f : -1.0f, 0.0f);
        break;
    case DigitalFilterDesign::BandStop:
    {
        // With Wn pre-warped as 4 tan of half the digital angle, theta0 is half the centre angle,
        // so the 2N zeros alternate between the unit-circle points at plus and minus twice theta0.
        const float theta0 = std::atan2(Wn, 4.0f);
        ResizeVector(zeros, 2ul * order);
        for (unsigned long j = 0; j < 2ul * order; ++j)
        {
            const float angle = (j % 2 == 0) ? 2.0f * theta0 : -2.0f * theta0;
            zeros[j] = Complex<float>(std::cos(angle), std::sin(angle));
        }
        break;
    }
    default:
        ResizeVector(zeros, order);
        std::fill(zeros.begin(), zeros.end(), Complex<float>(-1.0f, 0.0f));
        break;
    }
}

CascadeCoefficients ButterworthDesign::DigitalDesign(unsigned int order, float f1, float f2, float samplerate,
                                                     const DigitalFilterDesign::Type& type)
{
    if (!std::isfinite(samplerate) || !(samplerate > 0.0f))
        fail("the sample rate is not a positive number", order, f1, f2, samplerate);
    const bool band = type == DigitalFilterDesign::BandPass || type == DigitalFilterDesign::BandStop;
    // Pre-warps the clamped frequency to 4 tan(pi f / samplerate) to match the rate 2 given to
    // BilinearTransform; f1 1000 Hz at 48000 Hz gives about 0.262.
    const float u1 = 4.0f * std::tan(kPi * ClampFrequency(f1, samplerate) / samplerate);
    float Wn = u1;
    float Bw = 1.0f;
    if (band)
    {
        const float u2 = 4.0f * std::tan(kPi * ClampFrequency(f2, samplerate) / samplerate);
        const float lo = std::min(u1, u2);
        float hi = std::max(u1, u2);
        // Equal edges would give zero bandwidth, so the upper one is raised by 1%.
        if (lo == hi)
            hi *= 1.01f;
        // The band transforms take the centre as the geometric mean of the pre-warped edges and
        // the width as their difference.
        Wn = std::sqrt(hi * lo);
        Bw = hi - lo;
    }

    Vector<Complex<float>> poles;
    GetPoles(poles, order);
    Matrix<float> A;
    Matrix<float> B;
    Matrix<float> C;
    float D = 0.0f;
    const float unitGain = 1.0f;
    // The prototype has no zeros (nullptr, 0) and unit gain.
    if (!DigitalFilterDesign::ZeroPoleGainToStateSpace(A, B, C, D, nullptr, 0, poles.data(), poles.size(), unitGain))
        fail("state-space prototype", order, f1, f2, samplerate);
    switch (type)
    {
    case DigitalFilterDesign::HighPass:
        if (!DigitalFilterDesign::Lp2Hp(A, B, C, D, Wn))
            fail("low-pass to high-pass transform", order, f1, f2, samplerate);
        break;
    case DigitalFilterDesign::BandPass:
        DigitalFilterDesign::Lp2Bp(A, B, C, D, Wn, Bw);
        break;
    case DigitalFilterDesign::BandStop:
        if (!DigitalFilterDesign::Lp2Bs(A, B, C, D, Wn, Bw))
            fail("low-pass to band-stop transform", order, f1, f2, samplerate);
        break;
    default:
        // For a low-pass, scaling A and B by Wn moves the cut-off from 1 rad/s to Wn while C and D
        // stay unchanged.
        for (float& v : A.data)
            v *= Wn;
        for (float& v : B.data)
            v *= Wn;
        break;
    }
    if (!DigitalFilterDesign::BilinearTransform(A, B, C, D, 2.0f))
        fail("bilinear transform", order, f1, f2, samplerate);
    // Eig overwrites the analogue poles with the eigenvalues of the digital A, which are the
    // digital filter's poles.
    if (!MatrixUtilities::Eig(poles, A))
        fail("eigenvalues of the state matrix", order, f1, f2, samplerate);
    Vector<Complex<float>> zeros;
    // Every design has as many zeros as poles, so the digital feed-through D is the gain. The
    // transmission-zero reduction takes a D below ||A|| * 1.19e-6 for zero and then reads a gain
    // that is wrong by orders of magnitude (low-passes and band-passes with a low corner); it only
    // speaks when D is exactly zero.
    float k = D;
    // The test holds for D exactly zero and, through isfinite, for NaN or infinity.
    if (!(D != 0.0f) || !std::isfinite(D))
        DigitalFilterDesign::tzero(zeros, k, A, B, C, D);
    // buttzeros replaces whatever zeros tzero produced; tzero contributes only the gain k.
    buttzeros(zeros, order, Wn, type);
    for (const Complex<float>& p : poles)
    {
        const double re = p.re;
        const double im = p.im;
        // A pole on or outside the unit circle, or a non-finite one, aborts the design, since the
        // cascade would be unstable.
        if (!std::isfinite(re) || !std::isfinite(im) || !(re * re + im * im < 1.0))
            fail("a pole is not inside the unit circle", order, f1, f2, samplerate);
    }
    Matrix<float> sos;
    ZeroPoleGainToSecondOrderSection converter;
    if (!converter.Process(sos, zeros.data(), zeros.size(), poles.data(), poles.size(), k))
        fail("conversion to second-order sections", order, f1, f2, samplerate);
    return DigitalFilterDesign::ConvertSosMatrixToCascade(sos);
}
} // namespace velomdsp
