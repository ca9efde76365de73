/*
 * Implements the gain-matrix panner base and the ring panner. SetSourcePosition builds a source's
 * row in the work row, through the leaf's law or the spread (rotated copies summed, then scaled
 * back to the unspread energy). publishRow hands the row to the ramped SignalMatrix and keeps
 * per-source bit masks of the outputs each row reaches. On the audio thread, the Process calls mix
 * through the matrix, and MarkActiveOutputs turns those masks, or a scan of the gains, into the
 * outputs to mark. gainWrites counts control-side writes so the audio side knows when its set is
 * stale.
 */
#include "pan/AurnAmplitudePanning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

namespace
{
constexpr float Pi = 3.14159265358979323846f;

// Rotation about the z axis in the x-y plane: (1, 0, 0) turned by pi/2 becomes (0, 1, 0).
velomdsp::CartesianVector rotateZ(const velomdsp::CartesianVector& p, float theta)
{
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return velomdsp::CartesianVector(p.x * c - p.y * s, p.y * c + p.x * s, p.z);
}

// Same sign convention about the x axis (y turns towards z) and, below, about the y axis (x turns
// towards z).
velomdsp::CartesianVector rotateX(const velomdsp::CartesianVector& p, float theta)
{
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return velomdsp::CartesianVector(p.x, p.y * c - p.z * s, p.z * c + p.y * s);
}

velomdsp::CartesianVector rotateY(const velomdsp::CartesianVector& p, float theta)
{
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return velomdsp::CartesianVector(p.x * c - p.z * s, p.y, p.z * c + p.x * s);
}

bool isFinite(const velomdsp::CartesianVector& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
} // namespace

// Amplitude panning ------------------------------------------------------------------------------

AmplitudePanning::AmplitudePanning(unsigned numInputs, unsigned numOutputs)
    : Pan(numInputs, numOutputs), gainMatrix(nullptr), spreadFactors(numInputs), gainScratch(numOutputs),
      rowScratch(numOutputs), interpolationTime(DefaultInterpolationTime), activeOutputs(numOutputs),
      scanFlags(numOutputs)
{
    // Words of 64 outputs per source, rounded up: 65 outputs need 2 words, 0 outputs need none.
    maskWords = (numOutputs + 63) / 64;
    const unsigned long words = static_cast<unsigned long>(numInputs) * maskWords;
    reachMasks = std::make_unique<std::atomic<std::uint64_t>[]>(words);
    for (unsigned long w = 0; w < words; ++w)
        reachMasks[w].store(0, std::memory_order_relaxed);
    velomdsp::ResizeVector(latestMasks, words);
    // RetiredSlots mask sets per source, each tagged in retiredEnds with the period count at which
    // it was filled.
    velomdsp::ResizeVector(retiredMasks, words * RetiredSlots);
    velomdsp::ResizeVector(retiredEnds, static_cast<unsigned long>(numInputs) * RetiredSlots);
    velomdsp::ResizeVector(maskScratch, maskWords);
    velomdsp::ResizeVector(writtenMasks, words);
    velomdsp::ResizeVector(writtenScratch, maskWords);
    velomdsp::ResizeVector(reachUnion, maskWords);
    std::fill(latestMasks.begin(), latestMasks.end(), std::uint64_t{0});
    std::fill(writtenMasks.begin(), writtenMasks.end(), std::uint64_t{0});
    std::fill(retiredMasks.begin(), retiredMasks.end(), std::uint64_t{0});
    std::fill(retiredEnds.begin(), retiredEnds.end(), 0u);
    gainMatrix = new velomdsp::SignalMatrix(numInputs, numOutputs);
    SetInterpolationTime(DefaultInterpolationTime);
}

AmplitudePanning::~AmplitudePanning()
{
    delete gainMatrix;
}

void AmplitudePanning::Process(float** out, const float** in, unsigned long n)
{
    // Frames mixed since the last full scan of the gains; MarkActiveOutputs rescans once they
    // reach a ramp period.
    framesSinceScan += n;
    gainMatrix->ProcessAddingAndClearAtFirstPass(out, in, n);
}

void AmplitudePanning::ProcessAdding(float** out, const float** in, unsigned long n)
{
    framesSinceScan += n;
    gainMatrix->ProcessAdding(out, in, n);
}

void AmplitudePanning::ProcessAddingToOutputs(float** out, const float** in, unsigned long n,
                                              const unsigned* outputs, unsigned count)
{
    framesSinceScan += n;
    gainMatrix->ProcessAddingToOutputs(out, in, n, outputs, count);
}

bool AmplitudePanning::MarkActiveOutputs(unsigned char* flags)
{
    // Gains only move from pending to target to current: without a new write the set scanned
    // last still holds every output they reach.
    const unsigned writes = gainWrites.load(std::memory_order_acquire);
    const int period = gainMatrix->GetRampSamples();
    // E.g. with a period of 1323 samples and blocks of 512, the period is over once 1536 frames
    // have been mixed since the last scan. A period of 0 never ends.
    const bool periodOver = period > 0 && framesSinceScan >= static_cast<unsigned long>(period);
    // Three cases. After new writes with a ramp, the set is the union of the published reach, a
    // cheap superset. On the first call, after writes without a ramp, or once a period has passed
    // since the last full scan, the gains are scanned. Otherwise the list from before is kept.
    if (scanned && writes != scannedWrites && period > 0)
    {
        // Sources that move: the union of their published reach, a few words a source. (Without
        // a ramp no period ends to retire old rows: the gains are scanned instead.)
        std::uint64_t* all = reachUnion.data();
        std::fill(reachUnion.begin(), reachUnion.end(), std::uint64_t{0});
        const std::atomic<std::uint64_t>* reach = reachMasks.get();
        for (unsigned i = 0; i < numInputs; ++i, reach += maskWords)
            for (unsigned w = 0; w < maskWords; ++w)
                all[w] |= reach[w].load(std::memory_order_acquire);
        // Bits past numOutputs are skipped; e.g. bits 0 and 2 of word 1 give outputs 64 and 66.
        numActive = 0;
        for (unsigned w = 0; w < maskWords; ++w)
            for (std::uint64_t bits = all[w]; bits != 0; bits &= bits - 1)
            {
                const unsigned j = 64 * w + static_cast<unsigned>(__builtin_ctzll(bits));
                if (j < numOutputs)
                    activeOutputs[numActive++] = j;
            }
        // framesSinceScan is not reset here: once a period passes without new writes, the gains
        // are scanned and outputs whose ramps ended drop out.
        scannedWrites = writes;
    }
    else if (!scanned || writes != scannedWrites || periodOver)
    {
        unsigned char* marks = scanFlags.data();
        std::fill(scanFlags.begin(), scanFlags.end(), static_cast<unsigned char>(0));
        gainMatrix->MarkNonZeroOutputs(marks);
        numActive = 0;
        for (unsigned j = 0; j < numOutputs; ++j)
            if (marks[j] != 0)
                activeOutputs[numActive++] = j;
        scannedWrites = writes;
        framesSinceScan = 0;
        scanned = true;
    }
    // Only sets entries: the flags of other outputs keep what the caller put there.
    for (unsigned k = 0; k < numActive; ++k)
        flags[activeOutputs[k]] = 1;
    return true;
}

void AmplitudePanning::SetSamplerate(float rate)
{
    Pan::SetSamplerate(rate);
    gainMatrix->SetSamplerate(rate);
    // Counted as a gain write so that the audio side rebuilds its active set.
    gainsWritten();
}

void AmplitudePanning::SetMaxBlockSize(unsigned int blockSize)
{
    Pan::SetMaxBlockSize(blockSize);
    gainMatrix->SetMaxBlockSize(blockSize);
}

void AmplitudePanning::Clear()
{
    Pan::Clear();
    gainMatrix->Clear();
    // The matrix was just cleared; the write count makes the audio side drop its old active set.
    gainsWritten();
}

void AmplitudePanning::SetInterpolationTime(float ms)
{
    if (!std::isfinite(ms))
        return;
    // E.g. 500 ms becomes 200 ms and -5 ms becomes 0.
    interpolationTime = std::clamp(ms, 0.0f, MaxInterpolationTime);
    gainMatrix->SetRampTime(interpolationTime);
    // The ramp length sets the rescan period of MarkActiveOutputs, so a new length counts as a
    // write.
    gainsWritten();
}

bool AmplitudePanning::SupportsOmniSpread() const
{
    return true;
}

void AmplitudePanning::SetOmniSpreadFactor(unsigned index, float spread)
{
    checkSourceIndex(index, "SetOmniSpreadFactor");
    // An unchanged factor does nothing. A new one rebuilds the row at the stored position, forced
    // because that position is the same.
    if (!std::isfinite(spread) || spread == spreadFactors[index])
        return;
    spreadFactors[index] = spread;
    SetSourcePosition(index, sourcePositions[index], false, true);
}

void AmplitudePanning::SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                                         bool force)
{
    checkSourceIndex(index, "SetSourcePosition");
    if (!isFinite(position))
        return;
    // A repeated position is skipped unless forced, as the spread and layout changes do.
    if (position == sourcePositions[index] && !force)
        return;
    sourcePositions[index] = position;
    // With no outputs there are no mask words and no row to publish.
    if (numOutputs > 0)
        prefetchRowState(index);
    float* row = rowScratch.data();
    // All +0, unless a law threw half way through the last row.
    if (!rowClean)
        velomdsp::Array::Fill(row, 0.0f, numOutputs);
    // Cleared before the law runs: if it throws, the next call refills the row with zeros.
    rowClean = false;
    std::uint16_t outputs[MaxListed];
    unsigned listed = Unlisted;
    // Only the unspread row can come back listed; both spread paths fill the whole row.
    if (spreadFactors[index] == 0.0f)
        listed = convertListed(position, row, index, outputs);
    else if (Is2DPanner())
        applySpread2D(position, row, index);
    else
        applySpread3D(position, row, index);
    if (numOutputs > 0)
        publishRow(index, row, applyAtOnce, outputs, listed);
    // Zeroes back only the entries the law could have written, restoring the all-+0 row for the
    // next call.
    if (listed == Unlisted)
        velomdsp::Array::Fill(row, 0.0f, numOutputs);
    else
        for (unsigned k = 0; k < listed; ++k)
            row[outputs[k]] = 0.0f;
    rowClean = true;
    // Counted only after the matrix holds the new row.
    gainsWritten();
}

unsigned AmplitudePanning::convertListed(const velomdsp::CartesianVector& position, float* zeroedGains,
                                         unsigned sourceIndex, std::uint16_t*)
{
    convert(position, zeroedGains, sourceIndex);
    return Unlisted;
}

void AmplitudePanning::prefetchRowState(unsigned index) const
{
    const unsigned long words = maskWords;
    const unsigned long at = index * words;
    __builtin_prefetch(reachMasks.get() + at, 1, 3);
    __builtin_prefetch(latestMasks.data() + at, 1, 3);
    __builtin_prefetch(writtenMasks.data() + at, 1, 3);
    __builtin_prefetch(retiredMasks.data() + at * RetiredSlots, 1, 3);
    __builtin_prefetch(retiredEnds.data() + static_cast<unsigned long>(index) * RetiredSlots, 1, 3);
    // The new row mostly reaches the outputs of the one before (a small move).
    const float* pending = gainMatrix->GetPendingGains() + static_cast<unsigned long>(index) * numOutputs;
    const float* row = rowScratch.data();
    // Walks the outputs the previous row wrote: e.g. bit 5 of word 1 prefetches entry 69 of the
    // pending gains and of the work row.
    for (unsigned long w = 0; w < words; ++w)
        for (std::uint64_t bits = writtenMasks[at + w]; bits != 0; bits &= bits - 1)
        {
            const unsigned long j = 64 * w + static_cast<unsigned long>(__builtin_ctzll(bits));
            __builtin_prefetch(pending + j, 1, 3);
            __builtin_prefetch(row + j, 1, 3);
        }
}

void AmplitudePanning::publishRow(unsigned index, const float* row, bool applyAtOnce, const std::uint16_t* outputs,
                                  unsigned listed)
{
    const unsigned words = maskWords;
    // fresh: the outputs of non-zero gains; written: those whose gain is not +0 (-0 too).
    std::uint64_t* fresh = maskScratch.data();
    std::uint64_t* written = writtenScratch.data();
    std::fill(fresh, fresh + words, std::uint64_t{0});
    std::fill(written, written + words, std::uint64_t{0});
    // Only the listed outputs are marked; a listed gain of 0 counts as written but not as reached.
    if (listed != Unlisted)
    {
        for (unsigned k = 0; k < listed; ++k)
        {
            const unsigned j = outputs[k];
            const std::uint64_t bit = std::uint64_t{1} << (j % 64);
            written[j / 64] |= bit;
            if (row[j] != 0.0f)
                fresh[j / 64] |= bit;
        }
    }
    else
    {
        for (unsigned w = 0; w < words; ++w)
        {
            const float* part = row + 64 * w;
            // E.g. with 70 outputs, word 0 covers 64 outputs and word 1 the last 6, its only group
            // ending at 6.
            const unsigned m = std::min(64u, numOutputs - 64 * w);
            // Rows are mostly zeros: groups of eight whose bits are all 0 are skipped.
            for (unsigned b0 = 0; b0 < m; b0 += 8)
            {
                const unsigned e = std::min(8u, m - b0);
                std::uint32_t any = 0;
                for (unsigned b = 0; b < e; ++b)
                {
                    std::uint32_t u;
                    std::memcpy(&u, part + b0 + b, sizeof(u));
                    any |= u;
                }
                // Bits are compared rather than values: 8 entries that are all +0 OR to 0, while a
                // -0 (sign bit set) stops the skip.
                if (any == 0)
                    continue;
                for (unsigned b = b0; b < b0 + e; ++b)
                {
                    std::uint32_t u;
                    std::memcpy(&u, part + b, sizeof(u));
                    // A -0 compares equal to 0 but its bits are not zero, so it is written without
                    // being fresh.
                    fresh[w] |= static_cast<std::uint64_t>(part[b] != 0.0f) << b;
                    written[w] |= static_cast<std::uint64_t>(u != 0) << b;
                }
            }
        }
    }
    // Only this thread writes the reach: no read-modify-write needed.
    std::atomic<std::uint64_t>* published = reachMasks.get() + static_cast<unsigned long>(index) * words;
    for (unsigned w = 0; w < words; ++w)
        if (fresh[w] != 0)
            published[w].store(published[w].load(std::memory_order_relaxed) | fresh[w], std::memory_order_release);

    // Outside the gains written now and those the row before wrote, the pending row holds +0
    // already: only those columns are copied.
    std::uint64_t* before = writtenMasks.data() + static_cast<unsigned long>(index) * words;
    if (listed != Unlisted)
    {
        for (unsigned w = 0; w < words; ++w)
            before[w] |= written[w];
        // Columns that are old or new are copied: the old ones take the row's +0, clearing the
        // previous row's gains there. Every other pending gain is +0 already.
        gainMatrix->SetRowGains(index, row, applyAtOnce, before);
    }
    else
        gainMatrix->SetRowGains(index, row, applyAtOnce);
    // From now on the written set is the new row's alone.
    std::copy(written, written + words, before);

    // The row before this one is now overwritten in the pending gains. Read after the stores
    // (the fence), the period count n says that its values leave the target gains by the end
    // counted n + 2 and the current gains by n + 3: its bits stay while the count is below.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const unsigned ends = gainMatrix->GetPeriodEnds();
    const unsigned long slots = static_cast<unsigned long>(index) * RetiredSlots;
    const unsigned slot = ends % RetiredSlots;
    std::uint64_t* latest = latestMasks.data() + static_cast<unsigned long>(index) * words;
    std::uint64_t* retired = retiredMasks.data() + (slots + slot) * words;
    // A slot tagged with an older count is reused: its bits are dropped before this count's
    // retirements go in.
    if (retiredEnds[slots + slot] != ends)
    {
        retiredEnds[slots + slot] = ends;
        std::fill(retired, retired + words, std::uint64_t{0});
    }
    for (unsigned w = 0; w < words; ++w)
    {
        // The previous row's outputs retire at this count, and the new row's become the latest.
        retired[w] |= latest[w];
        latest[w] = fresh[w];
    }
    for (unsigned w = 0; w < words; ++w)
    {
        std::uint64_t reach = fresh[w];
        // Slots tagged with counts ends, ends - 1 and ends - 2 are kept: a row retired at count 5
        // stays published through count 7 and drops out at 8.
        for (unsigned k = 0; k < RetiredSlots; ++k)
            if (ends - retiredEnds[slots + k] < RetiredSlots)
                reach |= retiredMasks[(slots + k) * words + w];
        // A plain store rather than an OR: this is where the outputs of finished rows leave the
        // reach.
        published[w].store(reach, std::memory_order_release);
    }
}

void AmplitudePanning::updateAllSources()
{
    // Forced because the positions are unchanged, and not applied at once, so each row is rebuilt
    // for the new layout.
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, sourcePositions[i], false, true);
}

void AmplitudePanning::intensitiesToAmplitudes(float* gains, float floor) const
{
    float sum = 0.0f;
    for (unsigned j = 0; j < numOutputs; ++j)
        sum += gains[j];
    // Example: intensities {1, 3} sum to 4, giving 0.5 and about 0.866, whose squares sum to 1.
    // With floor > 0, an all-zero row divides by the floor and stays zero.
    const float divisor = std::max(sum, floor);
    for (unsigned j = 0; j < numOutputs; ++j)
        gains[j] = std::sqrt(gains[j] / divisor);
}

void AmplitudePanning::addConverted(const velomdsp::CartesianVector& position, float* row, unsigned index,
                                    float weight)
{
    float* scratch = gainScratch.data();
    // convert need not write every entry (the angular law writes nothing with an empty map), so
    // the scratch is zeroed first.
    velomdsp::Array::Fill(scratch, 0.0f, numOutputs);
    convert(position, scratch, index);
    for (unsigned j = 0; j < numOutputs; ++j)
        row[j] += weight * scratch[j];
}

namespace
{
float sumOfSquares(const float* x, unsigned n)
{
    float e = 0.0f;
    for (unsigned j = 0; j < n; ++j)
        e += x[j] * x[j];
    return e;
}

/// Scales the spread row back to the energy of the unspread one.
void keepEnergy(float* row, unsigned n, float unspreadEnergy)
{
    const float e = sumOfSquares(row, n);
    // The scale is sqrt(unspread / spread): unspread energy 1 and spread energy 4 give 0.5. The
    // 1e-20 floors keep a zero row at zero instead of dividing by zero.
    const float scale = 1.0f / std::sqrt(std::max(e, 1e-20f) / std::max(unspreadEnergy, 1e-20f));
    for (unsigned j = 0; j < n; ++j)
        row[j] *= scale;
}
} // namespace

void AmplitudePanning::applySpread2D(const velomdsp::CartesianVector& p, float* row, unsigned index)
{
    // A negative factor acts as 0; a factor of exactly 0 never reaches the spread.
    const float s = std::max(spreadFactors[index], 0.0f);
    velomdsp::Array::Fill(row, 0.0f, numOutputs);
    addConverted(p, row, index, 1.0f);
    const float e0 = sumOfSquares(row, numOutputs);
    // E.g. factor 50 gives f = 0.5: the opposite direction is weighted 0.5, and six full copies
    // sit at +-45, +-22.5 and +-67.5 degrees. A negative factor gives f = 0: seven copies at the
    // source itself, scaled back to the unspread row.
    const float f = std::min(0.01f * s, 0.99f);
    addConverted(rotateZ(p, Pi), row, index, f);
    const float angles[] = {Pi / 2 * f, -Pi / 2 * f, Pi / 4 * f, -Pi / 4 * f, 3 * Pi / 4 * f, -3 * Pi / 4 * f};
    for (float theta : angles)
        addConverted(rotateZ(p, theta), row, index, 1.0f);
    keepEnergy(row, numOutputs, e0);
}

void AmplitudePanning::applySpread3D(const velomdsp::CartesianVector& p, float* row, unsigned index)
{
    const float s = std::max(spreadFactors[index], 0.0f);
    velomdsp::Array::Fill(row, 0.0f, numOutputs);
    addConverted(p, row, index, 1.0f);
    const float e0 = sumOfSquares(row, numOutputs);
    // Degrees capped at 99: factor 30 gives rotations of +-30 and +-15 degrees about each of z, x
    // and y, twelve copies besides the source.
    const float a = (s < 99.0f ? s : 99.0f) * (Pi / 180.0f);
    const float angles[] = {a, -a, a / 2, -a / 2};
    for (float theta : angles)
        addConverted(rotateZ(p, theta), row, index, 1.0f);
    for (float theta : angles)
        addConverted(rotateX(p, theta), row, index, 1.0f);
    for (float theta : angles)
        addConverted(rotateY(p, theta), row, index, 1.0f);
    keepEnergy(row, numOutputs, e0);
}

// Angular panning --------------------------------------------------------------------------------

AngularPanning::AngularPanning(unsigned numInputs, unsigned numOutputs) : AmplitudePanning(numInputs, numOutputs)
{
    velomdsp::CartesianArray ring;
    // Fills the azimuth map and computes every source's row for the starting positions.
    Speakers::GetRegularlySpaced(ring, numOutputs);
    AngularPanning::SetLoudspeakerPositions(ring);
}

AngularPanning::~AngularPanning() = default;

Pan* AngularPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return new AngularPanning(numInputs, numOutputs);
}

void AngularPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // Checked before the map is cleared, so a rejected layout leaves the old one in place.
    checkLayout(layout, "SetLoudspeakerPositions");
    speakerAzimuths.clear();
    for (unsigned i = 0; i < numOutputs; ++i)
        speakerAzimuths[std::atan2(layout[i].y, layout[i].x)] = i;
    updateAllSources();
}

bool AngularPanning::Is2DPanner() const
{
    return true;
}

void AngularPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    // No outputs or no azimuths: nothing is written. A single output takes the whole gain.
    if (numOutputs == 0 || speakerAzimuths.empty())
        return;
    if (numOutputs == 1)
    {
        gains[0] = 1.0f;
        return;
    }
    float a = std::atan2(p.y, p.x);
    // upper is the first loudspeaker past the source. At the begin or the end, the source lies in
    // the arc that wraps from the last azimuth to the first.
    auto upper = speakerAzimuths.upper_bound(a);
    auto lower = upper;
    if (upper == speakerAzimuths.end() || upper == speakerAzimuths.begin())
    {
        lower = std::prev(speakerAzimuths.end());
        upper = speakerAzimuths.begin();
    }
    else
        lower = std::prev(upper);
    const float phiL = lower->first;
    float phiU = upper->first;
    // Unwrapping moves phiU above phiL and a into [phiL, phiL + 2 pi). E.g. loudspeakers at pi and
    // -pi/2 with a = -3pi/4: phiU becomes 3pi/2 and a becomes 5pi/4, so t = pi/4 and both get
    // about 0.707.
    while (phiU <= phiL)
        phiU += 2 * Pi;
    while (a < phiL)
        a += 2 * Pi;
    // Example: neighbours at 0 and pi/2 with a = pi/6 give t = pi/6, so cos 0.866 on the first and
    // sin 0.5 on the second. The min keeps t at most pi/2.
    const float t = (std::min(a, phiU) - phiL) * (Pi / 2) / (phiU - phiL);
    velomdsp::Array::Fill(gains, 0.0f, numOutputs);
    gains[lower->second] = std::cos(t);
    gains[upper->second] = std::sin(t);
}

Pan* PanClasses::CreateAngularPanning(unsigned numInputs, unsigned numOutputs)
{
    return AngularPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
