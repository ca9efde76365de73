/*
 * Renders loudspeaker feeds for headphones by giving each feed its own direct binaural panner at
 * that loudspeaker's position and summing their ear signals. Rate, block size and clearing pass
 * from the decoder to every panner. Process works through the block in chunks no longer than the
 * scratch buffers; the first feed overwrites the outputs and the others add to them. A set load
 * prepares every panner's storage outside the guard, commits all of them under it, and then
 * repositions the sources. A block that cannot enter the guard outputs silence.
 */
#include "decoder/AurnTransauralToBinaural.h"

#include <algorithm>

#include "hrtf/AurnHrtf.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "simd/VelomDspSimdArray.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
const char* const UnitName = "AurnTransauralToBinaural";
} // namespace

TransauralToBinaural::TransauralToBinaural(unsigned numInputs, unsigned) : Decoder(numInputs, 2), positions(numInputs)
{
    panners.reserve(numInputs);
    for (unsigned i = 0; i < numInputs; ++i)
    {
        auto panner = std::make_unique<BinauralPanningDirect>(1, 2);
        // Each panner starts with the decoder's current rate and block size; later changes reach
        // it through SetSamplerate and SetMaxBlockSize.
        panner->Configure(samplerate, maxBlockSize, true);
        panners.push_back(std::move(panner));
    }
    // The scratch holds at least one sample, so each pass of the chunk loop in Process advances.
    velomdsp::ResizeVector(scratchLeft, std::max(1u, maxBlockSize));
    velomdsp::ResizeVector(scratchRight, std::max(1u, maxBlockSize));
}

TransauralToBinaural::~TransauralToBinaural() = default;

Decoder* TransauralToBinaural::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs >= 2 && numOutputs == 2)
        return new TransauralToBinaural(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

Decoder* DecoderClasses::CreateTransauralToBinaural(unsigned numInputs, unsigned numOutputs)
{
    return TransauralToBinaural::Create(numInputs, numOutputs);
}

void TransauralToBinaural::Process(float** out, const float** in, unsigned long n)
{
    velomdsp::ScopedRealtimeTry guard(swapGuard);
    if (!guard.Entered())
    {
        Mute(out, n);
        return;
    }
    const float g = velomdsp::Constants::one_over_sqrt2;
    const unsigned long chunk = scratchLeft.size();
    float* ears[2] = {scratchLeft.data(), scratchRight.data()};
    for (unsigned long done = 0; done < n;)
    {
        // For example, n = 1000 with a 256-sample scratch runs chunks of 256, 256, 256 and 232.
        const unsigned long m = std::min(chunk, n - done);
        for (unsigned i = 0; i < numInputs; ++i)
        {
            const float* feed = in[i] + done;
            panners[i]->Process(ears, &feed, m);
            // The first feed overwrites the outputs, so they need no clearing before the block.
            if (i == 0)
            {
                velomdsp::SimdArray::Mul(out[0] + done, ears[0], g, m);
                velomdsp::SimdArray::Mul(out[1] + done, ears[1], g, m);
            }
            else
            {
                velomdsp::SimdArray::MulAdd(out[0] + done, ears[0], g, m);
                velomdsp::SimdArray::MulAdd(out[1] + done, ears[1], g, m);
            }
        }
        done += m;
    }
}

void TransauralToBinaural::SetSamplerate(float rate)
{
    Decoder::SetSamplerate(rate);
    for (auto& panner : panners)
        panner->SetSamplerate(rate);
}

void TransauralToBinaural::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    for (auto& panner : panners)
        panner->SetMaxBlockSize(blockSize);
    velomdsp::ResizeVector(scratchLeft, std::max(1u, blockSize));
    velomdsp::ResizeVector(scratchRight, std::max(1u, blockSize));
}

void TransauralToBinaural::Clear()
{
    Decoder::Clear();
    for (auto& panner : panners)
        panner->Clear();
}

void TransauralToBinaural::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    if (layout.size() < numInputs)
        throw velomdsp::Exception(velomdsp::String("SetLoudspeakerPositions : ") + layout.size() +
                                      " loudspeaker positions for " + numInputs + " loudspeaker feeds",
                                  UnitName, __LINE__, true, false);
    // Passing the decoder's own positions skips the copy and only places the panners again.
    if (&layout != &positions)
        for (unsigned i = 0; i < numInputs; ++i)
            positions[i] = layout[i];
    for (unsigned i = 0; i < numInputs; ++i)
        panners[i]->SetSourcePosition(0, positions[i], false, false);
}

void TransauralToBinaural::PrintInfos(velomdsp::StringArray& lines) const
{
    lines.Clear();
    // InstallFilterSet gives every panner the same set, so panner 0's header stands for all of
    // them.
    const HrtfHeaderInfos* header = panners.empty() ? nullptr : panners[0]->GetHrtfHeaderInfos();
    if (header == nullptr)
    {
        lines.PushBack("no hrtf info available");
        return;
    }
    header->Print(lines);
}

std::unique_ptr<HrtfData> TransauralToBinaural::ReadFilterSet(const velomdsp::File& file) const
{
    return std::make_unique<Hrtf>(file);
}

bool TransauralToBinaural::InstallFilterSet(std::unique_ptr<HrtfData>& set)
{
    if (set == nullptr || !BinauralPanning::IsAcceptedHrtfSet(*set))
        return false;
    // From here on, the caller's pointer is empty, so a refusal by a panner below still consumes
    // the set.
    const std::shared_ptr<const HrtfData> shared(std::move(set));
    // Every panner builds its new storage while blocks go on; a refusal installs the set nowhere.
    std::vector<std::unique_ptr<BinauralPanning::PreparedHrtf>> prepared;
    // Nothing is committed until every panner has prepared, so a failed prepare leaves all panners
    // on their old set.
    prepared.reserve(panners.size());
    for (auto& panner : panners)
    {
        prepared.push_back(panner->PrepareHrtf(shared));
        if (prepared.back() == nullptr)
            return false;
    }
    {
        // The swaps alone: no allocation and no release while the guard is held.
        velomdsp::ScopedRealtimeGuard guard(swapGuard);
        for (unsigned i = 0; i < panners.size(); ++i)
            panners[i]->CommitHrtf(*prepared[i]);
    }
    for (auto& panner : panners)
        panner->RepositionSources();
    // The storage the panners gave up leaves with the prepared records, here.
    return true;
}

} // namespace Aurn
