/*
 * Implements an in-place fast Hadamard transform across a set of channel buffers whose count is a
 * power of two. BitReversal builds a permutation table that Process uses to reorder the channels
 * for the non-default orderings. processNatural then runs log2(size) butterfly stages of sums and
 * differences across the channels, sample by sample, optionally exchanging the two outputs in odd
 * blocks. For the default ordering, a SimdHadamard path does all stages and the scaling in one
 * pass when it supports the size. Normalisation multiplies every result by 1/size.
 */
#include "dsp/VelomDspHadamard.h"

#include <utility>

#include "simd/VelomDspSimdHadamard.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

namespace
{
bool isPowerOfTwo(unsigned long n)
{
    // Zero is excluded. n & (n - 1) clears the lowest set bit, so 8 & 7 = 0 but 6 & 5 = 4.
    return n != 0 && (n & (n - 1)) == 0;
}

int log2Exact(unsigned long n)
{
    int k = 0;
    // Smallest k with 2^k >= n: 8 gives 3 and 1 gives 0. The result is exact for the powers of two
    // that SetSize accepts.
    while ((1ul << k) < n)
        ++k;
    return k;
}
} // namespace

// Process handles this value with no bit-reversal pass, and with the vector path where
// SimdHadamard takes the size.
const FastHadamardTransform::HadamardOrdering FastHadamardTransform::DefaultOrdering =
    static_cast<FastHadamardTransform::HadamardOrdering>(2);

BitReversal::BitReversal(unsigned long n)
{
    SetLength(n);
}

BitReversal::~BitReversal() {}

void BitReversal::SetLength(unsigned long n)
{
    if (!isPowerOfTwo(n))
        throw Exception(String("bit reversal needs a power of two, not ") + n, "VelomDspHadamard", __LINE__, true,
                        false);
    // Each round doubles the table: the existing entries shift up one bit, and the new half is
    // them plus one. For n = 4 the table is [0,1] after b = 1, then [0,2,1,3].
    Vector<unsigned long> t(n);
    t[0] = 0;
    for (unsigned long b = 1; b < n; b <<= 1)
        for (unsigned long i = 0; i < b; ++i)
        {
            t[i] = 2 * t[i];
            t[b + i] = t[i] + 1;
        }
    // The table and length change only after the check and the build, so a throw leaves the old
    // table in place.
    table.swap(t);
    length = n;
}

FastHadamardTransform::FastHadamardTransform(unsigned int size, const HadamardOrdering& ordering, bool normalise)
    : size(0), ordering(ordering), stages(0), halfSize(0), scale(1.0f), bitReversal(1), normalise(normalise)
{
    SetSize(size);
}

FastHadamardTransform::~FastHadamardTransform() {}

void FastHadamardTransform::SetSize(unsigned int newSize)
{
    // Checked before any member changes, so a rejected size leaves the transform as it was.
    if (!isPowerOfTwo(newSize))
        throw Exception(String("Hadamard transform size must be a power of two, not ") + newSize, "VelomDspHadamard",
                        __LINE__, true, false);
    bitReversal.SetLength(newSize);
    size = newSize;
    stages = log2Exact(newSize);
    halfSize = newSize / 2;
    // For size 8: 3 stages, halfSize 4 and scale 0.125.
    scale = 1.0f / static_cast<float>(newSize);
}

void FastHadamardTransform::reorder(float** channels, unsigned long n) noexcept
{
    const unsigned long* table = bitReversal.GetTable();
    for (unsigned int i = 0; i < size; ++i)
    {
        const unsigned long r = table[i];
        // Each pair is swapped once, at its larger index, and fixed points such as 0 are skipped.
        // The samples are swapped, not the pointers.
        if (r < i)
        {
            float* a = channels[i];
            float* b = channels[r];
            for (unsigned long t = 0; t < n; ++t)
                std::swap(a[t], b[t]);
        }
    }
}

void FastHadamardTransform::processNatural(float** channels, unsigned long n, bool sequency) noexcept
{
    for (int s = 0; s < stages; ++s)
    {
        // Stage s has 2^s blocks of size >> s channels. For size 4, stage 0 pairs channels (0,2)
        // and (1,3), and stage 1 pairs (0,1) and (2,3).
        const unsigned int blockSize = size >> s;
        const unsigned int half = blockSize >> 1;
        for (unsigned int block = 0; block < (1u << s); ++block)
        {
            // In sequency mode the odd blocks put the difference first and the sum second.
            const bool exchanged = sequency && (block & 1u) != 0;
            const unsigned int start = block * blockSize;
            for (unsigned int k = 0; k < half; ++k)
            {
                float* p = channels[start + k];
                float* q = channels[start + k + half];
                if (exchanged)
                    for (unsigned long t = 0; t < n; ++t)
                    {
                        const float u = p[t], v = q[t];
                        p[t] = u - v;
                        q[t] = u + v;
                    }
                else
                    for (unsigned long t = 0; t < n; ++t)
                    {
                        const float u = p[t], v = q[t];
                        p[t] = u + v;
                        q[t] = u - v;
                    }
            }
        }
    }
}

void FastHadamardTransform::Process(float** channels, unsigned int, unsigned long n) noexcept
{
    // The unnamed channel-count argument is not used; size decides how many buffers are read.
    const int o = ordering;
    if (o == 2 && SimdHadamard::Handles(size, 1))
    {
        // All stages and the scaling in one pass over the samples, the same bits.
        SimdHadamard::Transform(channels, channels, size, 1, normalise ? scale : 1.0f, n);
        return;
    }
    if (o == 2)
        processNatural(channels, n, false);
    else
    {
        reorder(channels, n);
        processNatural(channels, n, o != 1);
    }
    // Scales by 1/size after all stages; the vector path above applies the scale itself.
    if (normalise)
        for (unsigned int i = 0; i < size; ++i)
            for (unsigned long t = 0; t < n; ++t)
                channels[i][t] *= scale;
}

} // namespace velomdsp
