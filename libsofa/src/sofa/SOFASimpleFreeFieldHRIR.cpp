/*
 * Validates and reads a SimpleFreeFieldHRIR file through the methods of File. IsValid holds the
 * NetCDFLock across all its checks. It throws an Exception naming the first rule that fails. It
 * returns false only when File::IsValid does.
 */
#include "sofa/SOFASimpleFreeFieldHRIR.h"

#include "sofa/SOFAException.h"
#include "sofa/SOFANetCDFLock.h"
#include "sofa/SOFAString.h"
#include "sofa/SOFAValidity.h"

namespace sofa
{

SimpleFreeFieldHRIR::SimpleFreeFieldHRIR(const std::string& path, netCDF::NcFile::FileMode mode) : File(path, mode) {}

SimpleFreeFieldHRIR::~SimpleFreeFieldHRIR() = default;

bool SimpleFreeFieldHRIR::IsValid() const
{
    const NetCDFLock lock;
    if (!File::IsValid())
        return false;
    // The result is discarded, so the file stays valid whatever it returns.
    hasDatabaseName();
    if (!IsFIRDataType())
        SOFA_THROW("'DataType' shall be FIR");
    checkSimpleFreeFieldAttributes("SimpleFreeFieldHRIR", "FIR");
    if (GetNumEmitters() != 1)
        SOFA_THROW("invalid number of emitters");

    checkSimpleFreeFieldListener();
    return true;
}

bool SimpleFreeFieldHRIR::GetSamplingRate(double& rate) const
{
    return getSamplingRate(rate);
}

bool SimpleFreeFieldHRIR::GetDataIR(double* values, std::size_t m, std::size_t r, std::size_t n) const
{
    // Data.IR must have exactly the lengths m, r and n in that order. Unwritten values throw
    // NoDataException.
    return GetValues(values, m, r, n, "Data.IR");
}

bool SimpleFreeFieldHRIR::GetDataDelay(double* values, std::size_t d1, std::size_t d2) const
{
    return GetValues(values, d1, d2, "Data.Delay");
}

std::string SimpleFreeFieldHRIR::GetConventionVersion()
{
    // Builds the text "1.0".
    return String::Int2String(1) + "." + String::Int2String(0);
}

bool IsValidSimpleFreeFieldHRIRFile(const std::string& path, ValidityCheck* check)
{
    // The work is passed to sofaLocal::isValid for this convention, with the path and check
    // unchanged.
    return sofaLocal::isValid<SimpleFreeFieldHRIR>(path, check);
}

} // namespace sofa
