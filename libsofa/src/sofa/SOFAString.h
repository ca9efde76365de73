#pragma once

#include <string>

namespace sofa
{

/// Text helpers of the SOFA interface.
class String
{
public:
    /// The decimal text of the value, as a standard stream writes it ("-12", "0").
    static std::string Int2String(int value);
};

} // namespace sofa
