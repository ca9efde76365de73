/*
 * Runs an FIR filter of order + 1 taps over a circular history, with the taps held in a MultiRamp
 * so that new sets glide in rather than jump. SetCoefficients and ClearTaps only fill pendingTaps
 * and set pendingFlags under the guard. The audio side's takePending, called at the top of each
 * block, moves that into the ramp and resets the flags. Process writes each input sample into
 * memory at writePosition and convolves it with the current ramp values, refreshing them every
 * third sample while a glide runs.
 */
#include "dsp/VelomDspFirXfadingTaps.h"

#include <algorithm>

namespace velomdsp
{

FirXfadingTaps::FirXfadingTaps(unsigned int order_) : taps(order_ + 1), writePosition(0)
{
    order = order_;
    ResizeVector(memory, static_cast<unsigned long>(order_) + 1);
    ResizeVector(pendingTaps, static_cast<unsigned long>(order_) + 1);
    ResizeVector(zeroTaps, static_cast<unsigned long>(order_) + 1);
    FirXfadingTaps::Clear();
    // Starts from the zero set with the immediate form (true), the form takePending uses for a
    // clear.
    taps.SetValues(zeroTaps.data(), true);
    taps.SetTimeConstant(5.0f);
}

FirXfadingTaps::~FirXfadingTaps() {}

void FirXfadingTaps::Process(float** out, const float** in, unsigned long n)
{
    Filter::Process(out, in, n);
}

void FirXfadingTaps::takePending() noexcept
{
    ScopedRealtimeTry lock(guard);
    // This is a try-lock. While the control side holds the guard, the flags stay set and the set
    // is taken at the next block, so the audio thread does not wait.
    if (!lock.Entered() || pendingFlags == 0)
        return;
    // A clear is applied before a glide. After ClearTaps and then SetCoefficients, the taps jump
    // to zero and then glide from zero to the new set.
    if ((pendingFlags & ClearPending) != 0)
        taps.SetValues(zeroTaps.data(), true);
    if ((pendingFlags & GlidePending) != 0)
        taps.SetValues(pendingTaps.data(), false);
    pendingFlags = 0;
}

void FirXfadingTaps::Process(float* out, const float* in, unsigned long n)
{
    takePending();
    const unsigned int length = order + 1;
    float* m = memory.data();
    unsigned int p = writePosition;
    const float* h = taps.GetValues(0);
    for (unsigned long i = 0; i < n; ++i)
    {
        if (i % 3 == 0 && taps.IsRamping())
            h = taps.GetValues(3);
        const unsigned int q = p;
        m[q] = in[i];
        // The index wraps at order: for order 3 the write index runs 0, 1, 2, 3, 0. q is the
        // newest sample's slot for Convolve.
        p = q == order ? 0 : q + 1;
        out[i] = FirTimeDomain::Convolve(h, m, q, length);
    }
    writePosition = p;
}

void FirXfadingTaps::SetCoefficients(const float* c)
{
    ScopedRealtimeGuard lock(guard);
    // Copies pendingTaps.size() = order + 1 values. A set not yet taken is overwritten, and a
    // pending clear stays pending.
    std::copy(c, c + pendingTaps.size(), pendingTaps.begin());
    pendingFlags |= GlidePending;
}

void FirXfadingTaps::SetOrder(unsigned int newOrder)
{
    const unsigned long length = static_cast<unsigned long>(newOrder) + 1;
    ReserveVector(memory, length);
    ReserveVector(pendingTaps, length);
    ReserveVector(zeroTaps, length);
    taps.SetNumRamps(newOrder + 1);
    // Decided while order is still the old value. Shrinking restarts the history because the old
    // write position may lie past the new end.
    const bool shrinking = newOrder < order;
    ScopedRealtimeGuard lock(guard);
    order = newOrder;
    ResizeVector(memory, length);
    ResizeVector(pendingTaps, length);
    ResizeVector(zeroTaps, length);
    if (shrinking)
        FirXfadingTaps::Clear();
}

void FirXfadingTaps::ClearTaps()
{
    ScopedRealtimeGuard lock(guard);
    pendingFlags = ClearPending;
}

bool FirXfadingTaps::IsGliding() const
{
    ScopedRealtimeGuard lock(guard);
    if ((pendingFlags & GlidePending) != 0)
        return true;
    // A pending clear reports no glide, since a clear jumps to zero rather than gliding.
    return (pendingFlags & ClearPending) == 0 && taps.IsRamping();
}

void FirXfadingTaps::Clear()
{
    writePosition = 0;
    std::fill(memory.begin(), memory.end(), 0.0f);
}

void FirXfadingTaps::SetSamplerate(float rate)
{
    Filter::SetSamplerate(rate);
    taps.SetSamplerate(rate);
}

bool FirXfadingTaps::IsMinimumPhase() const
{
    Vector<float> h;
    GetCoefficients(h);
    return DurbinStepDownRecursion(h);
}

void FirXfadingTaps::GetCoefficients(Vector<float>& out) const
{
    ResizeVector(out, static_cast<unsigned long>(order) + 1);
    ScopedRealtimeGuard lock(guard);
    const bool cleared = (pendingFlags & ClearPending) != 0;
    for (unsigned int i = 0; i <= order; ++i)
        out[i] = cleared ? 0.0f : taps.GetValue(i);
}

} // namespace velomdsp
