#pragma once

#include "math/VelomDspVector.h"

namespace velomdsp
{

/// Bit-reversal table of n entries (n a power of two): entry i is i with its log2(n) low bits
/// reversed.
class BitReversal
{
public:
    /// Throws Exception for an n that is not a power of two (0 included).
    explicit BitReversal(unsigned long n);
    ~BitReversal();
    void SetLength(unsigned long n);
    unsigned long GetLength() const { return length; }
    const unsigned long* GetTable() const { return table.data(); }

private:
    Vector<unsigned long> table;
    unsigned long length = 0;
};

/// In-place fast Walsh-Hadamard transform across channel buffers: log2(size) stages of
/// sum-and-difference butterflies over whole buffers. Orderings: 2 natural (Sylvester,
/// H[i][j] = (-1)^popcount(i AND j), the default), 1 dyadic (Paley), 0 and any other value
/// sequency (Walsh). With normalisation on, every output is scaled by 1/size.
class FastHadamardTransform
{
public:
    enum HadamardOrdering : int
    {
    };
    static const HadamardOrdering DefaultOrdering; // 2

    /// Throws Exception for a size that is not a power of two (0 included).
    FastHadamardTransform(unsigned int size, const HadamardOrdering& ordering, bool normalise);
    ~FastHadamardTransform();

    /// Throws Exception for a size that is not a power of two; rebuilds the bit-reversal table.
    void SetSize(unsigned int size);
    void SetOrdering(const HadamardOrdering& ordering) { this->ordering = ordering; }
    void ApplyNormalizationScaling(bool normalise) { this->normalise = normalise; }
    /// The first size buffers of channels, n samples each; numChannels is not used.
    void Process(float** channels, unsigned int numChannels, unsigned long n) noexcept;

    unsigned int GetSize() const { return size; }
    int GetStages() const { return stages; }

private:
    void processNatural(float** channels, unsigned long n, bool sequency) noexcept;
    void reorder(float** channels, unsigned long n) noexcept;

    unsigned int size;
    HadamardOrdering ordering;
    int stages;
    unsigned int halfSize;
    float scale;
    BitReversal bitReversal;
    bool normalise;
};

} // namespace velomdsp
