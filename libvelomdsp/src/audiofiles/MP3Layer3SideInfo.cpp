/*
 * Runs per-granule layer III steps driven by one channel's side information: choosing the band map
 * for the block type and rate, intensity stereo from the lastLongBand and lastShortBand fields
 * upward, and alias-reduction butterflies between subbands. Those band fields and lastSubband must
 * be set before these methods run. The intensity step reads left values and writes both channels
 * through the band map's destinations.
 */
#include "audiofiles/MP3Layer3SideInfo.h"

#include "audiofiles/MP3Constants.h"

#include <algorithm>

namespace MP3Decoder
{
const BandMap& Layer3SideInfo::Info::getBandMap(int sampleRateIndex) const
{
    // Kind 0 is long, 1 is short and 2 is mixed, matching the second index of bandMaps.
    const int kind = block_type == 2 ? (mixed_block_flag ? 2 : 1) : 0;
    return constants().bandMaps[std::clamp(sampleRateIndex, 0, 8)][kind];
}

void Layer3SideInfo::Info::doIStereo(float (*spectrum)[576], const int* scaleFactors, int sampleRateIndex,
                                     bool msStereo, bool lowSamplingRate) const
{
    const Constants& c = constants();
    const BandMap& map = getBandMap(sampleRateIndex);
    // When mid/side coding is also on, both factors are multiplied by sqrt 2.
    const float root2 = msStereo ? 1.41421356237309504880f : 1.0f;
    const float* lowRate = c.lowRateIntensity[scalefac_compress & 1];
    float* left = spectrum[0];
    float* right = spectrum[1];

    // Position 7 means no intensity; so do the larger positions, which have no defined ratio
    // at the MPEG-1 rates.
    auto apply = [&](int cls, int position) {
        float kl = 1.0f;
        float kr = 1.0f;
        if (!lowSamplingRate)
        {
            if (position >= 7)
                return;
            kl = c.intensityRatios[position][0];
            kr = c.intensityRatios[position][1];
        }
        else
        {
            if (position == 7)
                return;
            // At the lower rates one side keeps 1 and the other falls. Position 3 with row 0 gives
            // kl = lowRate[2] = 2^(-1/2) and kr = 1; position 4 gives kr = lowRate[2].
            if (position & 1)
                kl = lowRate[std::min((position + 1) / 2, 31)];
            else
                kr = lowRate[std::min(position / 2, 31)];
        }
        kl *= root2;
        kr *= root2;
        // Each coded value in the class is read from the left channel and written, scaled, to both
        // channels.
        for (int i = map.classStart[cls]; i < map.classEnd[cls]; ++i)
        {
            const int d = map.destination[i];
            const float value = left[d];
            left[d] = value * kl;
            right[d] = value * kr;
        }
    };

    if (block_type == 2)
    {
        const int firstShort = mixed_block_flag ? 3 : 0;
        for (int w = 0; w < 3; ++w)
            for (int band = std::max(lastShortBand[w], firstShort); band < 13; ++band)
            {
                // Band 12 reuses band 11's position, just as band 21 reuses band 20's below.
                const int positionBand = band == 12 ? 11 : band;
                apply(22 + 3 * band + w, scaleFactors[22 + 3 * positionBand + w]);
            }
        // The long part of a mixed block gets intensity only when no window's last short band is
        // above 3.
        if (mixed_block_flag && std::max({lastShortBand[0], lastShortBand[1], lastShortBand[2]}) <= 3)
            for (int band = lastLongBand; band < 8; ++band)
                apply(band, scaleFactors[band]);
    }
    else
        for (int band = lastLongBand; band < 22; ++band)
            apply(band, scaleFactors[band == 21 ? 20 : band]);
}

void Layer3SideInfo::Info::doAntialias(float* xr) const
{
    if (block_type == 2 && !mixed_block_flag)
        return;
    const Constants& c = constants();
    // Pure short blocks skip this step. Mixed blocks treat only the boundary between subbands 0
    // and 1, and long blocks treat lastSubband boundaries, at most 31.
    const int boundaries = block_type == 2 ? 1 : std::min(lastSubband, 31);
    for (int sb = 0; sb < boundaries; ++sb)
    {
        float* lower = xr + sb * 18 + 17;
        float* upper = xr + (sb + 1) * 18;
        for (int i = 0; i < 8; ++i)
        {
            const float a = lower[-i];
            const float b = upper[i];
            lower[-i] = a * c.aliasCs[i] - b * c.aliasCa[i];
            upper[i] = b * c.aliasCs[i] + a * c.aliasCa[i];
        }
    }
}
} // namespace MP3Decoder
