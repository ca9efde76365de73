/*
 * Generates n delays between start and end whose spread is shaped by distribution. init() prepares
 * normalised bases in [0, 1] and their mean: from the fixed table for up to 16 delays, or from a
 * seeded random walk above that. recalc() raises each base to a power derived from distribution
 * and that mean, then scales the result to the span. The constructor must call init() before
 * recalc(), because recalc() divides by the mean.
 */
#include "room/AurnDelgen.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace Aurn
{

const unsigned int DelgenHelper::maxDelays = 16;
const float DelgenHelper::pseudoPrimelist[16] = {2, 5, 7, 11, 18, 23, 29, 37, 46, 59, 71, 82, 97, 113, 127, 145};
const unsigned int DelgenHelper::indexes[16] = {1, 8, 7, 4, 6, 3, 5, 2, 9, 10, 11, 12, 13, 14, 15, 16};

const float Delgen::MinDistribution = 0.1f;
const float Delgen::MaxDistribution = 0.9f;
const float Delgen::DefaultDistribution = 0.5f;

namespace
{
// The shortest span between the first and the last delay: 145 samples at 44100 Hz.
constexpr float MinSpan = 3.2879817f;
}

Delgen::Delgen(unsigned int count, float start_, float end_, float distribution_)
    : n(count), total(0.0f), start(start_), end(end_), distribution(distribution_), mean(0.0f)
{
    velomdsp::ResizeVector(delays, n);
    std::fill(delays.begin(), delays.end(), 0.0f);
    init();
    SetParameters(start_, end_, distribution_);
    recalc();
}

void Delgen::SetParameters(float start_, float end_, float distribution_)
{
    start = std::max(start_, 1.0f);
    // End is compared with the requested start, not the clamped one; recalc() widens any span
    // shorter than MinSpan.
    end = std::max(start_, end_);
    distribution = std::clamp(distribution_, MinDistribution, MaxDistribution);
}

void Delgen::init()
{
    if (n > DelgenHelper::maxDelays)
    {
        velomdsp::ResizeVector(base, n);
        // A fixed seed gives the same delays for the same count on every construction.
        std::mt19937 generator(0);
        base[0] = 0.0f;
        for (unsigned int j = 1; j < n; ++j)
            base[j] = base[j - 1] + static_cast<float>(generator() >> 1) * 4.656612873077393e-10f;
        const float first = base[0];
        const float range = base[n - 1] - first;
        float sum = 0.0f;
        for (unsigned int j = 0; j < n; ++j)
        {
            // The increments are never negative, so the bases ascend from 0 at the first to 1 at
            // the last.
            base[j] = (base[j] - first) / range;
            sum += base[j];
        }
        mean = sum / static_cast<float>(n);
        return;
    }
    velomdsp::ResizeVector(base, 16);
    velomdsp::ResizeVector(indexTable, 16);
    const float bMin = DelgenHelper::pseudoPrimelist[0];
    // For up to 8 delays the eighth entry fixes the scale; beyond that, entry n-1 does.
    const float bMax = DelgenHelper::pseudoPrimelist[n > 8 ? n - 1 : 7];
    float sum = 0.0f;
    for (unsigned int i = 0; i < 16; ++i)
    {
        indexTable[i] = DelgenHelper::indexes[i];
        base[i] = (DelgenHelper::pseudoPrimelist[i] - bMin) / (bMax - bMin);
        // Only entries that recalc() uses enter the mean.
        if (indexTable[i] <= n)
            sum += base[i];
    }
    mean = n == 0 ? 0.0f : sum / static_cast<float>(n);
}

void Delgen::recalc()
{
    // The negated test also catches a NaN span, which is then reset to MinSpan.
    if (!(end - start > MinSpan))
        end = start + MinSpan;
    const float span = end - start;
    // Worked example: distribution 0.5 with mean 0.5 gives power 1, a linear map. Distribution
    // 0.25 with mean 0.5 gives power 3, crowding the delays toward start.
    const float power = (1.0f / distribution - 1.0f) / (1.0f / mean - 1.0f);
    total = 0.0f;
    auto next = [&](float b) {
        const float d = std::pow(b, power) * span + start;
        // The total sums the delays before clamping.
        total += d;
        return std::clamp(d, start, end);
    };
    if (n > DelgenHelper::maxDelays)
    {
        for (unsigned int i = 0; i < n; ++i)
            delays[i] = next(base[i]);
        return;
    }
    unsigned int k = 0;
    for (unsigned int i = 0; i < 16 && k < n; ++i)
        if (indexTable[i] <= n)
            delays[k++] = next(base[i]);
}

} // namespace Aurn
