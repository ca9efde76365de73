// Layer III of MP3Stream: side information, reservoir, scale factors, Huffman decoding and
// requantisation, stereo processing, the hybrid filter bank.
#include "audiofiles/MP3Constants.h"
#include "audiofiles/MP3Stream.h"

#include <algorithm>
#include <cstring>

namespace MP3Decoder
{
namespace
{
// Added to the scale factors of long bands 0 to 21 when preflag is set (see classGain).
constexpr int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Scale-factor partitions of the lower sampling rates: [coding][long, short, mixed][partition].
constexpr unsigned char partitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},   {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}}, {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};

// Bit widths of the MPEG-1 scale factors, chosen by scalefac_compress: slen1 for the lower bands
// and slen2 for the upper ones.
constexpr int slen1Table[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr int slen2Table[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// gains holds 2^(-k/4) at index k + 48; exponents below -48 or above 463 take the nearest end.
inline float gainOf(int exponent)
{
    return constants().gains[std::clamp(exponent, -48, 463) + 48];
}
} // namespace

// Turns the region counts into region starts in value pairs, and turns global_gain and
// subblock_gain into the exponents and gains used in requantisation.
void MP3Stream::setRegionsAndGains(Layer3SideInfo::Info& info, int region0Count, int region1Count,
                                   int sampleRateIndex, bool msStereo)
{
    const BandInfo& b = constants().bandInfo[sampleRateIndex];
    // 288 pairs are the 576 values of a granule.
    if (info.big_values > 288)
        info.big_values = 288;
    // A region0Count of -1 comes from the window-switching branch of the side-information readers,
    // which sends no region counts.
    if (info.block_type != 0 || region0Count < 0)
    {
        // Window switching.
        if (!currentFrame.lowSamplingRate)
            info.region1Start = 18;
        else
        {
            const bool eightKilohertz = sampleRateIndex == 8;
            if (info.block_type == 2)
                info.region1Start = eightKilohertz ? 36 : 18;
            else
                info.region1Start = eightKilohertz ? 54 : 27;
        }
        info.region2Start = 288;
    }
    else
    {
        // Region starts are long band boundaries halved to pairs, with the index capped at 22. For
        // region0Count 7 and region1Count 7, region 1 starts at longBounds[8] / 2 and region 2 at
        // longBounds[16] / 2.
        info.region1Start = b.longBounds[std::min(region0Count + 1, 22)] / 2;
        info.region2Start = b.longBounds[std::min(region0Count + region1Count + 2, 22)] / 2;
    }
    // global_gain 210 gives exponent 0 and gain 1. Mid/side adds 2, a further factor of 2^(-1/2)
    // that scales the sums and differences formed in decodeLayer3Frame.
    info.granuleExponent = 210 - info.global_gain + (msStereo ? 2 : 0);
    info.granuleGain = gainOf(info.granuleExponent);
    for (int w = 0; w < 3; ++w)
    {
        // Each subblock_gain step adds 8 to the exponent, a factor of 1/4 in that window's gain.
        info.windowExponent[w] = info.granuleExponent + 8 * info.subblock_gain[w];
        info.windowGain[w] = gainOf(info.windowExponent[w]);
    }
}

void MP3Stream::getLayer3SideInfo1(int channels, bool msStereo, int sampleRateIndex)
{
    // The MPEG-1 side information is read in this order: main_data_begin, private bits, scfsi per
    // channel, then each granule by channel.
    sideInfo.main_data_begin = static_cast<int>(bits.get(9));
    sideInfo.private_bits = static_cast<int>(bits.get(channels == 1 ? 5 : 3));
    int scfsi[2] = {};
    for (int ch = 0; ch < channels; ++ch)
        scfsi[ch] = static_cast<int>(bits.get(4));
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch)
        {
            Layer3SideInfo::Info& info = sideInfo.info[ch][gr];
            // The Info is cleared first, so fields this branch does not read, such as
            // table_select[2] or subblock_gain, are zero.
            info = Layer3SideInfo::Info();
            // scfsi applies only to granule 1; -1 in granule 0 means no reuse.
            info.scfsi = gr == 0 ? -1 : scfsi[ch];
            info.part2_3_length = static_cast<int>(bits.get(12));
            info.big_values = static_cast<int>(bits.get(9));
            info.global_gain = static_cast<int>(bits.get(8));
            info.scalefac_compress = static_cast<int>(bits.get(4));
            // region0 stays -1 under window switching, which setRegionsAndGains takes as the
            // window-switching case.
            int region0 = -1;
            int region1 = 0;
            if (bits.get(1))
            {
                info.block_type = static_cast<int>(bits.get(2));
                info.mixed_block_flag = static_cast<int>(bits.get(1));
                info.table_select[0] = static_cast<int>(bits.get(5));
                info.table_select[1] = static_cast<int>(bits.get(5));
                info.table_select[2] = 0;
                for (int w = 0; w < 3; ++w)
                    info.subblock_gain[w] = static_cast<int>(bits.get(3));
            }
            else
            {
                for (int r = 0; r < 3; ++r)
                    info.table_select[r] = static_cast<int>(bits.get(5));
                region0 = static_cast<int>(bits.get(4));
                region1 = static_cast<int>(bits.get(3));
            }
            info.preflag = static_cast<int>(bits.get(1));
            info.scalefac_scale = static_cast<int>(bits.get(1));
            info.count1table_select = static_cast<int>(bits.get(1));
            setRegionsAndGains(info, region0, region1, sampleRateIndex, msStereo);
        }
}

void MP3Stream::getLayer3SideInfo2(int channels, bool msStereo, int sampleRateIndex)
{
    // At lower sampling rates there is one granule, an 8-bit main_data_begin, no scfsi, a 9-bit
    // scalefac_compress and no preflag bit; preflag is derived in getLayer3ScaleFactors2.
    sideInfo.main_data_begin = static_cast<int>(bits.get(8));
    sideInfo.private_bits = static_cast<int>(bits.get(channels == 1 ? 1 : 2));
    for (int ch = 0; ch < channels; ++ch)
    {
        Layer3SideInfo::Info& info = sideInfo.info[ch][0];
        info = Layer3SideInfo::Info();
        info.part2_3_length = static_cast<int>(bits.get(12));
        info.big_values = static_cast<int>(bits.get(9));
        info.global_gain = static_cast<int>(bits.get(8));
        info.scalefac_compress = static_cast<int>(bits.get(9));
        int region0 = -1;
        int region1 = 0;
        if (bits.get(1))
        {
            info.block_type = static_cast<int>(bits.get(2));
            info.mixed_block_flag = static_cast<int>(bits.get(1));
            info.table_select[0] = static_cast<int>(bits.get(5));
            info.table_select[1] = static_cast<int>(bits.get(5));
            for (int w = 0; w < 3; ++w)
                info.subblock_gain[w] = static_cast<int>(bits.get(3));
        }
        else
        {
            for (int r = 0; r < 3; ++r)
                info.table_select[r] = static_cast<int>(bits.get(5));
            region0 = static_cast<int>(bits.get(4));
            region1 = static_cast<int>(bits.get(3));
        }
        info.scalefac_scale = static_cast<int>(bits.get(1));
        info.count1table_select = static_cast<int>(bits.get(1));
        setRegionsAndGains(info, region0, region1, sampleRateIndex, msStereo);
    }
}

void MP3Stream::placeReservoir()
{
    // Copies the reservoir bytes of the previous frame in front of this frame's main data.
    const int begin = sideInfo.main_data_begin;
    unsigned char* buffer = currentBuffer();
    const unsigned char* previous = frameBuffers[bufferIndex ^ 1];
    // The copy in front of the previous frame's data counts too, so this may exceed its frame size.
    const int available = previousFrameBytes >= 0 ? std::min(reservoirBytes, dataOffset + previousFrameBytes) : 0;
    // Example: main_data_begin 300 with 200 bytes available copies 200 bytes and marks the frame
    // undecodable; with 400 available it copies 300 and the frame decodes.
    reservoirCopied = std::min(begin, available);
    const int dataStart = dataOffset + sideInfoBytes;
    // The copy ends right where this frame's data begins, so main data reads run on from the
    // reservoir into the frame.
    if (reservoirCopied > 0)
        std::memmove(buffer + dataStart - reservoirCopied,
                     previous + dataOffset + previousFrameBytes - reservoirCopied,
                     static_cast<size_t>(reservoirCopied));
    frameDecodable = begin <= available;
}

// Reads MPEG-1 scale factors into sf and returns the bits read, part 2 of the granule. sf[0..21]
// hold the long bands, and sf[22 + 3b + w] holds short band b in window w.
int MP3Stream::getLayer3ScaleFactors1(int* sf, const Layer3SideInfo::Info& info, int granule)
{
    const int slen1 = slen1Table[info.scalefac_compress & 15];
    const int slen2 = slen2Table[info.scalefac_compress & 15];
    if (info.block_type == 2)
    {
        std::fill(sf, sf + 61, 0);
        int read = 0;
        // Mixed blocks read 8 long bands and short bands 3 to 5, 17 values of slen1 bits;
        // otherwise short bands 0 to 5 are read, 18 values.
        if (info.mixed_block_flag)
        {
            for (int b = 0; b < 8; ++b)
                sf[b] = static_cast<int>(bits.get(slen1));
            for (int b = 3; b < 6; ++b)
                for (int w = 0; w < 3; ++w)
                    sf[22 + 3 * b + w] = static_cast<int>(bits.get(slen1));
            read = 17 * slen1;
        }
        else
        {
            for (int b = 0; b < 6; ++b)
                for (int w = 0; w < 3; ++w)
                    sf[22 + 3 * b + w] = static_cast<int>(bits.get(slen1));
            read = 18 * slen1;
        }
        // Short bands 6 to 11 always use slen2, 18 values.
        for (int b = 6; b < 12; ++b)
            for (int w = 0; w < 3; ++w)
                sf[22 + 3 * b + w] = static_cast<int>(bits.get(slen2));
        return read + 18 * slen2;
    }
    // The long bands form four groups: 0-5, 6-10, 11-15 and 16-20.
    static constexpr int groupStart[5] = {0, 6, 11, 16, 21};
    int read = 0;
    for (int g = 0; g < 4; ++g)
    {
        // In granule 1, a set scfsi bit (bit 3 for group 0 down to bit 0 for group 3) keeps
        // granule 0's values and reads no bits. This works because sf is this channel's array from
        // the previous granule and the long case does not clear it.
        const bool reuse = granule == 1 && info.scfsi >= 0 && (info.scfsi & (8 >> g)) != 0;
        if (reuse)
            continue;
        const int length = g < 2 ? slen1 : slen2;
        for (int b = groupStart[g]; b < groupStart[g + 1]; ++b)
            sf[b] = static_cast<int>(bits.get(length));
        read += length * (groupStart[g + 1] - groupStart[g]);
    }
    // Band 21 has no scale factor, and the short slots are unused for long blocks.
    sf[21] = 0;
    for (int k = 22; k < 61; ++k)
        sf[k] = 0;
    return read;
}

// Splits scalefac_compress into up to four widths and a partition row, reads the partitions into
// the slots in order and returns the bits read. For the right channel under intensity stereo,
// compress is halved and codings 3 to 5 apply.
int MP3Stream::getLayer3ScaleFactors2(int* sf, Layer3SideInfo::Info& info, bool intensityRight)
{
    int slen[4] = {};
    int coding = 0;
    int compress = info.scalefac_compress;
    info.preflag = 0;
    if (!intensityRight)
    {
        if (compress < 400)
        {
            // Example: compress 300 gives 300 >> 4 = 18, so slen 3 and 3, then (300 & 15) >> 2 = 3
            // and 300 & 3 = 0.
            slen[0] = (compress >> 4) / 5;
            slen[1] = (compress >> 4) % 5;
            slen[2] = (compress & 15) >> 2;
            slen[3] = compress & 3;
            coding = 0;
        }
        else if (compress < 500)
        {
            compress -= 400;
            slen[0] = (compress >> 2) / 5;
            slen[1] = (compress >> 2) % 5;
            slen[2] = compress & 3;
            coding = 1;
        }
        else
        {
            compress -= 500;
            slen[0] = compress / 3;
            slen[1] = compress % 3;
            // Only this coding turns preflag on; it was cleared above for every other one.
            info.preflag = 1;
            coding = 2;
        }
    }
    else
    {
        compress >>= 1;
        if (compress < 180)
        {
            slen[0] = compress / 36;
            slen[1] = (compress % 36) / 6;
            slen[2] = (compress % 36) % 6;
            coding = 3;
        }
        else if (compress < 244)
        {
            compress -= 180;
            slen[0] = (compress & 63) >> 4;
            slen[1] = (compress & 15) >> 2;
            slen[2] = compress & 3;
            coding = 4;
        }
        else
        {
            compress -= 244;
            slen[0] = compress / 3;
            slen[1] = compress % 3;
            coding = 5;
        }
    }
    // Row 0 is long blocks, row 1 short and row 2 mixed.
    const int row = info.block_type == 2 ? (info.mixed_block_flag ? 2 : 1) : 0;
    // The slots the partitions fill, in order.
    int slots[61];
    int slotCount = 0;
    if (row == 0)
        for (int b = 0; b < 21; ++b)
            slots[slotCount++] = b;
    else
    {
        // Mixed blocks fill long bands 0 to 5 and then short bands 3 to 11; short values go window
        // by window within each band.
        const int firstShort = row == 2 ? 3 : 0;
        if (row == 2)
            for (int b = 0; b < 6; ++b)
                slots[slotCount++] = b;
        for (int b = firstShort; b < 12; ++b)
            for (int w = 0; w < 3; ++w)
                slots[slotCount++] = 22 + 3 * b + w;
    }
    std::fill(sf, sf + 61, 0);
    int read = 0;
    int slot = 0;
    for (int p = 0; p < 4; ++p)
    {
        const int count = partitions[coding][row][p];
        for (int k = 0; k < count; ++k)
        {
            const int value = static_cast<int>(bits.get(slen[p]));
            // Values past the last slot are still read, to keep the bit position, and then
            // dropped.
            if (slot < slotCount)
                sf[slots[slot]] = value;
            ++slot;
        }
        read += count * slen[p];
    }
    return read;
}

// Decodes one granule's Huffman data into xr (576 values placed through the band map) and records
// where the non-zero values end. Returns true when the big values overran the granule and it was
// silenced.
bool MP3Stream::layer3DequantizeSample(float* xr, const int* sf, Layer3SideInfo::Info& info, int sampleRateIndex,
                                       int part2Bits)
{
    const Constants& c = constants();
    const BandMap& map = info.getBandMap(sampleRateIndex);
    // part2_3_length also counts the scale-factor bits already read, so the Huffman data ends
    // part2Bits earlier.
    const int end = bits.getPosition() + info.part2_3_length - part2Bits;
    // scalefac_scale doubles the step: multiplier 2 or 4.
    const int multiplier = 2 * (1 + info.scalefac_scale);

    float classGain[61];
    // Each class gets its gain from an exponent: with multiplier 2, sf 3, no preflag and
    // granuleExponent 0, exponent 6 gives 2^(-1.5).
    for (int b = 0; b < 22; ++b)
        classGain[b] = gainOf(info.granuleExponent + multiplier * (sf[b] + (info.preflag ? pretab[b] : 0)));
    for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w)
            classGain[22 + 3 * b + w] = gainOf(info.windowExponent[w] + multiplier * sf[22 + 3 * b + w]);

    std::memset(xr, 0, 576 * sizeof(float));
    int lastNonZero = -1;
    // Values go to map.destination, so short-block values land in their reordered place;
    // lastNonZero is the decode index, not the destination.
    auto store = [&](int index, int magnitude, bool negative) {
        const float value = c.powerFourThirds[magnitude] * classGain[map.gainClass[index]];
        xr[map.destination[index]] = negative ? -value : value;
        lastNonZero = index;
    };

    int index = 0;
    const int bigEnd = 2 * info.big_values;
    // Three regions each use their own table and end at region1Start, region2Start and 288 pairs,
    // none past big_values.
    for (int region = 0; region < 3 && index < bigEnd; ++region)
    {
        const int regionEnd = std::min(bigEnd, 2 * (region == 0 ? info.region1Start
                                                               : (region == 1 ? info.region2Start : 288)));
        const HuffmanTable& table = c.huffman[info.table_select[region] & 31];
        // A table with no codes leaves its region zero and reads no bits.
        if (table.rootBits == 0)
        {
            index = std::max(index, regionEnd);
            continue;
        }
        const std::uint32_t* entries = table.entries.data();
        for (; index < regionEnd; index += 2)
        {
            int width = table.rootBits;
            std::uint32_t e = entries[bits.peek(width)];
            // An entry with bit 7 set links to a subtable: its low 7 bits give the subtable's
            // width and its upper bits its offset. A leaf holds its code length in the low 8 bits
            // and x and y as nibbles above.
            while (e & 0x80u)
            {
                bits.skip(width);
                width = static_cast<int>(e & 0x7Fu);
                e = entries[(e >> 8) + bits.peek(width)];
            }
            bits.skip(static_cast<int>(e & 0xFFu));
            const int value = static_cast<int>(e >> 8);
            int x = value >> 4;
            int y = value & 15;
            if (x != 0)
            {
                // 15 in a table with linbits is an escape: linbits more bits are added to it,
                // before the sign bit.
                if (x == 15 && table.linbits)
                    x += static_cast<int>(bits.get(table.linbits));
                store(index, x, bits.get(1) != 0);
            }
            if (y != 0)
            {
                if (y == 15 && table.linbits)
                    y += static_cast<int>(bits.get(table.linbits));
                store(index + 1, y, bits.get(1) != 0);
            }
        }
    }
    if (bits.getPosition() > end)
    {
        // The big values ran past the granule's bits: the granule is silent.
        std::memset(xr, 0, 576 * sizeof(float));
        info.lastLongBand = 0;
        info.lastSubband = 0;
        for (int w = 0; w < 3; ++w)
            info.lastShortBand[w] = 0;
        bits.setPosition(end);
        // The caller goes on with the next channel from end, so the following granule stays in
        // step.
        return true;
    }
    index = bigEnd;
    const HuffmanTable& quads = c.count1[info.count1table_select & 1];
    // count1 quadruples of 0 or ±1 fill from big_values upward until the bits or the 576 values
    // run out.
    while (index + 4 <= 576 && bits.getPosition() < end)
    {
        int width = quads.rootBits;
        std::uint32_t e = quads.entries[bits.peek(width)];
        while (e & 0x80u)
        {
            bits.skip(width);
            width = static_cast<int>(e & 0x7Fu);
            e = quads.entries[(e >> 8) + bits.peek(width)];
        }
        bits.skip(static_cast<int>(e & 0xFFu));
        const int value = static_cast<int>(e >> 8);
        bool negative[4] = {};
        // Bit 3 flags the first value, down to bit 0 for the fourth; each flagged value has a sign
        // bit.
        for (int k = 0; k < 4; ++k)
            if (value & (8 >> k))
                negative[k] = bits.get(1) != 0;
        if (bits.getPosition() > end)
            break; // a quadruple that crosses the granule's end is dropped
        for (int k = 0; k < 4; ++k)
            if (value & (8 >> k))
                store(index + k, 1, negative[k]);
        index += 4;
    }
    // Any bits left are stuffing; the next read starts at this granule's end.
    bits.setPosition(end);

    // Where the non-zero values end.
    info.lastLongBand = 0;
    info.lastSubband = 0;
    const bool shortBlock = info.block_type == 2;
    // Mixed short blocks count short bands from 3, their first short band.
    const int firstShort = shortBlock && info.mixed_block_flag ? 3 : 0;
    for (int w = 0; w < 3; ++w)
        info.lastShortBand[w] = shortBlock ? firstShort : 0;
    if (lastNonZero >= 0)
    {
        int lastDestination = 0;
        for (int i = 0; i <= lastNonZero; ++i)
        {
            // Decoded zeros do not move the bounds.
            if (xr[map.destination[i]] == 0.0f)
                continue;
            const int cls = map.gainClass[i];
            lastDestination = std::max(lastDestination, static_cast<int>(map.destination[i]));
            if (cls < 22)
                info.lastLongBand = std::max(info.lastLongBand, cls + 1);
            else
            {
                const int band = (cls - 22) / 3;
                const int w = (cls - 22) % 3;
                info.lastShortBand[w] = std::max(info.lastShortBand[w], band + 1);
            }
        }
        // Each subband holds 18 values: destination 100 gives 100 / 18 + 1 = 6.
        info.lastSubband = std::min(32, lastDestination / 18 + 1);
    }
    return false;
}

// Turns each subband's 18 values into 18 time slots through an inverse MDCT, overlap-adding the
// previous granule's second half kept in overlap.
void MP3Stream::layer3Hybrid(float* xr, float (*slots)[32], int channel, const Layer3SideInfo::Info& info)
{
    const Constants& c = constants();
    // One subband past lastSubband is transformed, since doAntialias mixes values across the
    // border into it.
    const int limit = std::min(32, info.lastSubband + 1);
    for (int sb = 0; sb < 32; ++sb)
    {
        float* saved = overlap[channel][sb];
        float z[36];
        // Silent subbands still emit their saved halves and then save zeros, so the previous
        // granule's tail is not lost.
        if (sb >= limit)
        {
            for (int t = 0; t < 18; ++t)
                z[t] = 0.0f;
            for (int t = 18; t < 36; ++t)
                z[t] = 0.0f;
        }
        else
        {
            // The mixed flag keeps the two lowest subbands on the normal window in start and stop
            // blocks too, so that they overlap the mixed blocks around them.
            const int type = info.mixed_block_flag && sb < 2 ? 0 : info.block_type;
            const float* x = xr + sb * 18;
            if (type == 2)
            {
                // Three 12-point transforms of 6 values each are windowed and overlapped at
                // offsets 6, 12 and 18 in z.
                for (int i = 0; i < 36; ++i)
                    z[i] = 0.0f;
                for (int w = 0; w < 3; ++w)
                {
                    const float* xw = x + 6 * w;
                    for (int i = 0; i < 12; ++i)
                    {
                        float sum = 0.0f;
                        for (int k = 0; k < 6; ++k)
                            sum += xw[k] * c.cos12[k][i];
                        z[6 + 6 * w + i] += sum * c.imdctShort[i];
                    }
                }
            }
            else
            {
                float sums[36] = {};
                for (int k = 0; k < 18; ++k)
                {
                    const float value = x[k];
                    if (value == 0.0f)
                        continue;
                    const float* row = c.cos36[k];
                    for (int i = 0; i < 36; ++i)
                        sums[i] += value * row[i];
                }
                // Long blocks give 36 outputs, windowed according to block type.
                const float* win = c.imdctLong[type & 3];
                for (int i = 0; i < 36; ++i)
                    z[i] = sums[i] * win[i];
            }
        }
        // Odd subbands negate their odd time samples.
        const bool invert = (sb & 1) != 0;
        for (int t = 0; t < 18; ++t)
        {
            // The first half is added to the previous granule's saved second half, and this
            // granule's second half is saved for the next.
            const float value = z[t] + saved[t];
            slots[t][sb] = invert && (t & 1) ? -value : value;
            saved[t] = z[18 + t];
        }
    }
}

// Decodes one or two granules of 576 samples per channel, appended at done.
void MP3Stream::decodeLayer3Frame(float* out0, float* out1, int& done)
{
    const int granules = currentFrame.lowSamplingRate ? 1 : 2;
    const int channels = currentFrame.channels;
    if (!frameDecodable)
    {
        // Reservoir bytes missing: nothing before the first output, silence afterwards.
        if (outputStarted)
        {
            const int count = 576 * granules;
            std::fill(out0 + done, out0 + done + count, 0.0f);
            if (channels == 2 && out1)
                std::fill(out1 + done, out1 + done + count, 0.0f);
            done += count;
        }
        return;
    }
    outputStarted = true;
    const int sampleRateIndex = currentFrame.sampleRateIndex;
    const bool msStereo = currentFrame.mode == 1 && (currentFrame.modeExtension & 2) != 0;
    const bool intensity = currentFrame.mode == 1 && (currentFrame.modeExtension & 1) != 0;
    unsigned char* buffer = currentBuffer();
    // Main data begins main_data_begin bytes before this frame's data, inside the copy
    // placeReservoir made.
    const int dataStart = dataOffset + sideInfoBytes - sideInfo.main_data_begin;
    bits.start(buffer, dataStart, dataOffset + sideInfoBytes + dataBytes);

    for (int gr = 0; gr < granules; ++gr)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            Layer3SideInfo::Info& info = sideInfo.info[ch][gr];
            int part2 = 0;
            if (currentFrame.lowSamplingRate)
                part2 = getLayer3ScaleFactors2(scaleFactors[ch], info, ch == 1 && intensity);
            else
                part2 = getLayer3ScaleFactors1(scaleFactors[ch], info, gr);
            layer3DequantizeSample(spectrum[ch], scaleFactors[ch], info, sampleRateIndex, part2);
        }
        if (channels == 2)
        {
            Layer3SideInfo::Info& left = sideInfo.info[0][gr];
            Layer3SideInfo::Info& right = sideInfo.info[1][gr];
            // The 2^(-1/2) factor of mid/side is already in both channels' exponents (see
            // setRegionsAndGains).
            if (msStereo)
                for (int i = 0; i < 576; ++i)
                {
                    const float m = spectrum[0][i];
                    const float s = spectrum[1][i];
                    spectrum[0][i] = m + s;
                    spectrum[1][i] = m - s;
                }
            // Intensity stereo runs after mid/side, on the converted values.
            if (intensity)
                right.doIStereo(spectrum, scaleFactors[1], sampleRateIndex, msStereo, currentFrame.lowSamplingRate);
            if (msStereo || intensity)
            {
                // Stereo processing can give one channel values in the other's wider range, so
                // both are transformed over the same subbands, all 32 under intensity.
                const int widest = std::max(left.lastSubband, right.lastSubband);
                left.lastSubband = right.lastSubband = widest;
                if (intensity)
                    right.lastSubband = left.lastSubband = 32;
            }
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            const Layer3SideInfo::Info& info = sideInfo.info[ch][gr];
            // Alias reduction runs before the hybrid transform, channel by channel.
            info.doAntialias(spectrum[ch]);
            layer3Hybrid(spectrum[ch], timeSlots[ch], ch, info);
        }
        // 18 time slots of 32 samples; in each slot channel 0 goes first, as synthesise needs.
        for (int t = 0; t < 18; ++t)
        {
            int channelDone = done;
            synthesise(timeSlots[0][t], 0, out0, done);
            if (channels == 2 && out1)
                synthesise(timeSlots[1][t], 1, out1, channelDone);
        }
    }
}
} // namespace MP3Decoder
