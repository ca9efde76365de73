#pragma once

// The validity test shared by the conventions' free functions: silent, never throws.

#include <exception>
#include <string>

#include "sofa/SOFAException.h"
#include "sofa/SOFANetCDFLock.h"
#include "sofa/SOFAValidityCheck.h"

namespace sofaLocal
{

inline std::string firstLine(const char* text)
{
    const std::string all = text != nullptr ? text : "";
    const std::size_t newline = all.find('\n');
    return newline == std::string::npos ? all : all.substr(0, newline);
}

/// Opens the path as a Convention, tests it, closes it. The report switch is off for the test
/// and restored afterwards, all under the netCDF lock, so no other load sees it off.
template <class Convention>
bool isValid(const std::string& path, sofa::ValidityCheck* check)
{
    const sofa::NetCDFLock lock;
    const bool logged = sofa::Exception::IsLoggedToCerr();
    sofa::Exception::LogToCerr(false);
    bool valid = false;
    bool opened = false;
    std::string conventions;
    std::string failure;
    try
    {
        const Convention file(path, netCDF::NcFile::read);
        opened = true;
        conventions = file.GetAttributeValueAsString("SOFAConventions");
        valid = file.IsValid();
    }
    catch (const std::exception& e)
    {
        failure = firstLine(e.what());
    }
    catch (...)
    {
        failure = "unknown exception";
    }
    sofa::Exception::LogToCerr(logged);
    if (check != nullptr)
    {
        check->opened = opened;
        check->conventions = conventions;
        check->failure = failure;
    }
    return valid;
}

} // namespace sofaLocal
