/*
 * Renders each source to two ears with a head-and-torso sphere model. The head is a sphere of
 * headRadius at the origin with the ears on its x axis, and the torso is a sphere of torsoRadius
 * centred straight below it. For each ear, ApplyModel turns a unit direction into shadow-filter
 * coefficients and delay times, choosing a direct path plus torso reflection, or a direct path
 * bent round the torso when the torso hides the source. SnowmanProcessing runs those stages per
 * block, and the panner mixes every active voice into the stereo output. A change to the rate or
 * to head, torso or neck size re-runs the model for all sources.
 */
#include "pan/AurnBinauralPanningSnowmanModel.h"

#include <algorithm>
#include <cmath>

#include "pan/AurnBinauralPanningSphericalHeadModel.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

namespace
{
using V = velomdsp::CartesianVector;

constexpr int DelayInterpolationMode = 3; // first-order all-pass
constexpr float DelayInterpolationMs = 30.0f;
constexpr float SpeedOfSound = 343.2f;
// MsPerMetre is 1000 / SpeedOfSound: a path length in metres times this gives its delay in
// milliseconds.
constexpr float MsPerMetre = 2.9137528f;
constexpr float Pi = 3.14159265f;
constexpr float HalfPi = 1.57079633f;

float dot(const V& a, const V& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float norm(const V& a)
{
    return std::sqrt(dot(a, a));
}
V scaled(const V& a, float s)
{
    return V(a.x * s, a.y * s, a.z * s);
}
V sum(const V& a, const V& b)
{
    return V(a.x + b.x, a.y + b.y, a.z + b.z);
}
V difference(const V& a, const V& b)
{
    return V(a.x - b.x, a.y - b.y, a.z - b.z);
}
// Arc cosine and square root kept inside their domains: rounding must not make NaN.
float safeAcos(float x)
{
    return std::acos(std::clamp(x, -1.0f, 1.0f));
}
float safeSqrt(float x)
{
    return std::sqrt(std::max(x, 0.0f));
}

// Builds a sphere shadow filter from K = c / (fs · radius) and incidence angle theta, then loads
// it, crossfaded unless immediate.
void shadow(FadedIIRFilter& filter, float K, float theta, bool immediate)
{
    float c[4];
    BinauralPanningSphericalHeadModel::ShadowCoefficients(K, theta, c);
    filter.SetCoefficients(c, immediate);
}
} // namespace

// One ear ---------------------------------------------------------------------------------------

BinauralPanningSnowmanModel::SnowmanProcessing::SnowmanProcessing()
    : torsoDelay(MaxDelayMs, static_cast<velomdsp::Delay::InterpolationMode>(DelayInterpolationMode)),
      directDelay(MaxDelayMs, static_cast<velomdsp::Delay::InterpolationMode>(DelayInterpolationMode)),
      torsoFilter(1), torsoShadowFilter(1), headShadowFilter(1), inShadow(false),
      torsoReflectionGain(DefaultTorsoReflectionGain)
{
    torsoDelay.SetInterpolationTime(DelayInterpolationMs);
    directDelay.SetInterpolationTime(DelayInterpolationMs);
}

void BinauralPanningSnowmanModel::SnowmanProcessing::ApplyModel(const V& u, const V& E, bool shadowed, float Rt,
                                                               const V& C, float a, float fs, bool immediate)
{
    // Kt and Kh scale the shadow filter designs to the torso and head sizes at this rate.
    const float Kt = SpeedOfSound / (fs * Rt);
    const float Kh = SpeedOfSound / (fs * a);
    inShadow = shadowed;
    // d runs from the torso centre to the ear, and o is the component of d along u. w is the part
    // of u perpendicular to d, scaled by l², since (l²·u − o·d)·d = 0. Together d and w span the
    // plane in which the reflection and tangent points are built.
    const V d = difference(E, C);
    const float l = norm(d);
    const float o = dot(d, u);
    const V w = difference(scaled(u, l * l), scaled(d, o));
    const float wn = norm(w);
    if (!shadowed)
    {
        // Torso reflection.
        const float thetaH = safeAcos(dot(E, u) / a);
        // phi is the elevation of u above the plane perpendicular to d: zero when u is
        // perpendicular to d, and negative when u leans towards the torso.
        const float phi = HalfPi - safeAcos(o / l);
        // q is the ear's distance from the torso centre in torso radii, and gamma is the angle at
        // which rays from the ear graze the torso. psi, the angle at the torso centre between d
        // and the reflection point, falls from psi0 at phi = 0 to zero at phi = π/2 (1 −
        // (2/π)·phi). It moves linearly from psi0 to gamma as phi drops to −gamma, and stays at
        // psi0 below that.
        const float q = l / Rt;
        const float gamma = safeAcos(1.0f / q);
        const float psi0 = (q - 1.0f) * HalfPi / (2.0f * q - 1.0f);
        float psi = psi0;
        if (phi >= -gamma && phi <= 0.0f && gamma > 0.0f)
            psi = psi0 + (psi0 / gamma - 1.0f) * phi;
        else if (phi > 0.0f && phi <= HalfPi)
            psi = psi0 * (1.0f - 0.63661975f * phi);
        // s is the distance from the ear to the reflection point, from the law of cosines in the
        // triangle of torso centre, ear and reflection point; tauR turns that distance into
        // milliseconds.
        const float s = safeSqrt(Rt * Rt + l * l - 2.0f * Rt * l * std::cos(psi));
        const float tauR =
            (std::cos(2.0f * (std::atan(std::sin(psi) / (q - std::cos(psi))) + psi)) + 1.0f) * s * MsPerMetre;
        // v runs from the ear to the reflection point. When w is zero (u parallel to d), only the
        // d component is kept, which avoids dividing by a zero length.
        V v = difference(scaled(d, Rt * std::cos(psi) / l), d);
        if (wn > 0.0f)
            v = sum(v, scaled(w, Rt * std::sin(psi) / wn));
        const float vn = norm(v);
        // thetaR is the angle between the ear axis and the direction towards the reflection point;
        // a zero-length v gives 0.
        const float thetaR = vn > 0.0f ? safeAcos(dot(scaled(v, 1.0f / vn), E) / a) : 0.0f;

        shadow(headShadowFilter, Kh, thetaH, immediate);
        // Without shadow, the torso-shadow stage gets pass-through coefficients, so only the head
        // shadow colours the direct path.
        const float passThrough[4] = {1.0f, 0.0f, 1.0f, 0.0f};
        torsoShadowFilter.SetCoefficients(passThrough, immediate);
        directDelay.SetDelay(PathDelay(thetaH, a), immediate);
        shadow(torsoFilter, Kt, thetaR, immediate);
        torsoDelay.SetDelay(PathDelay(thetaR, Rt) + tauR, immediate);
        return;
    }
    // Torso shadow.
    const float m = (Rt * Rt) / (l * l);
    const float k = wn > 0.0f ? safeSqrt((1.0f - m) * m) * l / wn : 0.0f;
    const V t = difference(difference(scaled(d, m), scaled(w, k)), d);
    const float tn = norm(t);
    // thetaT, between the ear axis and the grazing ray, drives the head shadow; thetaS, between
    // the ear axis and u, drives the torso shadow.
    const float thetaT = tn > 0.0f ? safeAcos(dot(scaled(t, 1.0f / tn), E) / a) : 0.0f;
    const float thetaS = safeAcos(dot(u, E) / a);
    const float gamma = safeAcos(Rt / l);
    const float beta = safeAcos(o / l);
    // beta is the angle between d and u. torsoDelay and torsoFilter keep their last settings here
    // because a shadowed ear does not mix in the reflection.
    const float thetaD = ((Pi - beta) * 1.3526301f + (beta - HalfPi - gamma) * Pi) / (HalfPi - gamma);
    shadow(torsoShadowFilter, Kt, thetaS, immediate);
    shadow(headShadowFilter, Kh, thetaT, immediate);
    directDelay.SetDelay(PathDelay(thetaD, Rt), immediate);
}

// n must not exceed the block size given to SetMaxBlockSize, which is the scratch length. The
// direct path runs delay, torso shadow and head shadow into out. The reflection path runs delay,
// gain and torso filter, and it runs even in shadow, so its delay line and filter state keep
// following the input.
void BinauralPanningSnowmanModel::SnowmanProcessing::Process(float* out, const float* in, unsigned long n) noexcept
{
    float* direct = directScratch.data();
    float* torso = torsoScratch.data();
    directDelay.Process(direct, in, n);
    torsoShadowFilter.processBlock(direct, direct, n, false);
    headShadowFilter.processBlock(out, direct, n, false);
    torsoDelay.Process(torso, in, n);
    for (unsigned long i = 0; i < n; ++i)
        torso[i] *= torsoReflectionGain;
    torsoFilter.processBlock(torso, torso, n, false);
    if (inShadow)
        return;
    // Example: a gain of 0.5 gives scale 1/1.5, so out = 0.667·direct + 0.333·reflection, and the
    // two weights add to one.
    const float scale = 1.0f / (torsoReflectionGain + 1.0f);
    for (unsigned long i = 0; i < n; ++i)
        out[i] = (out[i] + torso[i]) * scale;
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetSamplerate(float rate)
{
    torsoDelay.SetSamplerate(rate);
    directDelay.SetSamplerate(rate);
    torsoFilter.SetSamplerate(rate);
    torsoShadowFilter.SetSamplerate(rate);
    headShadowFilter.SetSamplerate(rate);
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetMaxBlockSize(unsigned int blockSize)
{
    torsoDelay.SetMaxBlockSize(blockSize);
    directDelay.SetMaxBlockSize(blockSize);
    torsoFilter.SetMaxBlockSize(blockSize);
    torsoShadowFilter.SetMaxBlockSize(blockSize);
    headShadowFilter.SetMaxBlockSize(blockSize);
    // Scratch holds at least one sample, so the panner's chunk length is never zero.
    const unsigned long size = std::max(1u, blockSize);
    velomdsp::ResizeVector(directScratch, size);
    velomdsp::ResizeVector(torsoScratch, size);
    std::fill(directScratch.begin(), directScratch.end(), 0.0f);
    std::fill(torsoScratch.begin(), torsoScratch.end(), 0.0f);
}

void BinauralPanningSnowmanModel::SnowmanProcessing::Clear()
{
    torsoDelay.Clear();
    directDelay.Clear();
    torsoFilter.Clear();
    torsoShadowFilter.Clear();
    headShadowFilter.Clear();
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetInterpolationTime(float ms)
{
    torsoDelay.SetInterpolationTime(ms);
    directDelay.SetInterpolationTime(ms);
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetFilterCrossFadeTime(float ms)
{
    torsoFilter.fadeTime = ms;
    torsoShadowFilter.fadeTime = ms;
    headShadowFilter.fadeTime = ms;
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetCrossFadeType(velomdsp::Crossfade::Type law)
{
    torsoFilter.crossfadeType = law;
    torsoShadowFilter.crossfadeType = law;
    headShadowFilter.crossfadeType = law;
}

// The panner ------------------------------------------------------------------------------------

Pan* BinauralPanningSnowmanModel::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningSnowmanModel(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningSnowmanModel(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningSnowmanModel::Create(numInputs, numOutputs);
}

BinauralPanningSnowmanModel::BinauralPanningSnowmanModel(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), leftEar(-DefaultParameters::DefaultHeadRadius, 0.0f, 0.0f),
      rightEar(DefaultParameters::DefaultHeadRadius, 0.0f, 0.0f), torsoRadius(DefaultParameters::DefaultTorsoRadius),
      neckHeight(DefaultParameters::DefaultNeckHeight), torsoReflectionGain(DefaultTorsoReflectionGain)
{
    voices.reserve(numSources);
    for (unsigned i = 0; i < numSources; ++i)
    {
        voices.push_back(std::make_unique<DelayAndFilterVoice>());
        voices.back()->left.torsoReflectionGain = torsoReflectionGain;
        voices.back()->right.torsoReflectionGain = torsoReflectionGain;
    }
    // Held at MinRadius or more because ApplyModel divides by the head radius for Kh and thetaH.
    headRadius = std::max(headRadius, MinRadius);
    updateGeometry();
    // SetSamplerate already re-runs the model for every source; the block size is set next so the
    // scratch buffers exist before any processing.
    BinauralPanningSnowmanModel::SetSamplerate(samplerate);
    BinauralPanningSnowmanModel::SetMaxBlockSize(maxBlockSize);
    // The first filters and delays apply without a crossfade.
    for (unsigned i = 0; i < numSources; ++i)
        SetSourcePosition(i, sourcePositions[i], true, true);
}

BinauralPanningSnowmanModel::~BinauralPanningSnowmanModel() = default;

// Gives the extra path in milliseconds round a sphere of radius rho for incidence angle theta: (1
// − cos θ)·rho up to π/2, then the arc length offset by π/2 − 1 so the two pieces meet. Example: θ
// = π/2 with rho = 0.0875 gives 0.0875 · 2.914 ≈ 0.255 ms. Angles of π and over give 0.
float BinauralPanningSnowmanModel::PathDelay(float theta, float rho)
{
    const float u = std::fabs(theta);
    if (u < HalfPi)
        return (1.0f - std::cos(theta)) * rho * MsPerMetre;
    if (u < Pi)
        return (u - 0.5707964f) * rho * MsPerMetre;
    return 0.0f;
}

// True when u points into the cone of rays from the ear that touch or enter the torso. h is the
// tangent length, and u·d < −h means the angle between u and the direction to the torso centre is
// below the cone's half-angle. Example: with a torso wider than the head, u straight down is
// shadowed.
bool BinauralPanningSnowmanModel::IsInTorsoShadow(const V& u, const V& E, const V& C, float Rt)
{
    const V d = difference(E, C);
    const float g = norm(d);
    const float h = safeSqrt(g * g - Rt * Rt);
    return dot(u, d) < -h;
}

void BinauralPanningSnowmanModel::updateGeometry()
{
    leftEar = V(-headRadius, 0.0f, 0.0f);
    rightEar = V(headRadius, 0.0f, 0.0f);
    // The torso centre sits below the head centre by torso radius, neck height and head radius,
    // which leaves a gap of exactly the neck height between the two spheres.
    torsoCentre = V(0.0f, 0.0f, -(torsoRadius + neckHeight + headRadius));
}

void BinauralPanningSnowmanModel::setSourceRelativePosition(unsigned index, const V& relative, bool immediate, bool)
{
    // Only the direction is used, so distance changes nothing, and force is ignored.
    const float r = norm(relative);
    // Closer than 1 mm there is no direction: the front.
    const V u = r < 1.0e-3f ? V(0.0f, 1.0f, 0.0f) : scaled(relative, 1.0f / r);
    DelayAndFilterVoice& voice = *voices[index];
    voice.left.ApplyModel(u, leftEar, IsInTorsoShadow(u, leftEar, torsoCentre, torsoRadius), torsoRadius,
                          torsoCentre, headRadius, samplerate, immediate);
    voice.right.ApplyModel(u, rightEar, IsInTorsoShadow(u, rightEar, torsoCentre, torsoRadius), torsoRadius,
                           torsoCentre, headRadius, samplerate, immediate);
}

void BinauralPanningSnowmanModel::ProcessAdding(float** out, const float** in, unsigned long n)
{
    // Mixes without clearing, in chunks of at most the scratch length, so neither the panner's nor
    // the ears' scratch buffers are overrun.
    const unsigned long chunk = leftScratch.size();
    for (unsigned i = 0; i < numInputs; ++i)
    {
        if (!IsInletActive(i) || sourceMuteFlags[i])
            continue;
        DelayAndFilterVoice& voice = *voices[i];
        for (unsigned long done = 0; done < n;)
        {
            const unsigned long m = std::min(chunk, n - done);
            voice.left.Process(leftScratch.data(), in[i] + done, m);
            voice.right.Process(rightScratch.data(), in[i] + done, m);
            for (unsigned long k = 0; k < m; ++k)
            {
                out[0][done + k] += leftScratch[k];
                out[1][done + k] += rightScratch[k];
            }
            done += m;
        }
    }
}

void BinauralPanningSnowmanModel::Process(float** out, const float** in, unsigned long n)
{
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

void BinauralPanningSnowmanModel::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    for (auto& voice : voices)
    {
        voice->left.SetSamplerate(rate);
        voice->right.SetSamplerate(rate);
    }
    // The filters' corners depend on the rate: static sources get the new design now.
    repositionAll();
}

void BinauralPanningSnowmanModel::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    const unsigned long size = std::max(1u, blockSize);
    velomdsp::ResizeVector(leftScratch, size);
    velomdsp::ResizeVector(rightScratch, size);
    for (auto& voice : voices)
    {
        voice->left.SetMaxBlockSize(blockSize);
        voice->right.SetMaxBlockSize(blockSize);
    }
}

void BinauralPanningSnowmanModel::Clear()
{
    BinauralPanning::Clear();
    for (auto& voice : voices)
    {
        voice->left.Clear();
        voice->right.Clear();
    }
}

void BinauralPanningSnowmanModel::SetInterpolationTime(float ms)
{
    for (auto& voice : voices)
    {
        voice->left.SetInterpolationTime(ms);
        voice->right.SetInterpolationTime(ms);
    }
}

void BinauralPanningSnowmanModel::SetFilterCrossFadeTime(float ms)
{
    for (auto& voice : voices)
    {
        voice->left.SetFilterCrossFadeTime(ms);
        voice->right.SetFilterCrossFadeTime(ms);
    }
}

void BinauralPanningSnowmanModel::SetCrossFadeType(const velomdsp::String& name)
{
    const velomdsp::Crossfade::Type law = velomdsp::Crossfade::GetType(name);
    for (auto& voice : voices)
    {
        voice->left.SetCrossFadeType(law);
        voice->right.SetCrossFadeType(law);
    }
}

void BinauralPanningSnowmanModel::SetListenerHeadRadius(float metres)
{
    if (!std::isfinite(metres))
        return;
    // Non-finite values are ignored, and the radius is held at MinRadius or more; the ears move
    // before every source is re-modelled.
    headRadius = std::max(metres, MinRadius);
    updateGeometry();
    repositionAll();
}

void BinauralPanningSnowmanModel::SetListenerTorsoRadius(float metres)
{
    if (!std::isfinite(metres))
        return;
    torsoRadius = std::max(metres, MinRadius);
    updateGeometry();
    repositionAll();
}

void BinauralPanningSnowmanModel::SetListenerNeckHeight(float metres)
{
    if (!std::isfinite(metres))
        return;
    // Neck height may be zero, which makes the two spheres touch.
    neckHeight = std::max(metres, 0.0f);
    updateGeometry();
    repositionAll();
}

} // namespace Aurn
