#include "sofa/SOFANetCDFFile.h"

#include <netcdf.h>
#include <netcdf_filter.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "sofa/SOFAClassicHeader.h"
#include "sofa/SOFAException.h"
#include "sofa/SOFANcUtils.h"
#include "sofa/SOFANetCDFLock.h"
#include "sofa/SOFANoDataException.h"

namespace sofa
{

NetCDFFile::NetCDFFile(const std::string& path, netCDF::NcFile::FileMode mode)
{
    // netCDF reads a classic header's declarations as they stand, allocating for each: one
    // that declares more than the file holds is refused before netCDF sees it.
    if (mode == netCDF::NcFile::read)
    {
        const std::string oversized = ClassicHeader::FindOversizedEntry(path);
        if (!oversized.empty())
            SOFA_THROW(oversized);
    }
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
    if (!holdsVariable(var))
        throw NoDataException(name, __FILE__, __LINE__);
    var.getVar(values);
    // The fill value netCDF gives every value that was never written: the "_FillValue"
    // attribute, else the default of the type.
    int noFill = 0;
    double fill = NC_FILL_DOUBLE;
    if (nc_inq_var_fill(var.getParentGroup().getId(), var.getId(), &noFill, &fill) != NC_NOERR)
        fill = NC_FILL_DOUBLE;
    std::size_t count = 1;
    for (const std::size_t length : lengths)
        count *= length;
    const bool fillIsNaN = std::isnan(fill);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (values[i] == fill || (fillIsNaN && std::isnan(values[i])))
            throw NoDataException(name, __FILE__, __LINE__);
    }
    return true;
}

bool NetCDFFile::holdsVariable(const netCDF::NcVar& var) const
{
    struct stat status = {};
    if (stat(filename.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return true;
    const int group = var.getParentGroup().getId();
    const int id = var.getId();
    const nc_type type = var.getType().getId();
    if (type < NC_BYTE || type > NC_UINT64 || type == NC_STRING)
        return true;
    std::size_t bytes = 0;
    if (nc_inq_type(group, type, nullptr, &bytes) != NC_NOERR)
        return true;
    int shuffle = 0;
    int deflate = 0;
    int level = 0;
    if (nc_inq_var_deflate(group, id, &shuffle, &deflate, &level) == NC_NOERR && (deflate != 0 || shuffle != 0))
        return true;
    std::size_t filters = 0;
    if (nc_inq_var_filter_ids(group, id, &filters, nullptr) == NC_NOERR && filters != 0)
        return true;
    const int count = var.getDimCount();
    for (int i = 0; i < count; ++i)
    {
        const std::size_t length = var.getDim(i).getSize();
        if (length != 0 && bytes > std::numeric_limits<std::size_t>::max() / length)
            return false;
        bytes *= length;
    }
    return bytes <= static_cast<std::uintmax_t>(status.st_size);
}

bool NetCDFFile::FileHoldsVariable(const std::string& name) const
{
    const NetCDFLock lock;
    const netCDF::NcVar var = getVariable(name);
    return var.isNull() || holdsVariable(var);
}

std::string NetCDFFile::FindVariableLargerThanFile() const
{
    const NetCDFLock lock;
    const std::multimap<std::string, netCDF::NcVar> vars = file.getVars(netCDF::NcGroup::Current);
    for (const auto& entry : vars)
    {
        if (!holdsVariable(entry.second))
            return entry.first;
    }
    return std::string();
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
