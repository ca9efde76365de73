#pragma once

namespace MP3Decoder
{
struct BandMap;

// The side information of one layer III frame.
struct Layer3SideInfo
{
    // One channel of one granule.
    struct Info
    {
        int scfsi = -1;
        int part2_3_length = 0;
        int big_values = 0;
        int global_gain = 0;
        int scalefac_compress = 0;
        int block_type = 0;
        int mixed_block_flag = 0;
        int table_select[3] = {};
        int subblock_gain[3] = {};
        int preflag = 0;
        int scalefac_scale = 0;
        int count1table_select = 0;
        int region1Start = 0; // in value pairs
        int region2Start = 0;
        // Found while requantising: the band after the last one holding a non-zero value (per
        // short window, and for the long bands) and the subbands holding non-zero values.
        int lastShortBand[3] = {};
        int lastLongBand = 0;
        int lastSubband = 0;
        float granuleGain = 0.0f;
        float windowGain[3] = {};
        // Exponents (gain = 2^(-k / 4)) behind granuleGain and windowGain.
        int granuleExponent = 0;
        int windowExponent[3] = {};

        // The band map of this granule's block type.
        const BandMap& getBandMap(int sampleRateIndex) const;
        // Intensity stereo, called on the right channel's Info with its scale factors (indexed by
        // gain class): the bands above its last non-zero band take the left channel's values.
        void doIStereo(float (*spectrum)[576], const int* scaleFactors, int sampleRateIndex, bool msStereo,
                       bool lowSamplingRate) const;
        // Alias-reduction butterflies between the subbands of the long part.
        void doAntialias(float* spectrum) const;
    };

    int main_data_begin = 0;
    int private_bits = 0;
    Info info[2][2]; // [channel][granule]
};
} // namespace MP3Decoder
