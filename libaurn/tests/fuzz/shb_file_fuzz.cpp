// Fuzz target shb_file: the input is a ".shb" file (spherical-harmonic HRTF set), read by the set
// reader and then loaded by the spherical-harmonic binaural panner, which renders one block with
// it. A file may be refused with an Exception (the set keeps its initial values); a set that
// loads must have the shape its header gives (two bases of (N + 1)^2 rows and L columns, L a power
// of two) and hold only finite values.
//
// Test-only: the toolkit's system-log report of every Exception is silenced by standing in for
// the C library's log calls in this program (the fuzzer makes thousands).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hrtf/AurnSphericalHarmonicData.h"
#include "pan/AurnBinauralPanningSphericalHarmonics.h"
#include "text/VelomDspException.h"

#include "FuzzFiles.h"

namespace
{

const std::string& Folder()
{
    return fuzzfiles::Folder("shb");
}

using fuzzfiles::Finding;

bool Finite(const velomdsp::MatrixComplex<float>& m)
{
    for (unsigned long r = 0; r < m.numRows; ++r)
        for (unsigned long c = 0; c < m.numColumns; ++c)
            if (!std::isfinite(m(r, c).re) || !std::isfinite(m(r, c).im))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string path = Folder() + "/fuzz.shb";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const velomdsp::File file(path.c_str());
    try
    {
        const Aurn::SphericalHarmonicManager set(file);
        const unsigned long rows = (static_cast<unsigned long>(set.order) + 1) * (set.order + 1);
        if (set.numChannels == 0)
        {
            if (set.order != 0 || set.numFrequencyBins != 0 || set.GetSphericalBasisLeft().numElements != 0 ||
                set.GetSphericalBasisRight().numElements != 0)
                Finding("a set without channels holds data");
        }
        else
        {
            const unsigned bins = set.numFrequencyBins;
            if (set.numChannels != 2 || bins < 2 || (bins & (bins - 1)) != 0)
                Finding("a loaded set has a header the reader should have refused");
            for (const velomdsp::MatrixComplex<float>* basis : {&set.GetSphericalBasisLeft(), &set.GetSphericalBasisRight()})
            {
                if (basis->numRows != rows || basis->numColumns != bins)
                    Finding("a basis has another shape than the header gives");
                if (!Finite(*basis))
                    Finding("a basis holds a NaN or an infinity");
            }
        }
    }
    catch (const velomdsp::Exception&)
    {
    }

    // The panner: a set it takes must render a block.
    try
    {
        Aurn::BinauralPanningSphericalHarmonics panner(1, 2);
        if (panner.LoadHrtfFromFile(file))
        {
            std::vector<float> in(64, 0.0f), left(64), right(64);
            in[0] = 1.0f;
            const float* inputs[] = {in.data()};
            float* outputs[] = {left.data(), right.data()};
            panner.SetSourcePosition(0, velomdsp::CartesianVector(0.3f, 1.0f, 0.2f), true, true);
            panner.Process(outputs, inputs, 64);
        }
    }
    catch (const velomdsp::Exception&)
    {
    }
    return 0;
}
