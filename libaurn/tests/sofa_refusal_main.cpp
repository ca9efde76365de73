// One SOFA file that must be refused, in a process of its own: loads it three times and checks
// that every load ends in "<path> is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS (<cause>)".
// Usage: sofa_refusal <path> <cause>. Exit 0 when refused as expected, 77 (skipped) when the
// file is absent, 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/VelomDspFile.h"
#include "hrtf/AurnHrtf.h"
#include "support/SofaReaderProgram.h"
#include "text/VelomDspException.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <sofa file> <expected cause>\n", argv[0]);
        return 1;
    }
    const std::string path = argv[1];
    if (access(path.c_str(), R_OK) != 0)
    {
        std::printf("skipped: %s is absent (the shared test-data folder is not here)\n", path.c_str());
        return 77;
    }
    const std::string expected = path + " is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS (" + argv[2] + ")";
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        try
        {
            const Aurn::Hrtf set{velomdsp::File(path.c_str())};
            std::printf("load %d of %s gave a set\n", attempt, path.c_str());
            return 1;
        }
        catch (const velomdsp::Exception& e)
        {
            if (e.GetMessage().Str() != expected)
            {
                std::printf("load %d: got      \"%s\"\n        expected \"%s\"\n", attempt, e.GetMessage().C_Str(),
                            expected.c_str());
                return 1;
            }
        }
    }
    std::printf("refused three times: %s\n", expected.c_str());
    return 0;
}
