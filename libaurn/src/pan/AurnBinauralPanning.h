#pragma once

#include <memory>

#include "dsp/VelomDspFilter.h"
#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCartesianVector.h"
#include "pan/AurnInterauralTimeDifference.h"
#include "pan/AurnPan.h"

namespace Aurn
{

class HrtfData;

/// The base of every headphone panner (two outputs, "left" and "right"): owns the listener
/// (position, yaw, head radius) and an interaural-time-difference model, turns each absolute
/// source position into a head-relative one (listener position subtracted, then turned by the
/// yaw) and hands it to the concrete panner through setSourceRelativePosition.
///
/// Panners that filter with a measured set install it in two steps: PrepareHrtf checks the set
/// and builds whatever new storage it needs, away from the audio thread; CommitHrtf swaps it in
/// and must not run during a block (the engine holds its structure guard around it only).
///
/// Threads: setters on the control thread, Process and ProcessAdding on the audio thread.
class BinauralPanning : public Pan
{
public:
    /// The realisation of an ear path.
    enum HRTFFilterType : int
    {
        FIRFilter = 0,
        BiquadFilter = 1,
        PassThrough = 2
    };

    /// Storage and set built by PrepareHrtf, waiting for CommitHrtf; what the commit replaces
    /// stays in it, to be freed with it.
    class PreparedHrtf
    {
    public:
        virtual ~PreparedHrtf() = default;
    };

    BinauralPanning(unsigned numSources, unsigned numOutputs);
    ~BinauralPanning() override;

    // Operations added to those of Pan, in this order.
    /// Crossfade time (ms) of the filters; nothing here.
    virtual void SetFilterCrossFadeTime(float ms);
    /// Crossfade law by name; nothing here.
    virtual void SetCrossFadeType(const velomdsp::String& name);
    /// Time-domain or FFT convolution of FIR filters; nothing here.
    virtual void SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method);
    /// Derives the panner's filters, delays and gains from the head-relative position.
    virtual void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative,
                                           bool immediate, bool force) = 0;

    // Measured sets -------------------------------------------------------------------------------

    /// Whether the panner filters with a measured set (and so takes "load").
    virtual bool UsesHrtfSets() const { return false; }
    /// Null when the set is refused (or the panner takes no set); otherwise what CommitHrtf
    /// swaps in. Changes nothing in the panner.
    virtual std::unique_ptr<PreparedHrtf> PrepareHrtf(const std::shared_ptr<const HrtfData>& set);
    /// Swaps the prepared set and storage in. Not during a block; RepositionSources follows.
    virtual void CommitHrtf(PreparedHrtf& prepared);
    /// After CommitHrtf: recomputes every source (SetSourcePosition with force) whose filters the
    /// prepared storage did not already bring.
    virtual void RepositionSources();
    /// PrepareHrtf, CommitHrtf, RepositionSources; false when the set is refused.
    bool InstallHrtf(const std::shared_ptr<const HrtfData>& set);
    /// Reads the set with Hrtf(file) (its exceptions pass) and installs it; false for a refused
    /// set or a panner that takes none.
    bool LoadHrtfFromFile(const velomdsp::File& file) override;

    /// The binaural panners' acceptance rule: a two-channel Binaural set of biquad cascades
    /// (4n + 1 coefficients, n >= 1) or FIR filters (at least one tap), with points.
    static bool IsAcceptedHrtfSet(const HrtfData& set);
    /// The built-in set, built once per process and shared by every panner.
    static const std::shared_ptr<const HrtfData>& GetBuiltInHrtf();

    // Pan ------------------------------------------------------------------------------------------

    /// "left", "right"; "dumpout" for a negative index or one beyond the outputs.
    velomdsp::String GetOutputDescription(int index) const override;
    /// Throws velomdsp::Exception for an index that is not a source; ignores a position that is
    /// not finite.
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool immediate,
                           bool force) override;
    /// Ignored: the outputs are the two ears.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    /// A changed radius goes to the ITD model and re-positions every source with force.
    void SetListenerHeadRadius(float metres) override;
    void SetITDType(const InterauralTimeDifference::Type& type) override;
    using Pan::SetITDType;
    void SetListenerPosition(const velomdsp::CartesianVector& position) override;
    using Pan::SetListenerPosition;
    void SetListenerYaw(float degrees) override;
    void SetITDLatencyMode(const InterauralTimeDifference::LatencyMode& mode) override;
    using Pan::SetITDLatencyMode;
    bool Is2DPanner() const override;

    const velomdsp::CartesianArray& GetRelativePositions() const { return relativePositions; }
    const velomdsp::CartesianVector& GetListenerPosition() const { return listenerPosition; }
    /// Radians; positive turns the head to the right.
    float GetListenerYaw() const { return yaw; }
    float GetListenerHeadRadius() const { return headRadius; }
    const InterauralTimeDifference& GetITD() const { return itd; }

    /// The head-relative position of an absolute one under the listener's position and yaw.
    velomdsp::CartesianVector ToRelative(const velomdsp::CartesianVector& position) const;

protected:
    /// SetSourcePosition(i, its absolute position, false, true) for every source in order.
    void repositionAll();

    velomdsp::CartesianArray relativePositions;
    velomdsp::CartesianVector listenerPosition;
    float yaw;
    float headRadius;
    InterauralTimeDifference itd;
};

} // namespace Aurn
