/*
 * Checks and reads files of the SimpleFreeFieldSOS convention on top of File, which opens the
 * path. IsValid runs File's shared checks before this convention's rules, so a shared failure is
 * reported first, and each rule throws its own message. The getters read at exact lengths, and
 * IsValidSimpleFreeFieldSOSFile wraps the class in the shared silent test.
 */
#include "sofa/SOFASimpleFreeFieldSOS.h"

#include "sofa/SOFAException.h"
#include "sofa/SOFANetCDFLock.h"
#include "sofa/SOFAString.h"
#include "sofa/SOFAValidity.h"

namespace sofa
{

SimpleFreeFieldSOS::SimpleFreeFieldSOS(const std::string& path, netCDF::NcFile::FileMode mode) : File(path, mode) {}

SimpleFreeFieldSOS::~SimpleFreeFieldSOS() = default;

bool SimpleFreeFieldSOS::IsValid() const
{
    const NetCDFLock lock;
    if (!File::IsValid())
        return false;
    hasDatabaseName();
    if (!IsSOSDataType())
        SOFA_THROW("'DataType' shall be SOS");
    checkSimpleFreeFieldAttributes("SimpleFreeFieldSOS", "SOS");
    if (GetNumEmitters() != 1)
        SOFA_THROW("invalid number of emitters");
    // The fixture's N = 12 passes; N = 10 is refused here, after every earlier rule has passed.
    if (GetNumDataSamples() % 6 != 0)
        SOFA_THROW("invalid 'N' (should be a multiple of 6)");
    checkSimpleFreeFieldListener();
    return true;
}

bool SimpleFreeFieldSOS::GetSamplingRate(double& rate) const
{
    return getSamplingRate(rate);
}

bool SimpleFreeFieldSOS::GetDataSOS(double* values, std::size_t m, std::size_t r, std::size_t n) const
{
    return GetValues(values, m, r, n, "Data.SOS");
}

bool SimpleFreeFieldSOS::GetDataDelay(double* values, std::size_t d1, std::size_t d2) const
{
    return GetValues(values, d1, d2, "Data.Delay");
}


bool IsValidSimpleFreeFieldSOSFile(const std::string& path, ValidityCheck* check)
{
    return sofaLocal::isValid<SimpleFreeFieldSOS>(path, check);
}

} // namespace sofa
