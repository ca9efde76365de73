#pragma once

#include <string>

#include "sofa/SOFAException.h"

namespace sofa
{

/// A variable that holds its fill value (its "_FillValue" attribute, or netCDF's default fill
/// for its type) where values were read: values that were never written. The message is
/// "<variable> holds no data".
class NoDataException : public Exception
{
public:
    NoDataException(const std::string& variable, const std::string& file, std::uint64_t line);
    ~NoDataException() override;

    const std::string& GetVariable() const { return variable; }

private:
    std::string variable;
};

} // namespace sofa
