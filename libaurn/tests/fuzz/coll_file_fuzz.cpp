// Fuzz target coll_file: the input is the text of a Max coll file. It goes through the coll
// parser, then is written to a temporary file "fuzz-1002-44100.coll" and loaded as an HRTF set. A
// set may be refused with an Exception; a set that loads must hold as many points as its header
// says, each with its full count of coefficients, and answer a search. The input's first line is
// also read as a file name by the name helpers. An input of 34 entries of 26 numbers is also
// loaded as a symmetric transaural set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnMaxMSPCollFile.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"
#include "text/VelomDspException.h"

#include "FuzzFiles.h"

namespace
{

const std::string& Folder()
{
    return fuzzfiles::Folder("coll");
}

using fuzzfiles::Finding;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool transauralShape = false;
    {
        std::istringstream stream(text);
        const Aurn::MaxMSPCollFileParser parser(stream);
        if (parser.numEntries < 0 || static_cast<size_t>(parser.numEntries) != parser.entries.size())
            Finding("the parser's count differs from its entries");
        transauralShape = parser.numEntries == 34 && parser.numbersPerEntry == 26;
    }

    std::string name = text.substr(0, text.find('\n')).substr(0, 64);
    if (name.find('\0') == std::string::npos && name.find('/') == std::string::npos)
    {
        const velomdsp::File named((Folder() + "/" + name).c_str());
        Aurn::GetSamplingRateFromCollFileName(named, 44100);
        Aurn::GetSubjectFromCollFilename(named, "default");
    }

    const std::string path = Folder() + "/fuzz-1002-44100.coll";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    try
    {
        const Aurn::Hrtf set{velomdsp::File(path.c_str())};
        if (set.GetPoints().size() != set.GetNumPoints())
            Finding("the set holds another count of points than its header");
        for (const Aurn::HrtfPoint& point : set.GetPoints())
            if (point.coefficients.size() != static_cast<size_t>(point.numChannels) * point.numCoefficients)
                Finding("a point holds another count of coefficients than it says");
        set.GetNearestHrtfPoint(velomdsp::CartesianVector(1, 0, 0));
        set.GetNearestHrtfPoint(velomdsp::CartesianVector(0, 0, -1));
    }
    catch (const velomdsp::Exception&)
    {
    }
    // The symmetric transaural loader, only for inputs of its shape: every refusal builds an
    // exception with its report, which would slow the run down.
    if (transauralShape)
    {
        try
        {
            const Aurn::SymmetricTransauralDataLoader set{velomdsp::File(path.c_str())};
            if (set.GetPoints().size() != 17)
                Finding("a transaural set holds another count of points than 17");
            for (const Aurn::HrtfPoint& point : set.GetPoints())
                if (point.coefficients.size() != 50)
                    Finding("a transaural point holds another count of coefficients than 50");
            set.GetNearestHrtfPoint(velomdsp::CartesianVector(-1, 0, 0));
        }
        catch (const velomdsp::Exception&)
        {
        }
    }
    return 0;
}
