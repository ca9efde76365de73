/*
 * Builds every constant table the decoder reads: the layer II allocation and grouping tables, the
 * synthesis cosines and window, and the layer III gains, power table, alias butterflies, IMDCT
 * windows and cosines, intensity ratios, per-rate band maps and Huffman lookup tables. The
 * constructor runs the three init functions. constants() keeps one function-local static instance,
 * so the tables are built on the first call and only read afterwards. Each Huffman code list
 * becomes a root lookup node of at most 9 bits with linked child nodes of at most 6 bits, all
 * stored in one flat entry vector.
 */
#include "audiofiles/MP3Constants.h"

#include "audiofiles/MP3StandardTables.h"

#include <algorithm>
#include <cmath>

namespace MP3Decoder
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Layer II allocation rows (ISO/IEC 11172-3 Tables 3-B.2a to d, ISO/IEC 13818-3 Table B.1): the level
// counts of one subband's allocation values. Tables c and d share their rows with the lower-rate table.
constexpr unsigned short rowA0[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr unsigned short rowA1[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr unsigned short rowA2[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
constexpr unsigned short rowA3[4] = {0, 3, 5, 65535};
constexpr unsigned short rowC0[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr unsigned short rowC1[8] = {0, 3, 5, 9, 15, 31, 63, 127};
constexpr unsigned short rowL0[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr unsigned short rowL1[8] = {0, 3, 5, 9, 15, 31, 63, 127};
constexpr unsigned short rowL2[4] = {0, 3, 5, 9};

// Scale-factor band boundaries by sampling rate (the 11025 and 12000 Hz rows repeat 16000 Hz).
constexpr BandInfo bands[9] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}}};

constexpr double aliasCoefficients[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// Gives subbands first..last (inclusive) an allocation field of `bits` bits and copies the first
// 2^bits level counts of row, so a row must hold at least that many entries. For example, rowA2
// has 8 entries for 3 bits and rowA3 has 4 for 2 bits. Subbands never set keep 0, so they read as
// a 0-bit field with no levels.
void setRows(Layer2AllocationTable& table, int first, int last, const unsigned short* row, int bits)
{
    for (int sb = first; sb <= last; ++sb)
    {
        table.allocationBits[sb] = static_cast<unsigned char>(bits);
        for (int a = 0; a < (1 << bits); ++a)
            table.levels[sb][a] = row[a];
    }
}

// One codeword: its bits right-aligned, its length in bits, and the symbol it decodes to.
struct Code
{
    unsigned int bits;
    int length;
    int value;
};

// Fills the node of `width` bits at `offset` with the codes whose first `consumed` bits led here.
void buildNode(std::vector<std::uint32_t>& entries, int offset, int width, const std::vector<Code>& codes,
               int consumed)
{
    // One bucket per value of this node's index bits, collecting the codes too long to end inside
    // this node.
    std::vector<std::vector<Code>> deeper(static_cast<size_t>(1) << width);
    for (const Code& code : codes)
    {
        // rest is how many of the code's bits remain after the `consumed` bits used by parent
        // nodes, and the mask keeps only those low bits.
        const int rest = code.length - consumed;
        const unsigned int restBits = code.bits & ((1u << rest) - 1u);
        if (rest <= width)
        {
            // A code that ends inside the node fills every entry that starts with it, because the
            // trailing index bits belong to the next code. For width 4 and remaining bits 01 (rest
            // 2), first = 01 << 2 = 4, and entries 4..7 get (value << 8) | 2. The stored length is
            // rest, the bits used in this node, not the full code length.
            const int first = static_cast<int>(restBits << (width - rest));
            for (int k = 0; k < (1 << (width - rest)); ++k)
                entries[static_cast<size_t>(offset + first + k)] =
                    (static_cast<std::uint32_t>(code.value) << 8) | static_cast<std::uint32_t>(rest);
        }
        else
            deeper[restBits >> (rest - width)].push_back(code);
    }
    for (size_t prefix = 0; prefix < deeper.size(); ++prefix)
    {
        if (deeper[prefix].empty())
            continue;
        int longest = 0;
        for (const Code& code : deeper[prefix])
            longest = std::max(longest, code.length - consumed - width);
        // The child is only as wide as the longest remaining code needs, capped at 6 bits; codes
        // still longer recurse into a further child.
        const int subWidth = std::min(longest, 6);
        // Children are appended at the end of the flat vector, and resize may move storage, so
        // nodes are addressed by index, never by pointer.
        const int subOffset = static_cast<int>(entries.size());
        entries.resize(entries.size() + (static_cast<size_t>(1) << subWidth), 0);
        // The link's low byte holds 0x80 plus the child width. Leaf lengths are at most the node
        // width, 9, so the 0x80 bit alone tells links from leaves.
        entries[static_cast<size_t>(offset) + prefix] =
            (static_cast<std::uint32_t>(subOffset) << 8) | 0x80u | static_cast<std::uint32_t>(subWidth);
        buildNode(entries, subOffset, subWidth, deeper[prefix], consumed + width);
    }
}

// Builds one table from count parallel code words and lengths. A columns value of 0 makes each
// code's index its symbol, as the count1 tables use.
void buildTable(HuffmanTable& table, const unsigned short* codeWords, const unsigned char* lengths, int count,
                int columns, int linbits)
{
    std::vector<Code> codes;
    int longest = 0;
    for (int i = 0; i < count; ++i)
    {
        // Pair tables put x in the high nibble and y in the low one: with 4 columns, index 6 is
        // row 1, column 2, giving 1 * 16 + 2 = 18.
        const int value = columns == 0 ? i : (i / columns) * 16 + i % columns;
        codes.push_back({codeWords[i], lengths[i], value});
        longest = std::max(longest, static_cast<int>(lengths[i]));
    }
    // The root reads as many bits as the longest code, but never more than 9.
    table.rootBits = std::min(longest, 9);
    table.linbits = linbits;
    table.columns = columns;
    table.entries.assign(static_cast<size_t>(1) << table.rootBits, 0);
    buildNode(table.entries, 0, table.rootBits, codes, 0);
}
} // namespace

// Each group array holds zero rows from levels^3 upward (27, 125 and 729). Clamping a large code
// onto that row therefore gives zeros instead of reading past the array. Negative codes and level
// counts other than 3, 5 and 9 get the shared zero row.
const float* Constants::getGroupTable(int levels, int code) const
{
    static const float zeros[3] = {0.0f, 0.0f, 0.0f};
    if (code < 0)
        return zeros;
    if (levels == 3)
        return groups3[std::min(code, 27)];
    if (levels == 5)
        return groups5[std::min(code, 125)];
    if (levels == 9)
        return groups9[std::min(code, 729)];
    return zeros;
}

Constants::Constants()
{
    initDecodeTables();
    initLayer2Tables();
    initLayer3Tables();
}

void Constants::initDecodeTables()
{
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 32; ++j)
            dctCosines[k][j] = static_cast<float>(std::cos((2 * k + 1) * j * pi / 64.0));
    for (int i = 0; i < 512; ++i)
        window[i] = static_cast<float>(StandardTables::synthesisWindow[i]);
}

void Constants::initLayer2Tables()
{
    // s = 0 gives 2, s = 3 gives 1 and s = 6 gives 0.5, so each step of 3 halves the factor.
    for (int s = 0; s < 63; ++s)
        scaleFactors[s] = static_cast<float>(std::pow(2.0, (3.0 - s) / 3.0));
    scaleFactors[63] = 0.0f;

    // Table b (t[1]) copies table a before adding subbands 27..29, and table d (t[3]) copies c
    // before adding 8..11. Each copy must therefore follow the full setup of its source.
    Layer2AllocationTable* t = layer2Tables;
    t[0].subbands = 27;
    setRows(t[0], 0, 2, rowA0, 4);
    setRows(t[0], 3, 10, rowA1, 4);
    setRows(t[0], 11, 22, rowA2, 3);
    setRows(t[0], 23, 26, rowA3, 2);
    t[1] = t[0];
    t[1].subbands = 30;
    setRows(t[1], 27, 29, rowA3, 2);
    t[2].subbands = 8;
    setRows(t[2], 0, 1, rowC0, 4);
    setRows(t[2], 2, 7, rowC1, 3);
    t[3] = t[2];
    t[3].subbands = 12;
    setRows(t[3], 8, 11, rowC1, 3);
    t[4].subbands = 30;
    setRows(t[4], 0, 3, rowL0, 4);
    setRows(t[4], 4, 10, rowL1, 3);
    setRows(t[4], 11, 29, rowL2, 2);

    // Splits a code into three base-levels digits, least significant first, and maps digit d to (d
    // - (levels - 1) / 2) * 2 / levels. For levels 3 and code 5 the digits are 2, 1, 0, giving
    // 2/3, 0 and -2/3. Rows from levels^3 up to count are zero.
    auto fill = [](float (*groups)[3], int levels, int count) {
        for (int c = 0; c < count; ++c)
        {
            const bool valid = c < levels * levels * levels;
            int rest = c;
            for (int k = 0; k < 3; ++k)
            {
                const int digit = rest % levels;
                rest /= levels;
                groups[c][k] = valid ? static_cast<float>((digit - (levels - 1) / 2) * 2.0 / levels) : 0.0f;
            }
        }
    };
    // Each count is a power of two above levels^3 (32 > 27, 128 > 125, 1024 > 729), so any code of
    // 5, 7 or 10 bits indexes inside its array.
    fill(groups3, 3, 32);
    fill(groups5, 5, 128);
    fill(groups9, 9, 1024);
}

void Constants::initLayer3Tables()
{
    // Index 0 holds k = -48, which is 2^12 = 4096; index 48 holds 1 and index 52 holds 0.5.
    for (int k = -48; k < 464; ++k)
        gains[k + 48] = static_cast<float>(std::pow(2.0, -k / 4.0));
    // Holds v^(4/3) for v up to 8206, which is 15 + (2^13 - 1): the largest magnitude a 16-column
    // table with the 13 linbits listed below can give.
    for (int v = 0; v < 8207; ++v)
        powerFourThirds[v] = static_cast<float>(std::pow(static_cast<double>(v), 4.0 / 3.0));
    // cs = 1 / sqrt(1 + c^2) and ca = c / sqrt(1 + c^2), so cs^2 + ca^2 = 1 and the butterfly in
    // doAntialias is a rotation. For c = -0.6, cs ≈ 0.8575 and ca ≈ -0.5145.
    for (int i = 0; i < 8; ++i)
    {
        const double root = std::sqrt(1.0 + aliasCoefficients[i] * aliasCoefficients[i]);
        aliasCs[i] = static_cast<float>(1.0 / root);
        aliasCa[i] = static_cast<float>(aliasCoefficients[i] / root);
    }

    // Type 0 is a full 36-point sine window. Type 1 rises like type 0 over 0..17, stays 1 over
    // 18..23, falls with the second half of the 12-point sine over 24..29 and is 0 after that;
    // type 3 is that shape mirrored. Row 2 stays zero because short blocks use imdctShort.
    for (int i = 0; i < 36; ++i)
    {
        const double longSine = std::sin(pi / 36.0 * (i + 0.5));
        imdctLong[0][i] = static_cast<float>(longSine);
        imdctLong[2][i] = 0.0f;
        if (i < 18)
            imdctLong[1][i] = static_cast<float>(longSine);
        else if (i < 24)
            imdctLong[1][i] = 1.0f;
        else if (i < 30)
            imdctLong[1][i] = static_cast<float>(std::sin(pi / 12.0 * (i - 18 + 0.5)));
        else
            imdctLong[1][i] = 0.0f;
        if (i < 6)
            imdctLong[3][i] = 0.0f;
        else if (i < 12)
            imdctLong[3][i] = static_cast<float>(std::sin(pi / 12.0 * (i - 6 + 0.5)));
        else if (i < 18)
            imdctLong[3][i] = 1.0f;
        else
            imdctLong[3][i] = static_cast<float>(longSine);
    }
    for (int i = 0; i < 12; ++i)
        imdctShort[i] = static_cast<float>(std::sin(pi / 12.0 * (i + 0.5)));
    // The kernel cos(pi / 72 * (2i + 1 + 18) * (2k + 1)) maps 18 inputs k to 36 outputs i; cos12
    // has the same form for 6 inputs and 12 outputs.
    for (int k = 0; k < 18; ++k)
        for (int i = 0; i < 36; ++i)
            cos36[k][i] = static_cast<float>(std::cos(pi / 72.0 * (2 * i + 1 + 18) * (2 * k + 1)));
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 12; ++i)
            cos12[k][i] = static_cast<float>(std::cos(pi / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)));

    for (int p = 0; p < 7; ++p)
    {
        // tan(6 pi / 12) is tan(pi / 2), which has no finite value, so position 6 is set directly
        // to its limit: left 1, right 0.
        if (p == 6)
        {
            intensityRatios[p][0] = 1.0f;
            intensityRatios[p][1] = 0.0f;
            continue;
        }
        // left = t / (1 + t) and right = 1 / (1 + t), so the two always sum to 1. p = 0 gives 0
        // and 1; p = 3 gives t = 1 and 0.5 each.
        const double t = std::tan(p * pi / 12.0);
        intensityRatios[p][0] = static_cast<float>(t / (1.0 + t));
        intensityRatios[p][1] = static_cast<float>(1.0 / (1.0 + t));
    }
    // Row 0 falls by 2^(-1/4) per step of k and row 1 by 2^(-1/2); doIStereo picks the row by the
    // low bit of scalefac_compress.
    for (int k = 0; k < 32; ++k)
    {
        lowRateIntensity[0][k] = static_cast<float>(std::pow(2.0, -0.25 * k));
        lowRateIntensity[1][k] = static_cast<float>(std::pow(2.0, -0.5 * k));
    }

    for (int r = 0; r < 9; ++r)
    {
        bandInfo[r] = bands[r];
        const BandInfo& b = bands[r];
        BandMap& longMap = bandMaps[r][0];
        BandMap& shortMap = bandMaps[r][1];
        BandMap& mixedMap = bandMaps[r][2];
        // Every class starts empty (start == end), so a class no band fills is skipped by any loop
        // over its range.
        for (BandMap* m : {&longMap, &shortMap, &mixedMap})
            for (int c = 0; c < 61; ++c)
                m->classStart[c] = m->classEnd[c] = 0;
        // Long bands cover the whole granule, since every longBounds row ends at 576. The
        // destination is the identity and the class equals the band.
        for (int band = 0; band < 22; ++band)
        {
            longMap.classStart[band] = b.longBounds[band];
            longMap.classEnd[band] = b.longBounds[band + 1];
            for (int i = b.longBounds[band]; i < b.longBounds[band + 1]; ++i)
            {
                longMap.destination[i] = static_cast<unsigned short>(i);
                longMap.gainClass[i] = static_cast<unsigned char>(band);
            }
        }
        // Mixed blocks: the first eight long bands, then the short bands from the first one above them.
        const int longEnd = b.longBounds[8];
        // At 44100 Hz, longEnd = 36 and the short bounds times three are 0, 12, 24, 36, so
        // firstShort = 3. At 22050 Hz, longEnd = 54 and firstShort = 4, since 3 * 18 = 54.
        int firstShort = 0;
        while (firstShort < 13 && 3 * b.shortBounds[firstShort] < longEnd)
            ++firstShort;
        for (int band = 0; band < 8; ++band)
        {
            mixedMap.classStart[band] = b.longBounds[band];
            mixedMap.classEnd[band] = b.longBounds[band + 1];
            for (int i = b.longBounds[band]; i < b.longBounds[band + 1]; ++i)
            {
                mixedMap.destination[i] = static_cast<unsigned short>(i);
                mixedMap.gainClass[i] = static_cast<unsigned char>(band);
            }
        }
        // These indices take the gain class of long band 7 but fall in no class range, so loops
        // over classStart..classEnd pass them by.
        for (int i = longEnd; i < 3 * b.shortBounds[firstShort]; ++i)
        {
            // Values between the long part and the next short band (lower rates only).
            mixedMap.destination[i] = static_cast<unsigned short>(i);
            mixedMap.gainClass[i] = 7;
        }
        // Values are coded band by band and, within a band, window by window, so window w of band
        // b starts at 3 * start + w * width. Classes run from 22 to 60, which is why each map has
        // 61.
        for (int band = 0; band < 13; ++band)
        {
            const int start = b.shortBounds[band];
            const int width = b.shortBounds[band + 1] - start;
            for (int w = 0; w < 3; ++w)
            {
                const int cls = 22 + 3 * band + w;
                const int first = 3 * start + w * width;
                shortMap.classStart[cls] = static_cast<short>(first);
                shortMap.classEnd[cls] = static_cast<short>(first + width);
                // In the mixed map, short bands below firstShort overlap the long part and are
                // left out.
                if (band >= firstShort)
                {
                    mixedMap.classStart[cls] = static_cast<short>(first);
                    mixedMap.classEnd[cls] = static_cast<short>(first + width);
                }
                for (int f = 0; f < width; ++f)
                {
                    const int line = start + f;
                    const auto destination = static_cast<unsigned short>((line / 6) * 18 + w * 6 + line % 6);
                    shortMap.destination[first + f] = destination;
                    shortMap.gainClass[first + f] = static_cast<unsigned char>(cls);
                    if (band >= firstShort)
                    {
                        mixedMap.destination[first + f] = destination;
                        mixedMap.gainClass[first + f] = static_cast<unsigned char>(cls);
                    }
                }
            }
        }
    }

    namespace T = StandardTables;
    struct Source
    {
        const unsigned short* codes;
        const unsigned char* lengths;
        int columns;
    };
    // Tables 0, 4 and 14 have no code data here, so they keep an empty entry vector and rootBits
    // 0.
    auto source = [](int t) -> Source {
        switch (t)
        {
        case 1: return {T::codes1, T::lengths1, 2};
        case 2: return {T::codes2, T::lengths2, 3};
        case 3: return {T::codes3, T::lengths3, 3};
        case 5: return {T::codes5, T::lengths5, 4};
        case 6: return {T::codes6, T::lengths6, 4};
        case 7: return {T::codes7, T::lengths7, 6};
        case 8: return {T::codes8, T::lengths8, 6};
        case 9: return {T::codes9, T::lengths9, 6};
        case 10: return {T::codes10, T::lengths10, 8};
        case 11: return {T::codes11, T::lengths11, 8};
        case 12: return {T::codes12, T::lengths12, 8};
        case 13: return {T::codes13, T::lengths13, 16};
        case 15: return {T::codes15, T::lengths15, 16};
        default: return {nullptr, nullptr, 0};
        }
    };
    constexpr int linbits16[8] = {1, 2, 3, 4, 6, 8, 10, 13};
    constexpr int linbits24[8] = {4, 5, 6, 7, 8, 9, 11, 13};
    // Tables 16..23 share one code set and differ only in linbits, and so do 24..31. The other
    // pair tables have columns^2 codes each.
    for (int t = 0; t < 32; ++t)
    {
        if (t >= 16 && t < 24)
            buildTable(huffman[t], T::codes16, T::lengths16, 256, 16, linbits16[t - 16]);
        else if (t >= 24)
            buildTable(huffman[t], T::codes24, T::lengths24, 256, 16, linbits24[t - 24]);
        else
        {
            const Source s = source(t);
            if (s.codes)
                buildTable(huffman[t], s.codes, s.lengths, s.columns * s.columns, s.columns, 0);
        }
    }
    buildTable(count1[0], T::codesA, T::lengthsA, 16, 0, 0);
    // Table B is a plain 4-bit code in which bits b decode to 15 - b, so 1111 gives 0.
    static constexpr unsigned short codesB[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    static constexpr unsigned char lengthsB[16] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    buildTable(count1[1], codesB, lengthsB, 16, 0, 0);
}

const Constants& constants()
{
    // The language initialises a function-local static once, on the first call, even when callers
    // run concurrently.
    static const Constants instance;
    return instance;
}
} // namespace MP3Decoder
