#include "sofa/SOFANetCDFFile.h"

#include <netcdf.h>

#include "sofa/SOFANcUtils.h"
#include "sofa/SOFANetCDFLock.h"

namespace sofa
{

NetCDFFile::NetCDFFile(const std::string& path, netCDF::NcFile::FileMode mode)
{
    const NetCDFLock lock;
    file.open(path, mode);
    filename = path;
}

NetCDFFile::~NetCDFFile()
{
    const NetCDFLock lock;
    try
    {
        file.close();
    }
    catch (...)
    {
        // a failed close of a read-only file loses nothing
    }
}

bool NetCDFFile::IsValid() const
{
    return !file.isNull();
}

netCDF::NcDim NetCDFFile::getDimension(const std::string& name) const
{
    if (name.empty())
        return netCDF::NcDim();
    const NetCDFLock lock;
    const std::multimap<std::string, netCDF::NcDim> dims = file.getDims(netCDF::NcGroup::Current);
    for (const auto& entry : dims)
    {
        if (entry.first == name)
            return entry.second;
    }
    return netCDF::NcDim();
}

netCDF::NcVar NetCDFFile::getVariable(const std::string& name) const
{
    if (name.empty())
        return netCDF::NcVar();
    const NetCDFLock lock;
    const std::multimap<std::string, netCDF::NcVar> vars = file.getVars(netCDF::NcGroup::Current);
    for (const auto& entry : vars)
    {
        if (entry.first == name)
            return entry.second;
    }
    return netCDF::NcVar();
}

netCDF::NcGroupAtt NetCDFFile::getAttribute(const std::string& name) const
{
    if (name.empty())
        return netCDF::NcGroupAtt();
    const NetCDFLock lock;
    const std::multimap<std::string, netCDF::NcGroupAtt> atts = file.getAtts(netCDF::NcGroup::Current);
    for (const auto& entry : atts)
    {
        if (entry.first == name)
            return entry.second;
    }
    return netCDF::NcGroupAtt();
}

std::size_t NetCDFFile::GetDimension(const std::string& name) const
{
    const NetCDFLock lock;
    const netCDF::NcDim dim = getDimension(name);
    if (dim.isNull())
        return 0;
    return file.getDim(name, netCDF::NcGroup::Current).getSize();
}

bool NetCDFFile::HasAttribute(const std::string& name) const
{
    const NetCDFLock lock;
    return !getAttribute(name).isNull();
}

std::string NetCDFFile::GetAttributeValueAsString(const std::string& name) const
{
    const NetCDFLock lock;
    const netCDF::NcGroupAtt attribute = getAttribute(name);
    return NcUtils::GetText(attribute);
}

void NetCDFFile::GetAllCharAttributes(std::vector<std::string>& names, std::vector<std::string>& values) const
{
    names.clear();
    values.clear();
    const NetCDFLock lock;
    const std::multimap<std::string, netCDF::NcGroupAtt> atts = file.getAtts(netCDF::NcGroup::Current);
    for (const auto& entry : atts)
    {
        if (!NcUtils::IsText(entry.second))
            continue;
        names.push_back(entry.first);
        values.push_back(NcUtils::GetText(entry.second));
    }
}

void NetCDFFile::GetVariableDimensions(std::vector<std::size_t>& dims, const std::string& name) const
{
    dims.clear();
    const NetCDFLock lock;
    const netCDF::NcVar var = getVariable(name);
    if (var.isNull())
        return;
    const int count = var.getDimCount();
    for (int i = 0; i < count; ++i)
        dims.push_back(var.getDim(i).getSize());
}

bool NetCDFFile::VariableIsScalar(const std::string& name) const
{
    std::vector<std::size_t> dims;
    GetVariableDimensions(dims, name);
    return dims.size() == 1 && dims[0] == 1;
}

bool NetCDFFile::HasVariableType(const netCDF::NcType& type, const std::string& name) const
{
    const NetCDFLock lock;
    const netCDF::NcVar var = getVariable(name);
    if (var.isNull())
        return false;
    return var.getType() == type;
}

bool NetCDFFile::getValues(double* values, const std::vector<std::size_t>& lengths, const std::string& name) const
{
    const NetCDFLock lock;
    const netCDF::NcVar var = getVariable(name);
    if (var.isNull() || var.getType().getId() != NC_DOUBLE)
        return false;
    if (var.getDimCount() != static_cast<int>(lengths.size()))
        return false;
    for (std::size_t i = 0; i < lengths.size(); ++i)
    {
        if (var.getDim(static_cast<int>(i)).getSize() != lengths[i])
            return false;
    }
    var.getVar(values);
    return true;
}

bool NetCDFFile::GetValues(double* values, std::size_t d1, const std::string& name) const
{
    return getValues(values, {d1}, name);
}

bool NetCDFFile::GetValues(double* values, std::size_t d1, std::size_t d2, const std::string& name) const
{
    return getValues(values, {d1, d2}, name);
}

bool NetCDFFile::GetValues(double* values, std::size_t d1, std::size_t d2, std::size_t d3,
                           const std::string& name) const
{
    return getValues(values, {d1, d2, d3}, name);
}

} // namespace sofa
