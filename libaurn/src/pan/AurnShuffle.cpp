#include "pan/AurnShuffle.h"

namespace Aurn
{

void Shuffle::GetPermutationForChannels(velomdsp::Vector<unsigned int>& permutation, unsigned n)
{
    static const unsigned four[] = {1, 2, 3, 0};
    static const unsigned six[] = {1, 2, 3, 5, 4, 0};
    static const unsigned eight[] = {6, 1, 2, 3, 5, 4, 7, 0};
    static const unsigned twelve[] = {11, 10, 0, 4, 3, 7, 9, 8, 6, 2, 1, 5};
    static const unsigned sixteen[] = {11, 15, 12, 10, 0, 4, 13, 3, 7, 9, 14, 8, 6, 2, 1, 5};
    velomdsp::ResizeVector(permutation, n);
    const unsigned* table = nullptr;
    switch (n)
    {
    case 4: table = four; break;
    case 6: table = six; break;
    case 8: table = eight; break;
    case 12: table = twelve; break;
    case 16: table = sixteen; break;
    default: break;
    }
    for (unsigned i = 0; i < n; ++i)
        permutation[i] = table != nullptr ? table[i] : (i + 1) % n;
}

} // namespace Aurn
