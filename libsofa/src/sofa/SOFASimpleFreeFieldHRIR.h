#pragma once

#include <cstddef>
#include <string>

#include "sofa/SOFAFile.h"
#include "sofa/SOFAValidityCheck.h"

namespace sofa
{

/// A SOFA file of the SimpleFreeFieldHRIR convention (data type "FIR"). After IsValid
/// answered true: I = 1, C = 3, E = 1, M, R and N at least 1, "Data.IR" of lengths
/// (M, R, N), "Data.SamplingRate" of lengths (I) or (M), "Data.Delay" of lengths (I, R) or (M, R),
/// the listener's position, up and view present.
class SimpleFreeFieldHRIR : public File
{
public:
    SimpleFreeFieldHRIR(const std::string& path, netCDF::NcFile::FileMode mode = netCDF::NcFile::read);
    ~SimpleFreeFieldHRIR() override;

    bool IsValid() const override;

    /// The one value of "Data.SamplingRate"; throws "'Data.SamplingRate' is not a scalar" unless
    /// the variable is a double of lengths (1).
    bool GetSamplingRate(double& rate) const;
    /// M x R x N doubles when "Data.IR" has exactly these lengths; false otherwise.
    bool GetDataIR(double* values, std::size_t m, std::size_t r, std::size_t n) const;
    /// d1 x d2 doubles when "Data.Delay" has exactly these lengths; false otherwise.
    bool GetDataDelay(double* values, std::size_t d1, std::size_t d2) const;

    /// "1.0".
    static std::string GetConventionVersion();
};

/// True when the path opens as a valid SimpleFreeFieldHRIR file. Never throws and writes no
/// report; leaves the report switch as it found it. The check, when given, says why not.
bool IsValidSimpleFreeFieldHRIRFile(const std::string& path, ValidityCheck* check = nullptr);

} // namespace sofa
