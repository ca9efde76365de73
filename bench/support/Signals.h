#pragma once

#include <random>
#include <vector>

namespace velombench
{
/// Channel buffers for a block's Process: inputs filled with uniform noise in [-1, 1] (seed 1),
/// outputs zero, with the pointer tables Process takes.
struct Signals
{
    Signals(unsigned int nIn, unsigned int nOut, unsigned long n)
        : in(nIn, std::vector<float>(n)), out(nOut, std::vector<float>(n))
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-1, 1);
        for (auto& c : in)
            for (auto& x : c)
                x = u(rng);
        for (auto& c : in)
            ip.push_back(c.data());
        for (auto& c : out)
            op.push_back(c.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> ip;
    std::vector<float*> op;
};
} // namespace velombench
