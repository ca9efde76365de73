#pragma once

#include <string>

#include "sofa/SOFAException.h"

namespace sofa
{

/// A variable read that holds values never written (netCDF's default fill, a declared
/// "_FillValue" no measurement could hold, storage never allocated; NetCDFFile::GetValues). The
/// message is "<variable> holds no data".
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
