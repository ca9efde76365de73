#pragma once

#include <map>
#include <memory>

#include "decoder/AurnHOADecodingMatrix.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "math/VelomDspVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

class HrtfData;

/// The base of every decoder: a block that turns pan channels (inputs) into loudspeaker or
/// headphone signals (outputs). Also the decoders' vocabulary and their factory.
class Decoder : public velomdsp::SignalProcessing
{
public:
    enum Type : int
    {
        Null = 0,
        Transaural = 1,
        BFormat = 2,
        MS = 3,
        HOA2D = 4,
        HOA3D = 5,
        Surround = 6,
        BFormat2UHJ = 7,
        UHJ2BFormat = 8,
        Trans2Bin = 9,
        VirtualHOA3D = 10
    };

    /// The crosstalk canceller of the transaural type.
    enum SubType : int
    {
        NullSubType = 0,
        ShufflerSymmetric = 1,
        ShufflerAsymmetric = 2,
        RecursiveAsymmetric = 3,
        RecursiveSymmetric = 4,
        FeedforwardAsymmetric = 5,
        FeedforwardSymmetric = 6,
        LeastSquares = 7,
        RecursiveSymmetricBiquads = 8
    };

    static constexpr SubType DefaultSubType = ShufflerSymmetric;
    static constexpr unsigned NumTypes = 11;

    Decoder(unsigned numInputs, unsigned numOutputs);
    ~Decoder() override;

    /// "input #" and the number from 1; the empty text out of range.
    velomdsp::String GetInputDescription(int index) const override;
    /// "speaker #" and the number from 1; "dumpout" out of range.
    velomdsp::String GetOutputDescription(int index) const override;

    // Operations added to those of the block, in this order.
    virtual void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) = 0;
    /// A flat x, y, z list: whole triples only.
    virtual void SetLoudspeakerPositions(const velomdsp::Vector<float>& xyz);
    /// "no info available for this type of decoding".
    virtual void PrintInfos(velomdsp::StringArray& lines) const;
    virtual void SetDecodingNormalization(const velomdsp::SphericalHarmonic::Normalization& normalization);
    /// Unknown names give SN3D; calls the value form.
    virtual void SetDecodingNormalization(const velomdsp::String& name);
    virtual void SetDecoderMethod(const HOADecodingMatrix::DecoderMethod& method);
    /// Unknown names give energypreserving; calls the value form.
    virtual void SetDecoderMethod(const velomdsp::String& name);
    virtual void SetDecoderType(const HOADecodingMatrix::HOADecoderType& type);
    /// Unknown names give basic; calls the value form.
    virtual void SetDecoderType(const velomdsp::String& name);
    virtual void SetDecoderCrossover(float hz);
    virtual bool SaveDecoderMatrixAsMatFile(const velomdsp::File& file) const;
    /// ReadFilterSet, then InstallFilterSet.
    virtual bool LoadFromFile(const velomdsp::File& file);
    /// Loading in two steps, so that a running block is held up for the swap alone. The first
    /// reads and checks the file's filter set and changes nothing in the decoder (it may run
    /// beside Process); a read failure throws. Decoders that load nothing answer null.
    virtual std::unique_ptr<HrtfData> ReadFilterSet(const velomdsp::File& file) const;
    /// Puts a set made by ReadFilterSet in place of the one in use, which comes back in set (to
    /// be freed by the caller, out of the block's way); false, leaving set, when refused. Reads
    /// no file; runs while no block is processed.
    virtual bool InstallFilterSet(std::unique_ptr<HrtfData>& set);

    // Factory ------------------------------------------------------------------------------------

    /// A new decoder owned by the caller, never null: the class of the type (and, for transaural,
    /// the subtype) when the counts fit it, else a pass-through NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs, const Type& type, const SubType& subType);
    /// Whether the type takes these counts. The factory may still build the pass-through for
    /// accepted counts that no class of the type converts (surround with equal counts, bformat2uhj
    /// to 1 or more than 4 outputs, or from 3 inputs to 4 outputs).
    static bool SupportsConfiguration(const Type& type, unsigned numInputs, unsigned numOutputs);
    /// Whether the type's inputs are loudspeaker feeds of a count of their own, not one per output:
    /// surround (L R S, L C R S or Lt/Rt), uhj2bformat (a UHJ pair and more) and trans2bin (virtual
    /// loudspeakers). Any panner may feed them with as many channels as the decoder takes.
    static bool TakesFeeds(const Type& type);

    // Vocabulary ---------------------------------------------------------------------------------

    /// Unknown names give null.
    static Type GetType(const velomdsp::String& name);
    /// The canonical name; "null" outside 1..10.
    static velomdsp::String GetTypeName(Type type);
    /// The canonical names of types 0 to 10.
    static void GetListOfAvailableDecoderType(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailableDecoderType(const velomdsp::String& separator);

    /// The name maps, complete before the first lookup returns.
    static const std::map<velomdsp::String, Type>& decoderTypeMap();
    static const std::map<velomdsp::String, SubType>& decoderSubTypeMap();
};

/// The pass-through decoder: input i to output i for the first min(inputs, outputs) channels,
/// the connected outputs beyond silent.
class NullDecoder : public Decoder
{
public:
    NullDecoder(unsigned numInputs, unsigned numOutputs);
    ~NullDecoder() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
};

/// The per-class creators behind Decoder::Create: each applies its class's own count test and
/// returns a new instance, or a new NullDecoder with the asked counts.
namespace DecoderClasses
{
Decoder* CreateTransauralDecoderShufflerSymmetric(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderShufflerAsymmetric(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderRecursiveAsymmetric(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderRecursiveSymmetric(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderFeedforwardAsymmetric(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderFeedforwardSymmetric(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderLeastSquares(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralDecoderRecursiveSymmetricBiquads(unsigned numInputs, unsigned numOutputs);
Decoder* CreateAmbisonicDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateMSDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateHOA2DDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateHOA3DDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateLtRt2LRSDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateLtRt2LCRSDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateLRS2LtRtDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateLRS2LCRSDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateLCRS2LtRtDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateLCRS2LRSDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateBformat2UHJDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateUHJ2BformatDecoder(unsigned numInputs, unsigned numOutputs);
Decoder* CreateTransauralToBinaural(unsigned numInputs, unsigned numOutputs);
Decoder* CreateVirtualAmbisonicDecoding(unsigned numInputs, unsigned numOutputs);
} // namespace DecoderClasses

} // namespace Aurn
