// Fuzz target sofa_reading: the input is a SOFA (netCDF) file. It is read by the SOFA reading
// program's code (SOFAReading::Answer) in this process, with the program's limits: allocations
// above 1 GB are refused and answered null (__asan_default_options below), as under the
// program's address-space limit, and libFuzzer's -timeout stands for its time limit. The host's
// strict check (SOFASetTransfer::Decode) must accept every answer that code gives, and a set must
// hold what its header says. Inputs in HDF5's format (netCDF-4) are loaded through the reading
// program instead, as the host does: HDF5 corrupts its own heap on some damaged files (the reason
// the host reads in another process), so in this process they would only find HDF5's faults; the
// host must refuse or load them and live. An input that starts with the answer's magic is given
// to the host's check directly.
//
// Seeds: the committed CDL fixtures of libsofa/tests/fixtures made into files by Debian's ncgen
// (classic, 64-bit offset and netCDF-4 formats; a few with Data.IR or SourcePosition left
// unwritten), and an answer of the reading program for the HRIR fixture.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReading.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "sofa/SOFAException.h"
#include "text/VelomDspException.h"

#include "FuzzFiles.h"

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024:malloc_fill_byte=0";
}

// netCDF leaks what it had read of a file it refuses; not ours to mend.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libnetcdf.so\nleak:libhdf5_serial.so\n";
}

namespace
{

const std::string& Folder()
{
    return fuzzfiles::Folder("sofa");
}

[[noreturn]] void Finding(const std::string& what)
{
    fuzzfiles::Finding(what.c_str());
}

// HDF5 looks for its signature at 0, 512, 1024, 2048, ...
bool hdf5Format(const uint8_t* data, size_t size)
{
    static const unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    for (size_t at = 0; at + sizeof signature <= size; at = at == 0 ? 512 : at * 2)
    {
        if (std::memcmp(data + at, signature, sizeof signature) == 0)
            return true;
    }
    return false;
}

void checkSet(const Aurn::HrtfHeaderInfos& header, const std::vector<Aurn::HrtfPoint>& points)
{
    if (points.size() != header.numPoints || header.numChannels != 2)
        Finding("a set holds another count of points or channels than its header");
    for (const Aurn::HrtfPoint& point : points)
    {
        if (point.coefficients.size() != std::size_t(header.numChannels) * header.numCoefficients)
            Finding("a point holds another count of coefficients than its header");
        for (const float c : point.coefficients)
            if (!std::isfinite(c))
                Finding("a coefficient is not finite");
        if (!std::isfinite(point.itd) || !std::isfinite(point.position.x) || !std::isfinite(point.position.y) ||
            !std::isfinite(point.position.z))
            Finding("a position or ITD is not finite");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sofa::Exception::LogToCerr(false);
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    Aurn::SOFAReadingProcess::SetTimeLimit(5.0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Aurn::HrtfHeaderInfos header;
    std::vector<Aurn::HrtfPoint> points;
    std::string message;
    std::string fault;
    if (bytes.rfind("AURNSOFA", 0) == 0)
    {
        if (Aurn::SOFASetTransfer::Decode(bytes, header, points, message, fault) == Aurn::SOFASetTransfer::Kind::Set)
            checkSet(header, points);
        return 0;
    }

    const std::string path = Folder() + "/input.sofa";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (hdf5Format(data, size))
    {
        try
        {
            const Aurn::Hrtf set{velomdsp::File(path.c_str())};
            checkSet(set.GetHrtfHeaderInfos(), set.GetPoints());
        }
        catch (const velomdsp::Exception&)
        {
        }
        return 0;
    }
    const Aurn::SOFASetTransfer::Answer answer = Aurn::SOFAReading::Answer(path);
    switch (Aurn::SOFASetTransfer::Decode(answer.Copy(), header, points, message, fault))
    {
    case Aurn::SOFASetTransfer::Kind::Malformed:
        Finding("the host refuses the reading code's answer: " + fault);
    case Aurn::SOFASetTransfer::Kind::Refusal:
        if (message.find(path) == std::string::npos)
            Finding("a refusal that does not name the file: " + message);
        break;
    case Aurn::SOFASetTransfer::Kind::Set:
        checkSet(header, points);
        break;
    }
    return 0;
}
