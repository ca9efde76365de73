#pragma once

#include <cstddef>
#include <string>

#include "sofa/SOFAAttributes.h"
#include "sofa/SOFACoordinates.h"
#include "sofa/SOFANetCDFFile.h"
#include "sofa/SOFAUnits.h"

namespace sofa
{

/// A SOFA (AES69) file opened read-only, with the rules every convention shares. IsValid
/// answers true, false only when the file is not open, and otherwise throws sofa::Exception
/// with the first failing rule's message. After the shared rules, a variable that readers take
/// (the data, its delays and rate, the positions) whose declared size the file cannot hold
/// (NetCDFFile::FileHoldsVariable) fails with "'<name>' declares more data than the file holds",
/// before anything of that size is allocated; other variables are not read and may declare more.
class File : public NetCDFFile
{
public:
    File(const std::string& path, netCDF::NcFile::FileMode mode = netCDF::NcFile::read);
    ~File() override;

    bool IsValid() const override;

    std::size_t GetNumMeasurements() const;
    std::size_t GetNumReceivers() const;
    std::size_t GetNumEmitters() const;
    std::size_t GetNumDataSamples() const;

    bool IsFIRDataType() const;
    bool IsTFDataType() const;
    bool IsSOSDataType() const;

    /// Defaults first, then every present attribute's text (empty for a non-text one).
    void GetGlobalAttributes(Attributes& attributes) const;

    /// The coordinate system and units of a valid position variable; false (outputs untouched)
    /// otherwise.
    bool GetListenerPosition(Coordinates::Type& coordinates, Units::Type& units) const;
    bool GetSourcePosition(Coordinates::Type& coordinates, Units::Type& units) const;
    /// d1 x d2 doubles when the variable has exactly these lengths.
    bool GetListenerPosition(double* values, std::size_t d1, std::size_t d2) const;
    bool GetSourcePosition(double* values, std::size_t d1, std::size_t d2) const;

protected:
    bool hasSOFARequiredAttributes() const;
    bool hasSOFAConvention() const;
    bool SOFADimensionsAreValid() const;
    bool checkListenerVariables() const;
    bool checkSourceVariables() const;
    bool checkReceiverVariables() const;
    bool checkEmitterVariables() const;
    bool checkDimensions() const;
    bool checkDataVariable() const;
    bool checkFirDataType() const;
    bool checkTFDataType() const;
    bool checkSOSDataType() const;

    /// The checks of the dimensions I, C and M that each object check starts with.
    void checkPositionDimensions() const;

    // Rules of the simple free-field conventions.
    bool hasDatabaseName() const;
    bool checkSimpleFreeFieldAttributes(const std::string& conventions, const std::string& dataType) const;
    /// The listener check with "ListenerUp" and "ListenerView" mandatory.
    bool checkSimpleFreeFieldListener() const;
    bool isSamplingRateScalar() const;
    /// The one value of a scalar "Data.SamplingRate"; throws "'Data.SamplingRate' is not a scalar".
    bool getSamplingRate(double& rate) const;

private:
    bool get(Coordinates::Type& coordinates, Units::Type& units, const std::string& name) const;
    bool checkImpulseData(const std::string& dataName) const;
};

} // namespace sofa
