/*
 * Runs one room's late reverberation on the room bus and spreads its internal channels over the
 * pan channels with a diffuse panner, adding the result into the engine's mix. The constructor
 * builds both at the default rate and block size. Configure, SetSamplerate and SetMaxBlockSize
 * keep the output buffer, panner and reverberation at the same settings. SetPanner swaps in a new
 * panner and reconfigures it to match.
 */
#include "engine/AurnReverbVoice.h"

#include <algorithm>

#include "room/AurnReverb.h"
#include "text/VelomDspException.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

ReverbVoice::ReverbVoice(unsigned int numPan, unsigned int numInternals, const Pan::Type& type)
    : output(numInternals, velomdsp::SignalProcessing::DefaultBlockSize, true), panType(type), numPan(numPan),
      numInternals(numInternals), blockSize(velomdsp::SignalProcessing::DefaultBlockSize),
      samplerate(DefaultParameters::DefaultSampleRate)
{
    reverb = Reverb::Create(numInternals, DefaultParameters::DefaultSampleRate);
    // A null reverberation ends construction with an exception.
    if (reverb == nullptr)
        throw velomdsp::Exception("unsupported configuration", __FILE__, __LINE__, true, false);
    try
    {
        reverb->UseAirAbsorption(true);
        reverb->CompensateInputPower(false);
        panner = Pan::Create(numInternals, numPan, type, Pan::Diffuse);
        Configure(DefaultParameters::DefaultSampleRate, velomdsp::SignalProcessing::DefaultBlockSize);
    }
    catch (...)
    {
        // The panner is a raw pointer and is deleted here if a later step throws. The
        // reverberation frees itself.
        delete panner;
        throw;
    }
}

ReverbVoice::~ReverbVoice() { delete panner; }

void ReverbVoice::Configure(float sr, unsigned int bs)
{
    SetSamplerate(sr);
    SetMaxBlockSize(bs);
    Clear();
}

void ReverbVoice::SetSamplerate(float sr)
{
    samplerate = sr;
    panner->SetSamplerate(sr);
    reverb->SetSamplerate(sr);
}

void ReverbVoice::SetMaxBlockSize(unsigned int bs)
{
    output.Resize(numInternals, bs);
    blockSize = bs;
    panner->SetMaxBlockSize(bs);
    reverb->SetMaxBlockSize(bs);
}

void ReverbVoice::Clear()
{
    reverb->Clear();
    panner->Clear();
    output.Zero();
}

void ReverbVoice::Enable(bool on)
{
    // Clearing happens only on a change of state, so repeating the same state keeps the tail.
    if (on != enabled.load())
        Clear();
    enabled.store(on);
}

void ReverbVoice::SetPanner(Pan* newPanner, const Pan::Type& type, unsigned int p)
{
    delete panner;
    panner = newPanner;
    panType = type;
    numPan = p;
    // The new panner takes the voice's current rate and block size and starts from silence.
    Configure(samplerate, blockSize);
}

void ReverbVoice::process(float** mix, const float** roomBus, unsigned long n) noexcept
{
    // n is capped so neither stage runs past the output buffer; for example, 1024 frames with a
    // 512-frame block process 512.
    n = std::min<unsigned long>(n, blockSize);
    reverb->Process(output.GetChannels(), roomBus, n);
    panner->ProcessAdding(mix, output.GetConstChannels(), n);
}

} // namespace Aurn
