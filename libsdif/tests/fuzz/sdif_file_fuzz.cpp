// Fuzz target sdif_file: the input is an SDIF file. It is written to a temporary file and read
// the way the HRTF loaders read: general header, text chunks, then frame after frame, every row
// and column of one matrix in two and a skip for the other, then the padding, until an error is
// recorded or the file ends. Every allocation sized from the file must be checked against the
// file's size first (run with -malloc_limit_mb=256).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sdif/Sdif.h"

namespace
{

const std::string& Path()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/sdif-fuzz-XXXXXX";
        const char* folder = mkdtemp(pattern);
        return std::string(folder ? folder : "/tmp") + "/input.sdif";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Reports are many and say nothing new here.
    SdifGenInitCond("");
    SdifDisableErrorOutput();
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink)
        SdifSetStdErr(sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SdifGenInitCond("");
    {
        std::FILE* out = std::fopen(Path().c_str(), "wb");
        if (!out)
            return 0;
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    SdifFileT* file = SdifFOpenNamed(Path().c_str(), eReadFile);
    if (!file)
        return 0;
    if (SdifFReadGeneralHeader(file) != 0)
    {
        SdifFReadAllASCIIChunks(file);
        size_t frames = 0;
        int result = file->CurrSignature == 0 ? eEof : 1;
        while (!SdifFLastError(file) && result != eEof && frames++ < 100000)
        {
            SdifFReadFrameHeader(file);
            const SdifUInt4 count = SdifFCurrNbMatrix(file);
            if (SdifFCurrID(file) % 2 == 0)
            {
                for (SdifUInt4 m = 0; m < count && !SdifFLastError(file); ++m)
                {
                    if (SdifFReadMatrixHeader(file) == 0)
                        break;
                    size_t bytes = 0;
                    if (m % 2 == 0)
                    {
                        const SdifUInt4 rows = SdifFCurrNbRow(file);
                        const SdifUInt4 columns = SdifFCurrNbCol(file);
                        for (SdifUInt4 r = 0; r < rows && !SdifFLastError(file); ++r)
                        {
                            bytes += SdifFReadOneRow(file);
                            for (SdifUInt4 c = 1; c <= columns && !SdifFLastError(file); ++c)
                                SdifFCurrOneRowCol(file, c);
                        }
                    }
                    else
                        bytes = SdifFSkipMatrixData(file);
                    SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes));
                }
            }
            else
                SdifFSkipFrameData(file);
            result = SdifFGetSignature(file, nullptr);
        }
        SdifFLastError(file);
    }
    SdifFClose(file);
    return 0;
}
