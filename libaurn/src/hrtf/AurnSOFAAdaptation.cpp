#include "hrtf/AurnSOFAAdaptation.h"

#include "files/VelomDspRegularFile.h"
#include "geometry/VelomDspSphericalVector.h"
#include "hrtf/AurnSetFileLimits.h"
#include "sofa/SOFACoordinates.h"
#include "sofa/SOFAUnits.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
const char* const scheme = "http://";

// netCDF reads client parameters ("#…") and constraints ("?…") from an address, and no valid
// address holds blanks or control characters.
bool hasOnlyAddressCharacters(const std::string& text)
{
    for (const char c : text)
    {
        // Casting to unsigned char keeps bytes above 0x7F, such as UTF-8, from reading as negative
        // and failing the u < 0x20 test.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '#' || c == '?' || c == ' ' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

// The name as given when File made an address a path under the working directory.
std::string addressCandidate(const velomdsp::File& file)
{
    const std::string path = file.GetFullPathName().Str();
    std::string directory = velomdsp::File::GetCurrentWorkingDirectoryAsString().Str();
    if (directory.empty() || directory.back() != '/')
        directory += "/";
    if (path.rfind(directory + scheme, 0) == 0)
        return path.substr(directory.size());
    return path;
}
} // namespace

bool SOFAAdaptation::IsAddress(const velomdsp::String& text)
{
    const std::string s = text.Str();
    const std::string suffix = ".sofa";
    // The size check keeps compare from starting before the beginning of a text shorter than
    // ".sofa".
    return s.rfind(scheme, 0) == 0 && s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0 && hasOnlyAddressCharacters(s);
}

velomdsp::String SOFAAdaptation::GetPathOrUrlForSofa(const velomdsp::File& file)
{
    const std::string candidate = addressCandidate(file);
    // An address is returned without touching the filesystem; only a path must exist as a file.
    if (IsAddress(candidate))
        return candidate;
    if (!file.ExistsAsFile())
        throw velomdsp::Exception("couldnt find file " + file.GetFullPathName(), __FILE__, __LINE__, true, false);
    return file.GetFullPathName();
}

void SOFAAdaptation::CheckLocalFile(const velomdsp::File& file)
{
    // An address has no local file to check, so only a path is held to SetFileLimits::SofaBytes.
    if (!IsAddress(addressCandidate(file)))
        velomdsp::RegularFile::Check(file, SetFileLimits::SofaBytes, "a SOFA file");
}

velomdsp::CartesianVector SOFAAdaptation::ConvertSofaToAurnOrientation(const double* values,
                                                                       const velomdsp::String& coordinateType,
                                                                       const velomdsp::String& units)
{
    const sofa::Coordinates::Type type = sofa::Coordinates::GetType(coordinateType.Str());
    const sofa::Units::Type unit = sofa::Units::GetType(units.Str());
    if (type == sofa::Coordinates::kCartesian)
    {
        if (unit != sofa::Units::kMeter)
            throw velomdsp::Exception("unexpected sofa units :" + units, __FILE__, __LINE__, true, false);
        // SOFA cartesian axes (x front, y left, z up) become x right, y front, z up: new x = -y,
        // new y = x. A source 1 m to the left, (0, 1, 0), becomes (-1, 0, 0).
        return velomdsp::CartesianVector(static_cast<float>(-values[1]), static_cast<float>(values[0]),
                                         static_cast<float>(values[2]));
    }
    if (type == sofa::Coordinates::kSpherical)
    {
        if (unit != sofa::Units::kSphericalUnits)
            throw velomdsp::Exception("unexpected sofa units :" + units, __FILE__, __LINE__, true, false);
        // Values go as azimuth, elevation and distance, and LeftPositive makes azimuth grow
        // towards the left.
        return velomdsp::Aed2Cartesian(static_cast<float>(values[0]), static_cast<float>(values[1]),
                                       static_cast<float>(values[2]), velomdsp::AzimuthSense::LeftPositive);
    }
    throw velomdsp::Exception("unexpected sofa coordinate format :" + coordinateType, __FILE__, __LINE__, true,
                              false);
}

} // namespace Aurn
