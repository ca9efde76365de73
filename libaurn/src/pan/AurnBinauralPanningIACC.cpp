/*
 * Renders a diffuse binaural bed. Inputs are folded into two work channels, and their sum and
 * difference are filtered by fixed biquad cascades picked by sample rate. The filtered pair is
 * then added back as S + D to the left ear and S - D to the right. RowOfRate looks up the tables
 * by exact rate, and loadTables loads them at construction and on every SetSamplerate.
 * SetMaxBlockSize sizes the work buffers whose length bounds each ProcessAdding chunk, so it must
 * run before processing; the constructor makes that call.
 */
#include "pan/AurnBinauralPanningIACC.h"

#include <algorithm>

#include "pan/AurnPanFactory.h"
#include "simd/VelomDspSimdArray.h"

namespace Aurn
{

namespace BinauralPanningIACCHelper
{
// The exact rates covered, one per row of both tables below.
const float Rates[NumRates] = {22050.0f, 32000.0f,  44100.0f,  48000.0f,  88200.0f,
                               96000.0f, 176400.0f, 192000.0f, 352800.0f, 384000.0f};

// gain, then b1, b2, a1, a2 of cell 1 and of cell 2; three unused values.
const float ISCC_4_4_KEMAR_diffuse[NumRates][12] = {
    {0.502636731f, -1.84285951f, 0.896633029f, -1.82977533f, 0.884235024f, -1.89867675f, 0.904233575f,
     -1.92246234f, 0.92716682f, 0.0f, 0.0f, 0.0f},
    {0.501789391f, -1.90137339f, 0.927471876f, -1.89211476f, 0.918602884f, -1.93020654f, 0.932893991f,
     -1.94689012f, 0.949156702f, 0.0f, 0.0f, 0.0f},
    {0.501260996f, -1.933375f, 0.947238982f, -1.92660606f, 0.940694988f, -1.94952703f, 0.950951993f, -1.961725f,
     0.962924004f, 0.0f, 0.0f, 0.0f},
    {0.501155674f, -1.93934488f, 0.951083481f, -1.9330827f, 0.945015609f, -1.95357871f, 0.95478493f,
     -1.96482539f, 0.965839803f, 0.0f, 0.0f, 0.0f},
    {0.50056988f, -1.96960056f, 0.973109841f, -1.96615827f, 0.969731033f, -1.9748044f, 0.975164413f,
     -1.98098421f, 0.981286228f, 0.0f, 0.0f, 0.0f},
    {0.500514388f, -1.97231126f, 0.97527504f, -1.96914661f, 0.972164333f, -1.97686267f, 0.977166593f,
     -1.9825443f, 0.982799172f, 0.0f, 0.0f, 0.0f},
    {0.500226796f, -1.98558676f, 0.986469388f, -1.98385668f, 0.984755993f, -1.98742032f, 0.9875108f,
     -1.99052811f, 0.990603805f, 0.0f, 0.0f, 0.0f},
    {0.500198841f, -1.98681402f, 0.987559736f, -1.98522353f, 0.985983431f, -1.98844135f, 0.988517761f,
     -1.99129856f, 0.991362512f, 0.0f, 0.0f, 0.0f},
    {0.500054598f, -1.99299216f, 0.993213415f, -1.99212515f, 0.992350757f, -1.99371481f, 0.993737519f,
     -1.99527311f, 0.995292127f, 0.0f, 0.0f, 0.0f},
    {0.50004071f, -1.99357653f, 0.993763387f, -1.99277985f, 0.992970347f, -1.99422598f, 0.994245112f,
     -1.99565792f, 0.995673954f, 0.0f, 0.0f, 0.0f},
};

const float IDCC_4_4_KEMAR_diffuse[NumRates][12] = {
    {0.49347958f, -1.81434488f, 0.866724014f, -1.82785976f, 0.879374325f, -1.95928037f, 0.962925673f,
     -1.91943204f, 0.924049318f, 0.0f, 0.0f, 0.0f},
    {0.495510459f, -1.88046432f, 0.906013131f, -1.89004672f, 0.915118277f, -1.97252274f, 0.974268734f,
     -1.94472933f, 0.946954966f, 0.0f, 0.0f, 0.0f},
    {0.496764004f, -1.91775501f, 0.93135798f, -1.92476702f, 0.93809998f, -1.98039901f, 0.98131901f,
     -1.96014905f, 0.961326003f, 0.0f, 0.0f, 0.0f},
    {0.497029334f, -1.92483711f, 0.936371565f, -1.93132889f, 0.942629218f, -1.98200881f, 0.982786894f,
     -1.96335196f, 0.964348376f, 0.0f, 0.0f, 0.0f},
    {0.498414218f, -1.96144521f, 0.96490407f, -1.96501994f, 0.968403518f, -1.9903791f, 0.990609825f,
     -1.98017108f, 0.980467856f, 0.0f, 0.0f, 0.0f},
    {0.498550534f, -1.96479714f, 0.967719316f, -1.96808398f, 0.970942199f, -1.99117744f, 0.991372049f,
     -1.98179531f, 0.982045829f, 0.0f, 0.0f, 0.0f},
    {0.499249339f, -1.98143244f, 0.982304335f, -1.98323071f, 0.984082878f, -1.99523818f, 0.995295882f,
     -1.9901154f, 0.99018991f, 0.0f, 0.0f, 0.0f},
    {0.499316871f, -1.98299086f, 0.983727634f, -1.98464417f, 0.985364199f, -1.99562776f, 0.995676517f,
     -1.99091887f, 0.990981817f, 0.0f, 0.0f, 0.0f},
    {0.49966538f, -1.99089622f, 0.991115093f, -1.99179792f, 0.992011726f, -1.99763131f, 0.997645795f,
     -1.99506545f, 0.995084107f, 0.0f, 0.0f, 0.0f},
    {0.499699056f, -1.99164951f, 0.991834342f, -1.99247813f, 0.992658675f, -1.99782479f, 0.997836947f,
     -1.99546707f, 0.995482802f, 0.0f, 0.0f, 0.0f},
};

unsigned RowOfRate(float rate)
{
    for (unsigned i = 0; i < NumRates; ++i)
        if (Rates[i] == rate)
            return i;
    return 2; // 44100 Hz
}
} // namespace BinauralPanningIACCHelper

Pan* BinauralPanningIACC::Create(unsigned numSources, unsigned numSpeakers)
{
    // Fewer than two inputs also gets a NullPanning, since ProcessAdding reads in[0] and in[1]
    // unconditionally.
    if (numSpeakers != 2 || numSources < 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningIACC(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningIACC(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningIACC::Create(numInputs, numOutputs);
}

BinauralPanningIACC::BinauralPanningIACC(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), sumFilter(2), differenceFilter(2)
{
    // A qualified call, so this class's version runs during construction and sizes the four work
    // buffers the chunk loop depends on.
    BinauralPanningIACC::SetMaxBlockSize(maxBlockSize);
    sumFilter.SetSamplerate(samplerate);
    differenceFilter.SetSamplerate(samplerate);
    // Loads the 44100 Hz row; a later SetSamplerate loads the row of the actual rate.
    loadTables(44100.0f);
}

BinauralPanningIACC::~BinauralPanningIACC() = default;

void BinauralPanningIACC::loadTables(float rate)
{
    const unsigned row = BinauralPanningIACCHelper::RowOfRate(rate);
    // false requests a non-immediate change, so the cascades fade to the new coefficients instead
    // of jumping.
    sumFilter.SetCoefficients(BinauralPanningIACCHelper::ISCC_4_4_KEMAR_diffuse[row], false);
    differenceFilter.SetCoefficients(BinauralPanningIACCHelper::IDCC_4_4_KEMAR_diffuse[row], false);
}

void BinauralPanningIACC::setSourceRelativePosition(unsigned, const velomdsp::CartesianVector&, bool, bool) {}

void BinauralPanningIACC::ProcessAdding(float** out, const float** in, unsigned long n)
{
    // All four buffers share one size, max(1, block size), so the length of sum bounds each chunk.
    const unsigned long chunk = sum.size();
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(chunk, n - done);
        const float* l = in[0] + done;
        const float* r = in[1] + done;
        // With exactly two inputs they are read in place. With more, copies let extra sources be
        // added without touching the caller's buffers.
        if (numInputs > 2)
        {
            // Inputs 0 and 1 are copied without the active and mute check the others get.
            std::copy(l, l + m, left.data());
            std::copy(r, r + m, right.data());
            for (unsigned i = 2; i < numInputs; ++i)
                if (IsInletActive(i) && !sourceMuteFlags[i])
                    velomdsp::SimdArray::Add((i % 2 == 0 ? left : right).data(), in[i] + done, m);
            l = left.data();
            r = right.data();
        }
        // Sum and difference are formed before filtering; for equal channels the difference is
        // zero, so both ears receive the same filtered sum.
        velomdsp::SimdArray::Add(sum.data(), l, r, m);
        velomdsp::SimdArray::MulAdd(difference.data(), r, -1.0f, l, m);
        // Filtered in place per chunk; cascade state carries across chunks and calls, so chunks
        // must arrive in order.
        sumFilter.processBlock(sum.data(), sum.data(), m, false);
        differenceFilter.processBlock(difference.data(), difference.data(), m, false);
        float* o0 = out[0] + done;
        float* o1 = out[1] + done;
        // Added to the outputs rather than written, so what the caller already placed there is
        // kept.
        velomdsp::SimdArray::Add(o0, sum.data(), m);
        velomdsp::SimdArray::Add(o0, difference.data(), m);
        velomdsp::SimdArray::Add(o1, sum.data(), m);
        velomdsp::SimdArray::MulAdd(o1, difference.data(), -1.0f, m);
        done += m;
    }
}

void BinauralPanningIACC::Process(float** out, const float** in, unsigned long n)
{
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    // When any inlet or outlet is unconnected, the outputs stay silent rather than stale.
    if (!AreAllInletsAndOutletConnected())
        return;
    ProcessAdding(out, in, n);
}

void BinauralPanningIACC::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    sumFilter.SetSamplerate(rate);
    differenceFilter.SetSamplerate(rate);
    // An unlisted rate loads the 44100 Hz row.
    loadTables(rate);
}

void BinauralPanningIACC::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    const unsigned long size = std::max(1u, blockSize);
    for (velomdsp::Vector<float>* v : {&sum, &difference, &left, &right})
        velomdsp::ResizeVector(*v, size);
    sumFilter.SetMaxBlockSize(blockSize);
    differenceFilter.SetMaxBlockSize(blockSize);
}

void BinauralPanningIACC::Clear()
{
    // Only the two cascades are reset; the work buffers are overwritten on every chunk.
    sumFilter.Clear();
    differenceFilter.Clear();
}

void BinauralPanningIACC::SetFilterCrossFadeTime(float ms)
{
    // Written straight into each cascade's own field, not through a setter.
    sumFilter.fadeTime.store(ms);
    differenceFilter.fadeTime.store(ms);
}

void BinauralPanningIACC::SetCrossFadeType(const velomdsp::String& name)
{
    const velomdsp::Crossfade::Type law = velomdsp::Crossfade::GetType(name);
    sumFilter.crossfadeType.store(law);
    differenceFilter.crossfadeType.store(law);
}

} // namespace Aurn
