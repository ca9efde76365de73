#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "dsp/VelomDspSignalMatrix.h"
#include "pan/AurnPan.h"

namespace Aurn
{

/// The base of the panners whose output is a weighted copy of their inputs. For every source a
/// leaf's gain law (convert) gives one row of output gains, which a ramped gain matrix mixes.
/// The base adds the omni spread: a source widened by the summed gains of rotated copies of its
/// direction (a fraction of 100 on horizontal panners, an angle in degrees on 3-D ones, both
/// capped at 99), renormalised to the energy of the unspread row.
///
/// Rows are built in a work row of the panner and handed to the matrix whole: the audio thread
/// never takes a half-built row at a period end.
class AmplitudePanning : public Pan
{
public:
    static constexpr float DefaultInterpolationTime = 30.0f; // ms
    static constexpr float MaxInterpolationTime = 200.0f;    // ms

    AmplitudePanning(unsigned numInputs, unsigned numOutputs);
    ~AmplitudePanning() override;

    /// Zeroes every connected output, then adds the mix.
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    /// Ignores a position that is not finite; throws velomdsp::Exception for an index that is not
    /// a source.
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                           bool force) override;
    /// Clamped to 0..200 ms; a value that is not finite is ignored.
    void SetInterpolationTime(float ms) override;
    using Pan::SetOmniSpreadFactor;
    /// Stored unclamped (negative values act as 0); a value that is not finite is ignored.
    void SetOmniSpreadFactor(unsigned index, float spread) override;
    bool SupportsOmniSpread() const override;
    /// The outputs any current, target or pending gain reaches, a superset: after a gain change
    /// the union of the sources' published reach (see publishRow), otherwise rescanned from the
    /// gains once per ramp period (so that finished ramps drop out).
    bool MarkActiveOutputs(unsigned char* flags) override;
    void ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned* outputs,
                                unsigned count) override;

    /// The numOutputs gains of one source at a position (which may differ from the stored one:
    /// the spread passes rotated copies).
    virtual void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) = 0;

    /// At most this many outputs are listed by convertListed.
    static constexpr unsigned MaxListed = 4;
    /// convertListed's answer for a row it filled without listing its outputs.
    static constexpr unsigned Unlisted = ~0u;
    /// convert into a row that holds only zeros (+0), for a law whose rows reach a few outputs:
    /// returns how many outputs it wrote (at most MaxListed, each once) with their indices in
    /// outputs, every other entry left +0; or Unlisted when it filled the row as convert does
    /// (the default).
    virtual unsigned convertListed(const velomdsp::CartesianVector& position, float* zeroedGains,
                                   unsigned sourceIndex, std::uint16_t* outputs);

    float GetInterpolationTime() const { return interpolationTime; }
    float GetOmniSpreadFactor(unsigned index) const { return spreadFactors[index]; }
    const velomdsp::SignalMatrix& GetGainMatrix() const { return *gainMatrix; }

    /// A new Panner(numInputs, numOutputs) when it has at least minOutputs outputs, else a
    /// NullPanning with the same counts.
    template <typename Panner>
    static Pan* CreateWithAtLeast(unsigned minOutputs, unsigned numInputs, unsigned numOutputs)
    {
        if (numOutputs < minOutputs)
            return new NullPanning(numInputs, numOutputs);
        return new Panner(numInputs, numOutputs);
    }

protected:
    /// Intensities to amplitudes: each gain becomes sqrt(g / max(sum of gains, floor)).
    void intensitiesToAmplitudes(float* gains, float floor) const;
    /// Recomputes every source's row (after a layout change).
    void updateAllSources();
    void applySpread2D(const velomdsp::CartesianVector& position, float* row, unsigned index);
    void applySpread3D(const velomdsp::CartesianVector& position, float* row, unsigned index);

    velomdsp::SignalMatrix* gainMatrix;
    velomdsp::Vector<float> spreadFactors;
    /// The gains of one rotated copy in the spread.
    velomdsp::Vector<float> gainScratch;
    /// The row being built, handed to the matrix when complete; all +0 between rows when
    /// rowClean.
    velomdsp::Vector<float> rowScratch;
    bool rowClean = false;
    float interpolationTime;

private:
    void addConverted(const velomdsp::CartesianVector& position, float* row, unsigned index, float weight);
    /// Tells the audio thread's active set that the gains changed (after the write). Setters run
    /// on one control thread at a time (the reach masks rest on that too): no locked increment.
    void gainsWritten()
    {
        gainWrites.store(gainWrites.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    /// Control side: hands a source's row to the matrix with the outputs it reaches. The
    /// published reach of the source first takes the row's outputs in (before the gains change),
    /// then drops those of earlier rows once the matrix's period count shows that their values
    /// have left the pending, target and current gains. With listed outputs (see convertListed)
    /// the row is zero elsewhere: only those and the outputs the previous row wrote are looked at.
    void publishRow(unsigned index, const float* row, bool applyAtOnce, const std::uint16_t* outputs,
                    unsigned listed);
    /// Asks for the lines publishRow will write for a source while its row is computed: a fence
    /// there waits for every store before it, and a store to a line not in the cache is slow.
    void prefetchRowState(unsigned index) const;

    // The reach of every source: one bit per output, maskWords words a source, published for
    // the audio thread; on the control side the latest row's bits and those of the rows it
    // replaced, by the period count at which they were replaced (RetiredSlots counts kept).
    static constexpr unsigned RetiredSlots = 3;
    unsigned maskWords = 0;
    std::unique_ptr<std::atomic<std::uint64_t>[]> reachMasks;
    velomdsp::Vector<std::uint64_t> latestMasks;
    velomdsp::Vector<std::uint64_t> retiredMasks;
    velomdsp::Vector<unsigned> retiredEnds;
    velomdsp::Vector<std::uint64_t> maskScratch;
    // Control side, per source: the outputs whose pending gain may be other than +0 (a superset
    // of the reach that also holds -0 gains), so that a new row need not rewrite the others.
    velomdsp::Vector<std::uint64_t> writtenMasks;
    velomdsp::Vector<std::uint64_t> writtenScratch;
    velomdsp::Vector<std::uint64_t> reachUnion; // audio side

    std::atomic<unsigned> gainWrites{0};
    // The audio thread's active set: the outputs, their count, and when it was scanned.
    velomdsp::Vector<unsigned> activeOutputs;
    velomdsp::Vector<unsigned char> scanFlags;
    unsigned numActive = 0;
    unsigned scannedWrites = 0;
    unsigned long framesSinceScan = 0;
    bool scanned = false;
};

/// Pairwise sine/cosine panning over a horizontal ring: a source between two neighbouring
/// loudspeakers gets cos t on the one before it and sin t on the one after it in azimuth, t going
/// from 0 to pi/2 across the arc. Elevation and distance play no part.
class AngularPanning : public AmplitudePanning
{
public:
    /// Starts from the regular ring of numOutputs loudspeakers, the first at the front.
    AngularPanning(unsigned numInputs, unsigned numOutputs);
    ~AngularPanning() override;

    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// Uses the azimuths of the first numOutputs points (elevation ignored). Of two loudspeakers at
    /// exactly the same azimuth the later one is used. Throws velomdsp::Exception, changing
    /// nothing, for fewer points than loudspeakers or a point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

private:
    /// Mathematical azimuth atan2(y, x) to loudspeaker index.
    std::map<float, unsigned> speakerAzimuths;
};

} // namespace Aurn
