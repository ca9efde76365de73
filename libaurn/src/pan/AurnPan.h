#pragma once

#include <map>
#include <memory>

#include "dsp/VelomDspSignalProcessing.h"
#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspVector.h"
#include "pan/AurnInterauralTimeDifference.h"
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

struct HrtfHeaderInfos;
class PanOSCReceiver;

/// The base of every panner: a block with one input per source and one output per loudspeaker
/// (or output channel) that distributes its inputs over its outputs from source positions and a
/// loudspeaker layout. Also the panners' vocabulary and their factory.
///
/// Setters run on the message thread and write state that the audio thread reads at its next
/// block; no lock is taken.
class Pan : public velomdsp::SignalProcessing
{
public:
    /// The panning technique.
    enum Type : int
    {
        Binaural = 0,
        XY = 1,
        MS = 2,
        AB = 3,
        Surround = 4,
        Panr = 5,
        Angular = 6,
        Vbap2D = 7,
        Vbip2D = 8,
        Vbap = 9,
        Vbip = 10,
        Dbap = 11,
        Dbap3D = 12,
        BFormat = 13,
        HOA2D = 14,
        HOA3D = 15,
        VDbap = 16,
        NFCHOA2D = 17,
        NFCHOA3D = 18,
        SPCAP = 19,
        KNN = 20,
        Subwoofers = 21,
        Null = 22
    };

    /// The role of a panner within a source's rendering.
    enum SubType : int
    {
        Direct = 0,
        Early = 1,
        Diffuse = 2,
        Nearfield = 3,
        SphericalHarmonics = 4,
        SphericalHeadModel = 5,
        SnowmanModel = 6,
        Continuous = 7
    };

    /// The spread mode of the distance-based panners.
    enum SpreadingMode : int
    {
        Omni = 0,
        Directional = 1
    };

    static constexpr SubType DefaultSubType = Direct;
    static constexpr SpreadingMode DefaultSpreadingMode = Omni;
    static constexpr unsigned NumTypes = 23;

    Pan(unsigned numInputs, unsigned numOutputs);
    ~Pan() override;

    // Operations added to those of the block, in this order.
    /// Like Process, but adds into the outputs.
    virtual void ProcessAdding(float** out, const float** in, unsigned long n) = 0;
    /// applyAtOnce: the change takes effect without a ramp; force: recompute even when the
    /// position equals the stored one.
    virtual void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                                   bool force) = 0;
    /// SetSourcePosition(i, positions[i], applyAtOnce, false) for every source in order. Throws
    /// velomdsp::Exception, changing nothing, when there are fewer positions than sources.
    virtual void SetSourcePositions(const velomdsp::CartesianArray& positions, bool applyAtOnce);
    virtual void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) = 0;
    /// A flat x, y, z list: whole triples only.
    virtual void SetLoudspeakerPositions(const velomdsp::Vector<float>& xyz);
    virtual void SetInterpolationTime(float ms);
    virtual void SetSpreadMode(const velomdsp::String& name);
    virtual void SetSpreadMode(const SpreadingMode& mode);
    virtual void SetOmniSpreadFactor(float spread);
    virtual void SetOmniSpreadFactor(unsigned index, float spread);
    virtual void SetDirectionalSpreadFactor(unsigned index, float x, float y, float z);
    virtual void SetDirectionalSpreadFactor(float x, float y, float z);
    virtual bool SupportsOmniSpread() const;
    virtual void SetEncodingNormalization(const velomdsp::SphericalHarmonic::Normalization& normalization);
    /// Looks the name up and calls the value form.
    virtual void SetEncodingNormalization(const velomdsp::String& name);
    virtual void UseHighPassFiltersForNFC(bool on);
    virtual void SetSpeakersRadiusForNFCFilters(float metres);
    virtual void SetHoaComputationMode(const velomdsp::HoaEncodingVector::Mode& mode);
    virtual void SetHoaComputationMode(const velomdsp::String& name);
    virtual bool LoadHrtfFromFile(const velomdsp::File& file);
    virtual const HrtfHeaderInfos* GetHrtfHeaderInfos() const;
    virtual void SetListenerHeadRadius(float metres);
    virtual void SetListenerTorsoRadius(float metres);
    virtual void SetListenerNeckHeight(float metres);
    virtual void SetITDType(const InterauralTimeDifference::Type& type);
    /// Looks the name up and calls the value form.
    virtual void SetITDType(const velomdsp::String& name);
    virtual void SetListenerPosition(const velomdsp::CartesianVector& position);
    virtual void SetListenerPosition(float x, float y, float z);
    virtual void SetListenerPosition(const float* xyz);
    virtual void SetListenerYaw(float degrees);
    virtual void SetITDLatencyMode(const InterauralTimeDifference::LatencyMode& mode);
    /// Looks the name up and calls the value form.
    virtual void SetITDLatencyMode(const velomdsp::String& name);
    /// True when the panner works in the horizontal plane only.
    virtual bool Is2DPanner() const = 0;
    /// "panning type : <name>" and "panning subtype : <name>".
    virtual void PrintInfos(velomdsp::StringArray& lines);
    /// Parses one OSC packet (a message or a bundle) and applies its messages in order (see
    /// PanOSCReceiver for the vocabulary). Throws velomdsp::Exception for a malformed packet or a
    /// refused message; messages of a bundle handled before the failure stay applied.
    virtual void ProcessOSCMessageOrBundle(const char* data, int size);

    // Sparse rendering (audio thread) ----------------------------------------------------------

    /// Sets flags[j] (numOutputs entries) for every output that the next block may write and
    /// returns true; a panner that cannot tell marks nothing and returns false (every output may
    /// carry a gain). While gains ramp the marked set holds the outputs of the old and new gains.
    virtual bool MarkActiveOutputs(unsigned char* flags);
    /// ProcessAdding into the listed outputs only, with the same result there; the list holds
    /// every output that MarkActiveOutputs marked. The others are left alone.
    virtual void ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned* outputs,
                                        unsigned count);

    Type GetType() const { return type; }
    SubType GetSubType() const { return subType; }
    const velomdsp::CartesianArray& GetSourcePositions() const { return sourcePositions; }

    // Factory ------------------------------------------------------------------------------------

    /// A new panner owned by the caller, never null: the class of the type and subtype when the
    /// counts fit it, else a silent NullPanning (type null, subtype direct). A panner without
    /// sources is always a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs, const Type& type, const SubType& subType);
    /// Type and subtype by name (unknown names: null and direct).
    static Pan* Create(unsigned numInputs, unsigned numOutputs, const velomdsp::String& typeName,
                       const velomdsp::String& subTypeName);
    /// Whether the type has a class that serves numSpeakers loudspeakers.
    static bool SupportsConfiguration(const Type& type, unsigned numSpeakers);
    static bool IsAmbisonicPanningType(const Type& type);
    static bool IsBinauralPanningType(const Type& type);

    // Vocabulary ---------------------------------------------------------------------------------

    /// Unknown names give null.
    static Type GetType(const velomdsp::String& name);
    /// Unknown names give direct.
    static SubType GetSubType(const velomdsp::String& name);
    /// Unknown names give omni.
    static SpreadingMode GetSpreadMode(const velomdsp::String& name);
    /// The canonical name; "null" outside 0..21.
    static velomdsp::String GetTypeName(const Type& type);
    /// "null" outside 0..7.
    static velomdsp::String GetSubTypeName(const SubType& subType);
    /// "omni" or "directional"; the default's name for any other value.
    static velomdsp::String GetSpreadModeName(const SpreadingMode& mode);
    /// The canonical names of types 0 to 22 in order.
    static void GetListOfAvailablePanType(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailablePanType(const velomdsp::String& separator);

    /// The name maps, complete before the first lookup returns.
    static const std::map<velomdsp::String, Type>& panTypeMap();
    static const std::map<velomdsp::String, SubType>& panSubTypeMap();
    static const std::map<velomdsp::String, SpreadingMode>& spreadTypeMap();

protected:
    /// Throws velomdsp::Exception naming the operation and the counts when index is not a source.
    void checkSourceIndex(unsigned index, const char* operation) const;
    /// Throws velomdsp::Exception naming the operation and the counts when the layout holds fewer
    /// than numOutputs points or a point that is not finite.
    void checkLayout(const velomdsp::CartesianArray& layout, const char* operation) const;

    velomdsp::CartesianArray sourcePositions;
    velomdsp::VectorBoolean sourceMuteFlags;
    Type type;
    SubType subType;
    /// The panner's OSC control, created with the panner.
    std::unique_ptr<PanOSCReceiver> oscReceiver;
};

/// The silent panner: Process writes zeros, ProcessAdding adds nothing, positions, layouts and
/// interpolation times are ignored.
class NullPanning : public Pan
{
public:
    NullPanning(unsigned numInputs, unsigned numOutputs);
    ~NullPanning() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                           bool force) override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    void SetInterpolationTime(float ms) override;
    bool Is2DPanner() const override;
    bool MarkActiveOutputs(unsigned char* flags) override;
    void ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned* outputs,
                                unsigned count) override;
};

} // namespace Aurn
