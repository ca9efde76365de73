/*
 * Decodes higher-order ambisonic components to loudspeakers in two or three dimensions through one
 * shared engine. A 2-D or 3-D decoding matrix, computed from the loudspeaker positions,
 * normalization and method, is copied in single precision into a static gain matrix that mixes the
 * inputs to the outputs. Before the mix, Process weights each component by the decoder type: not
 * at all for basic, with one in-phase or max-rE set over the whole band, or, for the dual-band
 * types, separately on the low and high bands from the shelving splitter, summed back. The
 * weighted signals live in scratch of bufferFrames frames, so longer blocks are cut into pieces;
 * every setter that changes the matrix refreshes the gains and weighting levels through
 * updateGains.
 */
#include "decoder/AurnHOADecoder.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "decoder/AurnAmbisonic.h"
#include "geometry/VelomDspSphereGrids.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

using velomdsp::SphericalHarmonic;

// Builds a message such as "HOADecoder::SetLoudspeakerPositions : 3 loudspeaker positions for 8
// loudspeakers" and throws it; the flags are passed as given.
void ThrowShortLayout(const char* operation, unsigned long given, unsigned needed)
{
    throw velomdsp::Exception(velomdsp::String(operation) + " : " + given + " loudspeaker positions for " + needed +
                                  " loudspeakers",
                              "AurnHOADecoder", __LINE__, true, false);
}

void HOADecoder::HOADecoderInfos::Print(std::ostream& stream) const
{
    stream << "order : " << order << "\n";
    // The "subtype" line carries the dimension text, "HOA2D" or "HOA3D".
    stream << "subtype : " << dimension.C_Str() << "\n";
    stream << "decoding method : " << HOADecodingMatrix::GetDecoderMethodName(decodingMethod).C_Str() << "\n";
    stream << "decoding type : " << HOADecodingMatrix::GetHOADecoderTypeName(decoderType).C_Str() << "\n";
    stream << "decoding norm : " << SphericalHarmonic::GetNormalizationName(normalization).C_Str() << "\n";
    stream << "mode matching conditionning : " << conditioning << " dB (" << significantSingularValues
           << " significant singular values out of " << totalSingularValues << ")\n";
}

// The subclass constructor must set decodingMatrix and the weights before any setter runs; buffers
// are sized to DefaultBlockSize so Process works before SetMaxBlockSize is called.
HOADecoder::HOADecoder(unsigned numInputs, unsigned numOutputs)
    : Decoder(numInputs, numOutputs),
      gainMatrix(std::make_unique<velomdsp::StaticSignalMatrix>(numInputs, numOutputs)),
      splitter(std::make_unique<MultiAmbisonicShelving>(numInputs)), lowBand(numInputs), highBand(numInputs),
      inPiece(numInputs), outPiece(numOutputs)
{
    sizeBuffers(DefaultBlockSize);
}

HOADecoder::~HOADecoder() = default;

void HOADecoder::sizeBuffers(unsigned long frames)
{
    // At least one frame, so bufferFrames is never 0: Process would otherwise take pieces of 0
    // frames and never advance. With 512 frames and 4 inputs each store holds 2048 floats and
    // channel k starts at k * 512.
    const unsigned long length = std::max(frames, 1ul) * numInputs;
    lowStorage.assign(length, 0.0f);
    highStorage.assign(length, 0.0f);
    bufferFrames = std::max(frames, 1ul);
    for (unsigned k = 0; k < numInputs; ++k)
    {
        // The pointers are set again after every assign, which may move the storage.
        lowBand[k] = lowStorage.data() + k * bufferFrames;
        highBand[k] = highStorage.data() + k * bufferFrames;
    }
}

// Writes the weighted inputs into lowBand, then mixes lowBand to the outputs; n must not exceed
// bufferFrames.
void HOADecoder::processPiece(float** out, const float** in, unsigned long n, HOADecodingMatrix::HOADecoderType type)
{
    const unsigned K = numInputs;
    if (type == HOADecodingMatrix::InPhase || type == HOADecodingMatrix::MaxRe)
    {
        // Single-band types scale each component by its weight times the type's level
        // compensation: weight 0.5 at level 2 gives a gain of 1.
        const float* w = (type == HOADecodingMatrix::InPhase ? inPhaseWeights : maxReWeights).data();
        const float level = weightingLevel[type].load(std::memory_order_relaxed);
        for (unsigned k = 0; k < K; ++k)
        {
            const float* x = in[k];
            float* y = lowBand[k];
            const float g = w[k] * level;
            for (unsigned long i = 0; i < n; ++i)
                y[i] = x[i] * g;
        }
    }
    else
    {
        // Fills both bands for every input; only the dual-band types use the splitter, so its
        // state advances only while one of them is selected.
        splitter->Process(in, lowBand.data(), highBand.data(), n);
        const float* wl = nullptr;
        const float* wh = nullptr;
        const float maxReLevel = weightingLevel[HOADecodingMatrix::MaxRe].load(std::memory_order_relaxed);
        const float inPhaseLevel = weightingLevel[HOADecodingMatrix::InPhase].load(std::memory_order_relaxed);
        float levelLow = 1.0f;
        float levelHigh = 1.0f;
        switch (type)
        {
        // The low band keeps gain 1 (wl stays null); only the high band takes max-rE weights.
        case HOADecodingMatrix::BasicMaxRe:
            wh = maxReWeights.data();
            levelHigh = maxReLevel;
            break;
        case HOADecodingMatrix::MaxReInPhase:
            wl = maxReWeights.data();
            wh = inPhaseWeights.data();
            levelLow = maxReLevel;
            levelHigh = inPhaseLevel;
            break;
        // Any other type reaching here is treated as in-phase below the crossover and max-rE
        // above.
        default: // InPhaseMaxRe
            wl = inPhaseWeights.data();
            wh = maxReWeights.data();
            levelLow = inPhaseLevel;
            levelHigh = maxReLevel;
            break;
        }
        for (unsigned k = 0; k < K; ++k)
        {
            float* l = lowBand[k];
            const float* h = highBand[k];
            const float gl = wl ? wl[k] * levelLow : 1.0f;
            const float gh = wh ? wh[k] * levelHigh : 1.0f;
            // The bands are summed in place into lowBand, which then serves as the mix input.
            for (unsigned long i = 0; i < n; ++i)
                l[i] = l[i] * gl + h[i] * gh;
        }
    }
    gainMatrix->Perform(out, const_cast<const float**>(lowBand.data()), n, 0, 0, 0);
}

void HOADecoder::Process(float** out, const float** in, unsigned long n)
{
    // Read once per block, so every piece of the block uses the same type.
    const HOADecodingMatrix::HOADecoderType type = decoderType.load(std::memory_order_relaxed);
    if (type < HOADecodingMatrix::Basic || type > HOADecodingMatrix::InPhaseMaxRe)
    {
        gainMatrix->Process(out, in, n);
        return;
    }
    if (type == HOADecodingMatrix::Basic)
    {
        // Basic needs no scratch, so the whole block is mixed at once without pieces.
        gainMatrix->Perform(out, in, n, 0, 0, 0);
        return;
    }
    for (unsigned long done = 0; done < n;)
    {
        // With bufferFrames 256 and n 600 the pieces are 256, 256 and 88 frames.
        const unsigned long m = std::min(bufferFrames, n - done);
        for (unsigned k = 0; k < numInputs; ++k)
            inPiece[k] = in[k] + done;
        for (unsigned l = 0; l < numOutputs; ++l)
            outPiece[l] = out[l] + done;
        processPiece(outPiece.data(), inPiece.data(), m, type);
        done += m;
    }
}

void HOADecoder::SetSamplerate(float rate)
{
    // The rate is forwarded so the gain matrix and the splitter follow the decoder.
    Decoder::SetSamplerate(rate);
    gainMatrix->SetSamplerate(rate);
    splitter->SetSamplerate(rate);
}

void HOADecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    gainMatrix->SetMaxBlockSize(blockSize);
    // The scratch is reallocated here, which changes the pointers Process works with.
    sizeBuffers(blockSize);
    splitter->SetMaxBlockSize(blockSize);
}

void HOADecoder::Clear()
{
    // The scratch needs no clearing: every piece overwrites it before reading it.
    gainMatrix->Clear();
    splitter->Clear();
}

void HOADecoder::SetInletsAndOutletsStatus(const short* counts)
{
    // Forwarded so the inner gain matrix sees the same connection counts as the decoder; the
    // auto-mute setters below do the same.
    Decoder::SetInletsAndOutletsStatus(counts);
    gainMatrix->SetInletsAndOutletsStatus(counts);
}

void HOADecoder::EnableAutoMute(bool on)
{
    Decoder::EnableAutoMute(on);
    gainMatrix->EnableAutoMute(on);
}

void HOADecoder::SetAutoMuteThreshold(float seconds)
{
    Decoder::SetAutoMuteThreshold(seconds);
    gainMatrix->SetAutoMuteThreshold(seconds);
}

void HOADecoder::updateGains()
{
    const velomdsp::Matrix<double>& d = decodingMatrix->decodingMatrix;
    // A matrix whose size does not match inputs by outputs zeroes every gain, so the outputs stay
    // silent until a fitting matrix exists.
    if (d.numRows != numInputs || d.numColumns != numOutputs)
    {
        gainMatrix->SetGains(0.0f);
        return;
    }
    velomdsp::Matrix<float> single(d.numRows, d.numColumns);
    // Element by element in one order; the equal sizes checked above make the layouts match.
    for (unsigned long i = 0; i < d.numElements; ++i)
        single.data[i] = static_cast<float>(d.data[i]);
    gainMatrix->SetGains(single);
    // Each weighting level is its weighted compensation divided by the unweighted one, so in-phase
    // and max-rE decoding keep the level of basic decoding.
    const double basic = decodingMatrix->LevelCompensation(nullptr);
    weightingLevel[HOADecodingMatrix::InPhase].store(
        static_cast<float>(decodingMatrix->LevelCompensation(&inPhaseWeights) / basic), std::memory_order_relaxed);
    weightingLevel[HOADecodingMatrix::MaxRe].store(
        static_cast<float>(decodingMatrix->LevelCompensation(&maxReWeights) / basic), std::memory_order_relaxed);
}

float HOADecoder::GetWeightingLevel(HOADecodingMatrix::HOADecoderType type) const
{
    // Other types report 1, the level they use for unweighted bands.
    if (type == HOADecodingMatrix::InPhase || type == HOADecodingMatrix::MaxRe)
        return weightingLevel[type].load(std::memory_order_relaxed);
    return 1.0f;
}

void HOADecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // At least numOutputs positions are needed; extra positions are dropped, so 10 positions for 8
    // outputs use the first 8.
    if (layout.size() < numOutputs)
        ThrowShortLayout("HOADecoder::SetLoudspeakerPositions", layout.size(), numOutputs);
    velomdsp::CartesianArray first(numOutputs);
    for (unsigned l = 0; l < numOutputs; ++l)
        first[l] = layout[l];
    decodingMatrix->SetLoudspeakerPositions(first);
    updateGains();
}

void HOADecoder::SetDecoderMethod(const HOADecodingMatrix::DecoderMethod& method)
{
    // The matrix is recomputed only on a change of method, but the gains are refreshed in either
    // case.
    if (method != decodingMatrix->method)
    {
        decodingMatrix->method = method;
        decodingMatrix->computeDecodingMatrix();
    }
    updateGains();
}

void HOADecoder::SetDecodingNormalization(const SphericalHarmonic::Normalization& normalization)
{
    decodingMatrix->SetNormalization(normalization);
    updateGains();
}

void HOADecoder::SetDecoderType(const HOADecodingMatrix::HOADecoderType& type)
{
    // Only stored; the matrix is untouched, and the new type applies from the next block Process
    // starts.
    decoderType.store(type, std::memory_order_relaxed);
}

void HOADecoder::SetDecoderCrossover(float hz)
{
    // The crossover affects only the dual-band types, the only ones that run the splitter.
    splitter->SetCrossover(hz);
}

bool HOADecoder::SaveDecoderMatrixAsMatFile(const velomdsp::File& file) const
{
    return decodingMatrix->SaveDecoderMatrixAsMatFile(file);
}

void HOADecoder::GetDecoderInfos(HOADecoderInfos& infos) const
{
    infos.order = order;
    infos.decodingMethod = decodingMatrix->method;
    infos.decoderType = decoderType.load(std::memory_order_relaxed);
    infos.dimension = GetDecoderDimension();
    infos.normalization = decodingMatrix->normalization;
    infos.conditioning = decodingMatrix->conditioning;
    infos.totalSingularValues = decodingMatrix->totalSingularValues;
    infos.significantSingularValues = decodingMatrix->significantSingularValues;
    infos.speakerRegularityFactor = static_cast<float>(decodingMatrix->regularityFactor);
}

void HOADecoder::PrintInfos(velomdsp::StringArray& lines) const
{
    HOADecoderInfos infos;
    GetDecoderInfos(infos);
    std::ostringstream text;
    infos.Print(text);
    lines.Clear();
    // The printed text is split at newlines into one line per field.
    velomdsp::StringArray::SplitString(lines, text.str().c_str(), "\n");
}

// 2-D ---------------------------------------------------------------------------------------------

HOA2DDecoder::HOA2DDecoder(unsigned numInputs, unsigned numOutputs) : HOADecoder(numInputs, numOutputs)
{
    // The order comes from the input count; max clamps a negative result for an invalid count to
    // order 0.
    order = static_cast<unsigned>(std::max(0, SphericalHarmonic::NumberOfComponentsToOrder(numInputs, 2)));
    decodingMatrix = std::make_unique<HOADecodingMatrix2D>(order);
    // The weights depend on the order, so they are computed after it.
    computeInPhaseMaxReGains();
}

HOA2DDecoder::~HOA2DDecoder() = default;

Decoder* HOA2DDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    // Unsupported counts give a pass-through decoder with the asked counts.
    if (!SupportsConfiguration(HOA2D, numInputs, numOutputs))
        return new NullDecoder(numInputs, numOutputs);
    return new HOA2DDecoder(numInputs, numOutputs);
}

velomdsp::String HOA2DDecoder::GetInputDescription(int index) const
{
    if (index < 0 || static_cast<unsigned>(index) >= numInputs)
        return "";
    return SphericalHarmonic::GetHarmonicName(static_cast<unsigned>(index), 2, SphericalHarmonic::DefaultSorting);
}

void HOA2DDecoder::InitializeLoudspeakerPositions()
{
    velomdsp::CartesianArray layout;
    // The default horizontal positions for this many loudspeakers, applied through the checked
    // layout setter.
    Speakers::GetDefaultPositions(layout, numOutputs);
    SetLoudspeakerPositions(layout);
}

velomdsp::String HOA2DDecoder::GetDecoderDimension() const
{
    return "HOA2D";
}

void HOA2DDecoder::computeInPhaseMaxReGains()
{
    Ambisonic<float>::AmbisonicInPhaseOptimizedGains2D(order, inPhaseWeights);
    Ambisonic<float>::AmbisonicMaxReOptimizedGains2D(order, maxReWeights);
}

// 3-D ---------------------------------------------------------------------------------------------

HOA3DDecoder::HOA3DDecoder(unsigned numInputs, unsigned numOutputs) : HOADecoder(numInputs, numOutputs)
{
    order = static_cast<unsigned>(std::max(0, SphericalHarmonic::NumberOfComponentsToOrder(numInputs, 3)));
    decodingMatrix = std::make_unique<HOADecodingMatrix3D>(order);
    computeInPhaseMaxReGains();
}

HOA3DDecoder::~HOA3DDecoder() = default;

Decoder* HOA3DDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (!SupportsConfiguration(HOA3D, numInputs, numOutputs))
        return new NullDecoder(numInputs, numOutputs);
    return new HOA3DDecoder(numInputs, numOutputs);
}

velomdsp::String HOA3DDecoder::GetInputDescription(int index) const
{
    if (index < 0 || static_cast<unsigned>(index) >= numInputs)
        return "";
    return SphericalHarmonic::GetHarmonicName(static_cast<unsigned>(index), 3, SphericalHarmonic::DefaultSorting);
}

void HOA3DDecoder::InitializeLoudspeakerPositions()
{
    velomdsp::CartesianArray layout;
    // Points on a spiral over the sphere, one per output.
    velomdsp::SpiralPoints::GetSpiralPoints(layout, numOutputs);
    SetLoudspeakerPositions(layout);
}

velomdsp::String HOA3DDecoder::GetDecoderDimension() const
{
    return "HOA3D";
}

void HOA3DDecoder::computeInPhaseMaxReGains()
{
    Ambisonic<float>::AmbisonicInPhaseOptimizedGains(order, inPhaseWeights);
    Ambisonic<float>::AmbisonicMaxReOptimizedGains(order, maxReWeights);
}

// The creators the factory in Decoder::Create calls.
Decoder* DecoderClasses::CreateHOA2DDecoder(unsigned numInputs, unsigned numOutputs)
{
    return HOA2DDecoder::Create(numInputs, numOutputs);
}

Decoder* DecoderClasses::CreateHOA3DDecoder(unsigned numInputs, unsigned numOutputs)
{
    return HOA3DDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
