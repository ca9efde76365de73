#pragma once

#include <string>

namespace sofa
{

/// What a validity function found besides its answer, for a caller that explains a refusal.
struct ValidityCheck
{
    /// The file could be opened.
    bool opened = false;
    /// The text of "SOFAConventions" (empty when absent or not text), read once opened.
    std::string conventions;
    /// The first line of the failure: netCDF's open error, or the first failing rule.
    std::string failure;
};

} // namespace sofa
