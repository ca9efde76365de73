/*
 * Near-field-compensated higher-order ambisonic encoding, in 2-D or 3-D. Each input has its own
 * NFCHOAPanningOneSource. It splits the input into one signal per order with the NFC filter bank,
 * blends in a high-passed copy while the source lies inside the loudspeaker radius, then spreads
 * the result through a ramped gain matrix whose row j feeds only the channels of order j. The
 * gains in that matrix come from an ordinary HOA encoder. NFCHOAPanning owns one such object per
 * input, forwards each setting to all of them and sums their outputs.
 */
#include "pan/AurnNFCHOAPanning.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "pan/AurnPanFactory.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

using velomdsp::SphericalHarmonic;

namespace
{
bool isFinite(const velomdsp::CartesianVector& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// The channels fed by order j: ACN n^2 .. n^2 + 2n in 3-D; 0, then 2j - 1 and 2j in 2-D.
void channelsOfOrder(unsigned j, unsigned dimension, unsigned& first, unsigned& count)
{
    if (dimension == 3)
    {
        first = j * j;
        count = 2 * j + 1;
    }
    else
    {
        first = j == 0 ? 0 : 2 * j - 1;
        count = j == 0 ? 1 : 2;
    }
}
} // namespace

// One source -----------------------------------------------------------------------------------

NFCHOAPanningOneSource::NFCHOAPanningOneSource(unsigned order_, unsigned dimension_)
    : velomdsp::SignalProcessing(1, 1), order(order_), dimension(dimension_),
      numChannels(SphericalHarmonic::OrderToNumberOfComponents(order_, dimension_)), orderSignals(order_ + 1),
      weighted(order_ + 1), highPassed(order_ + 1), outPiece(SphericalHarmonic::OrderToNumberOfComponents(order_, dimension_))
{
    // Order 0 gets no filters. Its single order signal is then the input itself, and without
    // high-passes the blend never runs.
    if (order > 0)
    {
        filters = std::make_unique<NFCHOAFilterBank>(order);
        highPasses = std::make_unique<NFCHOAHighPassFilterBank>(order, dimension);
    }
    SetNumInputsAndOutputs(1, numChannels);
    if (dimension == 2)
        encoder = std::make_unique<HOA2DPanning>(1, numChannels);
    else
        encoder = std::make_unique<HOA3DPanning>(1, numChannels);
    // Row j carries order j's signal. Every gain starts at 0 immediately, so a source stays silent
    // until SetSourcePosition writes its row.
    gainMatrix = std::make_unique<velomdsp::SignalMatrix>(order + 1, numChannels);
    gainMatrix->SetGains(0.0f, true);
    highPassShare = std::make_unique<velomdsp::MultiRampSignal>(order + 1);
    directShare = std::make_unique<velomdsp::MultiRampSignal>(order + 1);
    // The shares start settled at all direct and no high-pass.
    highPassShare->SetValue(0.0f, true);
    directShare->SetValue(1.0f, true);
    channelGains.assign(numChannels, 0.0f);
    sizeBuffers(DefaultBlockSize);
}

NFCHOAPanningOneSource::~NFCHOAPanningOneSource() = default;

void NFCHOAPanningOneSource::sizeBuffers(unsigned long blockSize)
{
    // At least one frame, so process always advances. The three sets of order signals share one
    // block: with order 3 and 512 frames, storage holds 6144 floats, weighted[0] starts at 2048
    // and highPassed[0] at 4096. Reassigning storage invalidates the pointers, so they are taken
    // again every time.
    frames = std::max(blockSize, 1ul);
    const unsigned channels = order + 1;
    storage.assign(3ul * channels * frames, 0.0f);
    inputCopy.assign(frames, 0.0f);
    for (unsigned j = 0; j < channels; ++j)
    {
        orderSignals[j] = storage.data() + j * frames;
        weighted[j] = storage.data() + (channels + j) * frames;
        highPassed[j] = storage.data() + (2 * channels + j) * frames;
    }
}

void NFCHOAPanningOneSource::updateShares(bool immediate)
{
    float m = 0.0f;
    if (filters)
    {
        // The share m is 1 - source term / radius term from the first-order model, and 0 when the
        // source term is larger. Without filters the plain distances are used the same way: a
        // source at 0.5 m with a 1 m radius gives m = 0.5, half high-passed and half direct; a
        // source at 2 m gives 0.
        const auto& model = filters->GetModeling(1);
        const float xs = static_cast<float>(model.GetSourceTerm());
        const float xR = static_cast<float>(model.GetRadiusTerm());
        m = xs > xR ? 0.0f : 1.0f - xs / xR;
    }
    else
    {
        m = sourceDistance > speakerRadius ? 0.0f : 1.0f - sourceDistance / speakerRadius;
    }
    share = m;
    highPassShare->SetValue(m, immediate);
    directShare->SetValue(1.0f - m, immediate);
}

void NFCHOAPanningOneSource::SetSpeakerRadius(float metres)
{
    // The MinRadius floor keeps the ratio in updateShares from dividing by 0. Filters and shares
    // then move to the new radius with a ramp, not at once.
    speakerRadius = std::max(metres, DefaultParameters::MinRadius);
    if (filters)
    {
        filters->SetSpeakerRadius(speakerRadius);
        filters->updateFilters(false);
    }
    updateShares(false);
}

void NFCHOAPanningOneSource::SetSourcePosition(const velomdsp::CartesianVector& position, bool immediate)
{
    const float d = std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    // The same floor keeps the distance handed to the filters above 0 for a source at the origin.
    const float distance = std::max(d, DefaultParameters::MinRadius);
    sourceDistance = distance;
    if (filters)
    {
        filters->SetSourceDistance(distance);
        filters->updateFilters(immediate);
        highPasses->SetSourceDistance(distance, immediate);
    }
    // The encoder writes one source's gains (row 0) into channelGains. Each order's channels copy
    // them into that order's row, so all other matrix entries stay 0.
    std::fill(channelGains.begin(), channelGains.end(), 0.0f);
    encoder->convert(position, channelGains.data(), 0);
    for (unsigned j = 0; j <= order; ++j)
    {
        unsigned first = 0, count = 0;
        channelsOfOrder(j, dimension, first, count);
        for (unsigned c = first; c < first + count && c < numChannels; ++c)
            gainMatrix->SetGain(j, c, channelGains[c], immediate);
    }
    updateShares(immediate);
    positioned = true;
}

void NFCHOAPanningOneSource::SetInterpolationTime(float ms)
{
    gainMatrix->SetRampTime(ms);
    highPassShare->SetTimeConstant(ms);
    directShare->SetTimeConstant(ms);
}

void NFCHOAPanningOneSource::process(float** out, const float* in, unsigned long n, bool adding)
{
    const unsigned channels = order + 1;
    for (unsigned long done = 0; done < n;)
    {
        // The block runs in pieces no longer than the buffers: n = 1000 with 512 frames runs 512,
        // then 488.
        const unsigned long m = std::min(frames, n - done);
        const float* x = in + done;
        for (unsigned long i = 0; i < m; ++i)
            inputCopy[i] = x[i] * 0.25f;
        const float* copy = inputCopy.data();
        if (filters)
            filters->Process(orderSignals.data(), &copy, m);
        else
            std::copy(copy, copy + m, orderSignals[0]);
        // With the high-pass share settled at 0 (a source at or outside the array radius) the
        // blend is the NFC signal alone: the high-passes rest, cleared for their next use.
        const velomdsp::Ramp& hpRamp = highPassShare->GetStage(0).GetRamp();
        const bool blend = useHighPass && highPasses && (hpRamp.IsRamping() || hpRamp.GetValue() != 0.0f);
        // highPassesResting makes the clear happen once each time the share settles at 0 rather
        // than on every block, and the next blend starts from cleared filters.
        if (!blend && useHighPass && highPasses && !highPassesResting)
        {
            highPasses->Clear();
            highPassesResting = true;
        }
        if (blend)
        {
            highPassesResting = false;
            // Order matters: the weighted copy must read orderSignals before directShare scales
            // them in place. Each order ends as (1 - m) x NFC + highpass(m x NFC).
            highPassShare->Process(weighted.data(), const_cast<const float**>(orderSignals.data()), m);
            directShare->Process(orderSignals.data(), const_cast<const float**>(orderSignals.data()), m);
            highPasses->Process(highPassed.data(), const_cast<const float**>(weighted.data()), m);
            for (unsigned j = 0; j < channels; ++j)
                for (unsigned long i = 0; i < m; ++i)
                    orderSignals[j][i] += highPassed[j][i];
        }
        for (unsigned j = 0; j < channels; ++j)
            for (unsigned long i = 0; i < m; ++i)
                orderSignals[j][i] *= 4.0f;
        // outPiece points each output channel at the current piece.
        for (unsigned c = 0; c < numChannels; ++c)
            outPiece[c] = out[c] + done;
        if (adding)
            gainMatrix->ProcessAdding(outPiece.data(), const_cast<const float**>(orderSignals.data()), m);
        else
            gainMatrix->Process(outPiece.data(), const_cast<const float**>(orderSignals.data()), m);
        done += m;
    }
}

void NFCHOAPanningOneSource::Process(float** out, const float** in, unsigned long n)
{
    // An inactive inlet leaves out untouched, not zeroed.
    if (IsInletActive(0))
        process(out, in[0], n, false);
}

void NFCHOAPanningOneSource::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    if (filters)
        filters->SetSamplerate(rate);
    encoder->SetSamplerate(rate);
    gainMatrix->SetSamplerate(rate);
    if (highPasses)
        highPasses->SetSamplerate(rate);
    highPassShare->SetSamplerate(rate);
    directShare->SetSamplerate(rate);
}

void NFCHOAPanningOneSource::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(blockSize);
    if (filters)
        filters->SetMaxBlockSize(blockSize);
    encoder->SetMaxBlockSize(blockSize);
    gainMatrix->SetMaxBlockSize(blockSize);
    if (highPasses)
        highPasses->SetMaxBlockSize(blockSize);
    highPassShare->SetMaxBlockSize(blockSize);
    directShare->SetMaxBlockSize(blockSize);
    // Reallocates the buffers and repoints the order signals.
    sizeBuffers(blockSize);
}

void NFCHOAPanningOneSource::Clear()
{
    if (filters)
        filters->Clear();
    encoder->Clear();
    gainMatrix->Clear();
    if (highPasses)
        highPasses->Clear();
    highPassShare->Clear();
    directShare->Clear();
}

// Panner ---------------------------------------------------------------------------------------------

NFCHOAPanning::NFCHOAPanning(unsigned numInputs, unsigned numOutputs, unsigned order_, unsigned dimension_)
    : Pan(numInputs, numOutputs), order(order_), dimension(dimension_)
{
    // One processor per input, each with a 1 m loudspeaker radius until
    // SetSpeakersRadiusForNFCFilters is called.
    sources.reserve(numInputs);
    for (unsigned i = 0; i < numInputs; ++i)
    {
        sources.push_back(std::make_unique<NFCHOAPanningOneSource>(order, dimension));
        sources.back()->SetSpeakerRadius(1.0f);
    }
}

NFCHOAPanning::~NFCHOAPanning() = default;

void NFCHOAPanning::run(float** out, const float** in, unsigned long n, bool zeroFirst)
{
    // Process zeroes the outputs first and ProcessAdding does not. Each active, unmuted source
    // then adds its channels, so the output is the sum of those sources.
    if (zeroFirst)
        for (unsigned c = 0; c < numOutputs; ++c)
            std::fill(out[c], out[c] + n, 0.0f);
    for (unsigned i = 0; i < numInputs; ++i)
        if (IsInletActive(i) && !sourceMuteFlags[i])
            sources[i]->process(out, in[i], n, true);
}

void NFCHOAPanning::Process(float** out, const float** in, unsigned long n)
{
    run(out, in, n, true);
}

void NFCHOAPanning::ProcessAdding(float** out, const float** in, unsigned long n)
{
    run(out, in, n, false);
}

void NFCHOAPanning::SetSamplerate(float rate)
{
    Pan::SetSamplerate(rate);
    for (auto& s : sources)
        s->SetSamplerate(rate);
}

void NFCHOAPanning::SetMaxBlockSize(unsigned int blockSize)
{
    Pan::SetMaxBlockSize(blockSize);
    for (auto& s : sources)
        s->SetMaxBlockSize(blockSize);
}

void NFCHOAPanning::Clear()
{
    for (auto& s : sources)
        s->Clear();
}

void NFCHOAPanning::SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                                      bool)
{
    checkSourceIndex(index, "SetSourcePosition");
    // A non-finite position is dropped and the previous one stays; the index check runs before it.
    if (!isFinite(position))
        return;
    sourcePositions[index] = position;
    sources[index]->SetSourcePosition(position, applyAtOnce);
}

void NFCHOAPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

void NFCHOAPanning::SetInterpolationTime(float ms)
{
    if (!std::isfinite(ms))
        return;
    // A non-finite time is ignored, and any other time is clamped to [0, MaxInterpolationTime].
    const float t = std::clamp(ms, 0.0f, AmplitudePanning::MaxInterpolationTime);
    for (auto& s : sources)
        s->SetInterpolationTime(t);
}

void NFCHOAPanning::SetEncodingNormalization(const SphericalHarmonic::Normalization& normalization)
{
    for (unsigned i = 0; i < numInputs; ++i)
    {
        sources[i]->GetEncoder().SetEncodingNormalization(normalization);
        // A placed source's rows follow the new normalisation at once, without a ramp; a source
        // never placed stays silent.
        if (sources[i]->IsPositioned())
            sources[i]->SetSourcePosition(sourcePositions[i], true);
    }
}

void NFCHOAPanning::UseHighPassFiltersForNFC(bool on)
{
    for (auto& s : sources)
        s->SetUseHighPass(on);
}

void NFCHOAPanning::SetSpeakersRadiusForNFCFilters(float metres)
{
    // A non-finite radius is ignored, and each source's setter applies the MinRadius floor.
    if (!std::isfinite(metres))
        return;
    for (auto& s : sources)
        s->SetSpeakerRadius(metres);
}

void NFCHOAPanning::SetHoaComputationMode(const velomdsp::HoaEncodingVector::Mode& mode)
{
    for (auto& s : sources)
        s->GetEncoder().SetHoaComputationMode(mode);
}

void NFCHOAPanning::SetHoaComputationMode(const velomdsp::String& name)
{
    for (auto& s : sources)
        s->GetEncoder().SetHoaComputationMode(name);
}

void NFCHOAPanning::GetPannerInfos(HOAEncodingInfos& infos) const
{
    // Each setter here gives every source the same value, so source 0 describes them all. With no
    // inputs, infos is left as given.
    if (sources.empty())
        return;
    const NFCHOAPanningOneSource& s = *sources[0];
    const HOAPanning& e = s.GetEncoder();
    infos.order = e.GetOrder();
    infos.normalization = e.GetNormalization();
    infos.computationMode =
        e.GetEncoder() ? e.GetEncoder()->GetMode() : velomdsp::HoaEncodingVector::Mode(0);
    infos.nfcCompensation = true;
    infos.nfcHighPass = s.GetUseHighPass();
    infos.nfcSpeakersRadius = s.GetSpeakerRadius();
}

void NFCHOAPanning::PrintInfos(velomdsp::StringArray& lines)
{
    HOAEncodingInfos infos;
    GetPannerInfos(infos);
    std::ostringstream text;
    infos.Print(text);
    lines.Clear();
    // The printed text becomes one entry of lines per text line.
    velomdsp::StringArray::SplitString(lines, text.str().c_str(), "\n");
}

velomdsp::String NFCHOAPanning::harmonicName(int index) const
{
    // Indices outside the outputs are named "dumpout".
    if (index < 0 || static_cast<unsigned>(index) >= numOutputs)
        return "dumpout";
    return SphericalHarmonic::GetHarmonicName(static_cast<unsigned>(index), dimension, SphericalHarmonic::DefaultSorting);
}

// The order comes from the component count, and a negative result becomes order 0.
NFCHOAPanning2D::NFCHOAPanning2D(unsigned numInputs, unsigned numOutputs)
    : NFCHOAPanning(numInputs, numOutputs,
                    static_cast<unsigned>(std::max(0, SphericalHarmonic::NumberOfComponentsToOrder(numOutputs, 2))), 2)
{
}

NFCHOAPanning2D::~NFCHOAPanning2D() = default;

Pan* NFCHOAPanning2D::Create(unsigned numInputs, unsigned numOutputs)
{
    // An output count the configuration does not support gets a NullPanning instead.
    if (!Pan::SupportsConfiguration(NFCHOA2D, numOutputs))
        return new NullPanning(numInputs, numOutputs);
    return new NFCHOAPanning2D(numInputs, numOutputs);
}

velomdsp::String NFCHOAPanning2D::GetOutputDescription(int index) const
{
    return harmonicName(index);
}

bool NFCHOAPanning2D::Is2DPanner() const
{
    return true;
}

// The order is floor(sqrt(n)) - 1: 16 outputs give 3, 20 give floor(4.47) - 1 = 3, and 0 outputs
// give 0.
NFCHOAPanning3D::NFCHOAPanning3D(unsigned numInputs, unsigned numOutputs)
    : NFCHOAPanning(numInputs, numOutputs,
                    static_cast<unsigned>(std::max(0.0, std::floor(std::sqrt(static_cast<double>(numOutputs)) - 1.0))),
                    3)
{
}

NFCHOAPanning3D::~NFCHOAPanning3D() = default;

Pan* NFCHOAPanning3D::Create(unsigned numInputs, unsigned numOutputs)
{
    if (!Pan::SupportsConfiguration(NFCHOA3D, numOutputs))
        return new NullPanning(numInputs, numOutputs);
    return new NFCHOAPanning3D(numInputs, numOutputs);
}

velomdsp::String NFCHOAPanning3D::GetOutputDescription(int index) const
{
    return harmonicName(index);
}

bool NFCHOAPanning3D::Is2DPanner() const
{
    return false;
}

Pan* PanClasses::CreateNFCHOAPanning2D(unsigned numInputs, unsigned numOutputs)
{
    return NFCHOAPanning2D::Create(numInputs, numOutputs);
}

Pan* PanClasses::CreateNFCHOAPanning3D(unsigned numInputs, unsigned numOutputs)
{
    return NFCHOAPanning3D::Create(numInputs, numOutputs);
}

} // namespace Aurn
