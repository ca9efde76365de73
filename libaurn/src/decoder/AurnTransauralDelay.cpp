/*
 * Delays one channel by a fixed number of milliseconds, using an integer ring-buffer read plus a
 * first-order all-pass for the fraction. SetDelay only stores the value. Configure turns it into
 * an integer offset and a coefficient and reallocates a cleared ring, so Configure must follow
 * SetDelay for the delay to take effect.
 */
#include "decoder/AurnTransauralDelay.h"

#include <algorithm>
#include <cmath>

namespace Aurn
{

TransauralDelay::TransauralDelay()
{
    // Sizes the ring at the default rate, so Process has a buffer before any Configure.
    Configure(samplerate);
}

void TransauralDelay::SetDelay(float ms)
{
    delayMs = std::isfinite(ms) && ms > 0.0f ? std::min(ms, MaxDelay) : 0.0f;
}

void TransauralDelay::Configure(float rate)
{
    samplerate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    const double d = static_cast<double>(delayMs) * 0.001 * samplerate;
    // Thiran's first-order all-pass (a + z^-1) / (1 + a z^-1), a = (1 - f) / (1 + f), delays by f
    // samples; f is kept within [0.5, 1.5), where it is well behaved, except below one sample.
    double fraction = 0.0;
    if (d < 1.0e-4)
    {
        whole = 0;
        fractional = false;
    }
    else
    {
        // For 1 ms at 44100 Hz, d = 44.1, base 43, fraction 1.1 and coefficient (1 - 1.1) / 2.1,
        // about -0.048. For d = 2.0, the fraction is 1.0, which becomes a whole 2 samples with no
        // all-pass.
        const double base = d >= 1.0 ? std::floor(d - 0.5) : 0.0;
        whole = static_cast<unsigned long>(base);
        fraction = d - base;
        fractional = std::fabs(fraction - 1.0) > 1.0e-4;
        if (!fractional)
            whole += 1;
    }
    coefficient = fractional ? static_cast<float>((1.0 - fraction) / (1.0 + fraction)) : 0.0f;
    // The ring length is a power of two, so the mask wraps indices, and at least whole + 2, so the
    // sample whole + 1 back is still held; whole 43 gives 64.
    unsigned long length = 4;
    while (length < whole + 2)
        length <<= 1;
    velomdsp::Vector<float> fresh(length);
    std::fill(fresh.begin(), fresh.end(), 0.0f);
    ring.swap(fresh);
    mask = length - 1;
    writePosition = 0;
    previousOut = 0.0f;
}

void TransauralDelay::Process(float* out, const float* in, unsigned long n) noexcept
{
    float* r = ring.data();
    for (unsigned long i = 0; i < n; ++i)
    {
        r[writePosition] = in[i];
        const float x0 = r[(writePosition - whole) & mask];
        float y = x0;
        if (fractional)
        {
            const float x1 = r[(writePosition - whole - 1) & mask];
            y = coefficient * (x0 - previousOut) + x1;
            previousOut = y;
        }
        out[i] = y;
        writePosition = (writePosition + 1) & mask;
    }
}

void TransauralDelay::CopyStateFrom(const TransauralDelay& other) noexcept
{
    if (&other == this)
        return;
    const unsigned long count = std::min(ring.size(), other.ring.size());
    const float* from = other.ring.data();
    float* to = ring.data();
    // k = 1 is the newest sample in each ring. Both rings are read back from their own write
    // positions, so the copied history ends just before this line's next write.
    for (unsigned long k = 1; k <= count; ++k)
        to[(writePosition - k) & mask] = from[(other.writePosition - k) & other.mask];
    previousOut = other.whole == whole && other.fractional == fractional && other.coefficient == coefficient
                      ? other.previousOut
                      : 0.0f;
}

void TransauralDelay::ClearState() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    previousOut = 0.0f;
}

} // namespace Aurn
