#pragma once

#include <cstdint>
#include <vector>

namespace MP3Decoder
{
// A layer II bit allocation table: per subband the allocation field's width and, per allocation
// value, the number of quantisation levels (0: not coded).
struct Layer2AllocationTable
{
    int subbands = 0;
    unsigned char allocationBits[32] = {};
    unsigned short levels[32][16] = {};
};

// A layer III Huffman table as lookup tables: a node of width w is indexed by the next w bits; an
// entry is either a leaf, (value << 8) | code length (1..w), or a link to a deeper node,
// (offset << 8) | 0x80 | its width.
struct HuffmanTable
{
    std::vector<std::uint32_t> entries;
    int rootBits = 0; // 0: the table reads no bits and gives 0
    int linbits = 0;
    int columns = 0; // values per row (x = value / 16, y = value % 16 for the pair tables)
};

// The scale-factor band layout of one sampling rate.
struct BandInfo
{
    short longBounds[23];
    short shortBounds[14];
};

// Where each coded value of a granule goes: its index in the spectrum (subband x 18 + line, short
// windows stored as three runs of six lines per subband) and its gain class (long band b: b; short
// band b, window w: 22 + 3b + w).
struct BandMap
{
    unsigned short destination[576];
    unsigned char gainClass[576];
    // First coded index of each gain class and one past its last (empty classes: equal).
    short classStart[61];
    short classEnd[61];
};

// The decoder's constant tables, computed once and read-only afterwards.
struct Constants
{
    Constants();

    // Layer I and II.
    float scaleFactors[64]; // 2^((3 - s) / 3), index 63 gives 0
    Layer2AllocationTable layer2Tables[5]; // a, b, c, d (ISO/IEC 11172-3) and the lower-rate table
    float groups3[32][3];
    float groups5[128][3];
    float groups9[1024][3];
    // The three requantised levels of a grouped code; zeros for invalid codes or level counts.
    const float* getGroupTable(int levels, int code) const;

    // Synthesis: cosines of the 32-point DCT (row k, column j: cos((2k + 1) j pi / 64)) and the
    // window D[i].
    float dctCosines[32][32];
    float window[512];

    // Layer III.
    float powerFourThirds[8207];
    float gains[512]; // 2^(-k / 4) for k = -48 ... 463 (index k + 48)
    float aliasCs[8];
    float aliasCa[8];
    float imdctLong[4][36]; // windows of block types 0..3 (type 2 unused)
    float imdctShort[12];
    float cos36[18][36];
    float cos12[6][12];
    float intensityRatios[7][2]; // MPEG-1: left and right factors for positions 0..6
    float lowRateIntensity[2][32]; // base 2^(-1/4) and 2^(-1/2) to the power k / 2 (k = 0..31)
    BandInfo bandInfo[9];
    BandMap bandMaps[9][3]; // long, short, mixed
    HuffmanTable huffman[32];
    HuffmanTable count1[2];

private:
    void initDecodeTables();
    void initLayer2Tables();
    void initLayer3Tables();
};

// The one instance, made on first use (also during another unit's static initialisation).
const Constants& constants();
} // namespace MP3Decoder
