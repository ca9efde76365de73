// Layers I and II of MP3Stream, and the synthesis filter bank that all three layers end in.
#include "audiofiles/MP3Constants.h"
#include "audiofiles/MP3Stream.h"

#include <cstring>

namespace MP3Decoder
{
// Turns 32 subband samples into 32 output samples appended at out[done]; done grows by 32. Channel
// 0 moves the ring slot one back ((p + 15) & 15, so 0 becomes 15) and channel 1 reuses that slot,
// so in each time slot channel 0 must be synthesised first.
void MP3Stream::synthesise(const float* subbandSamples, int channel, float* out, int& done)
{
    const Constants& c = constants();
    if (channel == 0)
        synthesisPosition = (synthesisPosition + 15) & 15;
    const int position = synthesisPosition;

    // Matrixing through the 32-point DCT Y[j] = sum S[k] cos((2k + 1) j pi / 64):
    // V[i] = Y[16 + i] (i <= 16), -Y[48 - i] (17 <= i <= 48), -Y[i - 48] (i >= 49).
    // Accumulated subband by subband so that the inner loop runs over independent sums.
    float y[33] = {};
    for (int k = 0; k < 32; ++k)
    {
        const float s = subbandSamples[k];
        // A zero subband adds nothing, so its row is skipped.
        if (s == 0.0f)
            continue;
        const float* row = c.dctCosines[k];
        for (int j = 0; j < 32; ++j)
            y[j] += row[j] * s;
    }
    // The new vector overwrites the oldest of the 16 vectors in this channel's ring.
    float* v = synthesisBuffers[channel][position];
    for (int i = 0; i <= 16; ++i)
        v[i] = y[16 + i];
    for (int i = 17; i <= 48; ++i)
        v[i] = -y[48 - i];
    for (int i = 49; i < 64; ++i)
        v[i] = -y[i - 48];

    // Windowing: out[j] = sum over the 16 newest vectors (ring slot s = position + age).
    float sums[32] = {};
    // Even ages use the first half of their vector and odd ages the second half (+32). Each is
    // paired with the next 32 window coefficients, 512 coefficients in all over the 16 vectors.
    for (int i = 0; i < 8; ++i)
    {
        const float* even = synthesisBuffers[channel][(position + 2 * i) & 15];
        const float* odd = synthesisBuffers[channel][(position + 2 * i + 1) & 15] + 32;
        const float* d0 = c.window + 64 * i;
        const float* d1 = d0 + 32;
        for (int j = 0; j < 32; ++j)
            sums[j] += even[j] * d0[j] + odd[j] * d1[j];
    }
    std::memcpy(out + done, sums, sizeof(sums));
    done += 32;
}

void MP3Stream::layer1Step1()
{
    const int channels = currentFrame.channels;
    // In joint stereo (mode 1), subbands from bound up carry one shared sample; modeExtension 2
    // gives bound 12. Mono and the other modes code every subband per channel.
    bound = currentFrame.mode == 1 ? 4 * currentFrame.modeExtension + 4 : 32;
    if (channels == 1)
        bound = 32;
    for (int sb = 0; sb < 32; ++sb)
    {
        if (sb < bound)
            for (int ch = 0; ch < channels; ++ch)
                allocation[ch][sb] = static_cast<int>(bits.get(4));
        else
            allocation[0][sb] = allocation[1][sb] = static_cast<int>(bits.get(4));
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            scaleFactorIndex[ch][0][sb] = allocation[ch][sb] ? static_cast<int>(bits.get(6)) : 63;
}

void MP3Stream::layer1Step2(float (*samples)[32])
{
    const Constants& c = constants();
    const int channels = currentFrame.channels;
    for (int sb = 0; sb < 32; ++sb)
    {
        // Above bound, only one code is read, and it is copied to the second channel.
        const int shared = sb >= bound ? 1 : channels;
        float value[2] = {0.0f, 0.0f};
        for (int ch = 0; ch < shared; ++ch)
        {
            const int a = allocation[ch][sb];
            if (a == 0)
                continue;
            const int width = a + 1;
            const auto code = static_cast<int>(bits.get(width));
            // An allocation a reads a + 1 bits and maps them symmetrically around 0: with a = 2,
            // code 5 gives (5 - 4 + 1) * 2 / 7 = 4/7.
            value[ch] = static_cast<float>((code - (1 << a) + 1) * 2.0 / ((1 << width) - 1));
        }
        if (shared == 1)
            value[1] = value[0];
        for (int ch = 0; ch < channels; ++ch)
            samples[ch][sb] = allocation[ch][sb] ? value[ch] * c.scaleFactors[scaleFactorIndex[ch][0][sb]] : 0.0f;
    }
}

void MP3Stream::decodeLayer1Frame(float* out0, float* out1, int& done)
{
    layer1Step1();
    float samples[2][32];
    // Twelve slots of 32 samples give 384 samples per channel per frame.
    for (int slot = 0; slot < 12; ++slot)
    {
        layer1Step2(samples);
        // Both channels start at the same done; channel 1 advances a copy, so done grows only once
        // per slot.
        int channelDone = done;
        synthesise(samples[0], 0, out0, done);
        if (currentFrame.channels == 2 && out1)
            synthesise(samples[1], 1, out1, channelDone);
    }
}

void MP3Stream::layer2Step1()
{
    // The allocation table is read after selectLayer2Table, and bound is capped at subbandLimit.
    currentFrame.selectLayer2Table();
    const Layer2AllocationTable& table = *currentFrame.allocationTable;
    const int channels = currentFrame.channels;
    const int limit = currentFrame.subbandLimit;
    bound = currentFrame.mode == 1 ? 4 * currentFrame.modeExtension + 4 : limit;
    if (bound > limit || channels == 1)
        bound = limit;
    for (int sb = 0; sb < limit; ++sb)
    {
        const int width = table.allocationBits[sb];
        if (sb < bound)
            for (int ch = 0; ch < channels; ++ch)
                allocation[ch][sb] = static_cast<int>(bits.get(width));
        else
            allocation[0][sb] = allocation[1][sb] = static_cast<int>(bits.get(width));
    }
    // Subbands above the limit have no allocation and stay silent.
    for (int sb = limit; sb < 32; ++sb)
        allocation[0][sb] = allocation[1][sb] = 0;
    // The bit stream holds all allocations, then all scale-factor selections, then all scale
    // factors, so the three loops run in that order.
    int selection[2][32] = {};
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                selection[ch][sb] = static_cast<int>(bits.get(2));
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
        {
            int f[3] = {63, 63, 63};
            if (allocation[ch][sb])
            {
                // The selection tells how many of the three scale factors are coded: 0 codes all
                // three, 1 shares one between parts 0 and 1, 2 uses one for all parts, and 3
                // shares one between parts 1 and 2.
                switch (selection[ch][sb])
                {
                case 0:
                    f[0] = static_cast<int>(bits.get(6));
                    f[1] = static_cast<int>(bits.get(6));
                    f[2] = static_cast<int>(bits.get(6));
                    break;
                case 1:
                    f[0] = f[1] = static_cast<int>(bits.get(6));
                    f[2] = static_cast<int>(bits.get(6));
                    break;
                case 2:
                    f[0] = f[1] = f[2] = static_cast<int>(bits.get(6));
                    break;
                default:
                    f[0] = static_cast<int>(bits.get(6));
                    f[1] = f[2] = static_cast<int>(bits.get(6));
                    break;
                }
            }
            for (int part = 0; part < 3; ++part)
                scaleFactorIndex[ch][part][sb] = f[part];
        }
}

void MP3Stream::layer2Step2(int part, float (*samples)[3][32])
{
    const Constants& c = constants();
    const Layer2AllocationTable& table = *currentFrame.allocationTable;
    const int channels = currentFrame.channels;
    const int limit = currentFrame.subbandLimit;
    for (int sb = 0; sb < limit; ++sb)
    {
        const int shared = sb >= bound ? 1 : channels;
        float values[2][3] = {};
        for (int ch = 0; ch < shared; ++ch)
        {
            const int a = allocation[ch][sb];
            if (a == 0)
                continue;
            const int levels = table.levels[sb][a];
            // 3, 5 and 9 levels are grouped: one 5-, 7- or 10-bit code gives three samples through
            // a table.
            if (levels == 3 || levels == 5 || levels == 9)
            {
                const int width = levels == 3 ? 5 : (levels == 5 ? 7 : 10);
                const float* triple = c.getGroupTable(levels, static_cast<int>(bits.get(width)));
                values[ch][0] = triple[0];
                values[ch][1] = triple[1];
                values[ch][2] = triple[2];
            }
            else
            {
                int width = 0;
                // Otherwise the width is the smallest one with 2^width - 1 >= levels, and each of
                // the three samples has its own code. For 15 levels the width is 4 and the offset
                // 7, so code 10 gives (10 - 7) * 2 / 15 = 0.4.
                while (width < 16 && ((1 << width) - 1) < levels)
                    ++width;
                const int offset = (1 << (width - 1)) - 1;
                const double step = 2.0 / ((1 << width) - 1);
                for (int k = 0; k < 3; ++k)
                    values[ch][k] = static_cast<float>((static_cast<int>(bits.get(width)) - offset) * step);
            }
        }
        if (shared == 1)
            for (int k = 0; k < 3; ++k)
                values[1][k] = values[0][k];
        for (int ch = 0; ch < channels; ++ch)
        {
            // part selects which of the three scale factors applies to these three samples.
            const float scale = allocation[ch][sb] ? c.scaleFactors[scaleFactorIndex[ch][part][sb]] : 0.0f;
            for (int k = 0; k < 3; ++k)
                samples[ch][k][sb] = values[ch][k] * scale;
        }
    }
    // Subbands above the limit are cleared for synthesis.
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < 3; ++k)
            for (int sb = limit; sb < 32; ++sb)
                samples[ch][k][sb] = 0.0f;
}

void MP3Stream::decodeLayer2Frame(float* out0, float* out1, int& done)
{
    layer2Step1();
    float samples[2][3][32];
    for (int group = 0; group < 12; ++group)
    {
        // Twelve groups of three samples give 1152 samples per channel. Groups 0-3 use
        // scale-factor part 0, groups 4-7 part 1 and groups 8-11 part 2.
        layer2Step2(group / 4, samples);
        for (int k = 0; k < 3; ++k)
        {
            int channelDone = done;
            synthesise(samples[0][k], 0, out0, done);
            if (currentFrame.channels == 2 && out1)
                synthesise(samples[1][k], 1, out1, channelDone);
        }
    }
}
} // namespace MP3Decoder
