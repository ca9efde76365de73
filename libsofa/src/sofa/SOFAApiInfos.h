#pragma once

#include <string>

namespace sofa
{

/// The name and version of this interface, and the SOFA (AES69) specification version whose
/// rules it applies.
class ApiInfos
{
public:
    /// "SOFA reader".
    static std::string GetAPIName();
    /// "1.0.4".
    static std::string GetAPIVersion();
    /// "1.0".
    static std::string GetSpecificationsVersion();
};

} // namespace sofa
