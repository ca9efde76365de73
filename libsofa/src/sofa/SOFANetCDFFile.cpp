#include "sofa/SOFANetCDFFile.h"

#include <hdf5.h>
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

namespace
{
/// The most deflate packs into one byte: a match of 258 bytes coded in 2 bits.
constexpr std::uintmax_t deflateMostRatio = 1032;

/// False when HDF5 never allocated the dataset's storage, when its own extent is shorter than the
/// variable's lengths (netCDF reads the records past it as fill), or when, chunked, it holds
/// fewer chunks than its extent needs: parts never written. The space status alone cannot tell
/// a partly written chunked dataset from a compressed one, so chunks are counted.
bool datasetAllocated(hid_t data, const std::vector<std::size_t>& lengths)
{
    H5D_space_status_t space = H5D_SPACE_STATUS_ERROR;
    if (H5Dget_space_status(data, &space) >= 0 && space == H5D_SPACE_STATUS_NOT_ALLOCATED)
        return false;
    constexpr int maxRank = 32;
    const int rank = static_cast<int>(lengths.size());
    hsize_t dims[maxRank] = {};
    const hid_t extent = H5Dget_space(data);
    if (extent < 0)
        return true;
    const bool shaped = rank <= maxRank && H5Sget_simple_extent_ndims(extent) == rank &&
                        H5Sget_simple_extent_dims(extent, dims, nullptr) == rank;
    bool allocated = true;
    for (int i = 0; shaped && i < rank; ++i)
        allocated = allocated && dims[i] >= lengths[static_cast<std::size_t>(i)];
    const hid_t plist = H5Dget_create_plist(data);
    hsize_t chunk[maxRank] = {};
    if (shaped && allocated && plist >= 0 && H5Pget_layout(plist) == H5D_CHUNKED &&
        H5Pget_chunk(plist, maxRank, chunk) == rank)
    {
        hsize_t needed = 1;
        for (int i = 0; i < rank && needed != 0; ++i)
        {
            const hsize_t along = chunk[i] == 0 ? 0 : (dims[i] + chunk[i] - 1) / chunk[i];
            needed = along != 0 && needed > std::numeric_limits<hsize_t>::max() / along
                         ? std::numeric_limits<hsize_t>::max()
                         : needed * along;
        }
        hsize_t written = 0;
        if (H5Dget_num_chunks(data, extent, &written) >= 0 && written < needed)
            allocated = false;
    }
    if (plist >= 0)
        H5Pclose(plist);
    H5Sclose(extent);
    return allocated;
}
} // namespace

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
    std::size_t count = 1;
    for (const std::size_t length : lengths)
        count *= length;
    if (count != 0 && (!holdsVariable(var) || !storageAllocated(var, lengths)))
        throw NoDataException(name, __FILE__, __LINE__);
    var.getVar(values);
    // Values never written read as the variable's fill value. netCDF's default fill of doubles is
    // never data. A declared "_FillValue" marks values only when no measurement could hold it
    // (not finite, or of magnitude 1e30 or more): files declare 0 on variables where 0 is data
    // (delays, the listener at the origin), and other SOFA readers ignore the attribute.
    int noFill = 0;
    double declared = NC_FILL_DOUBLE;
    if (nc_inq_var_fill(var.getParentGroup().getId(), var.getId(), &noFill, &declared) != NC_NOERR ||
        (std::isfinite(declared) && std::fabs(declared) < 1e30))
        declared = NC_FILL_DOUBLE;
    const bool declaredIsNaN = std::isnan(declared);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (values[i] == NC_FILL_DOUBLE || values[i] == declared || (declaredIsNaN && std::isnan(values[i])))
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
    std::size_t filters = 0;
    const bool compressed =
        (nc_inq_var_deflate(group, id, &shuffle, &deflate, &level) == NC_NOERR && (deflate != 0 || shuffle != 0)) ||
        (nc_inq_var_filter_ids(group, id, &filters, nullptr) == NC_NOERR && filters != 0);
    const int count = var.getDimCount();
    std::vector<std::size_t> lengths;
    for (int i = 0; i < count; ++i)
    {
        const std::size_t length = var.getDim(i).getSize();
        if (length != 0 && bytes > std::numeric_limits<std::size_t>::max() / length)
            return false;
        bytes *= length;
        lengths.push_back(length);
    }
    const std::uintmax_t size = static_cast<std::uintmax_t>(status.st_size);
    if (bytes <= size)
        return true;
    // Declared larger than the whole file. Stored as declared, the file was cut short (or, classic,
    // never written to its end); compressed, it may hold that much. A netCDF-4 variable HDF5 never
    // wrote in full takes no room at all: its read refuses it as holding no data before netCDF reads
    // it, as long as a file of this size could have held it deflated. A declaration beyond that
    // would only have its read allocate for values that were never there.
    if (storageAllocated(var, lengths))
        return compressed;
    return bytes / deflateMostRatio <= size;
}

bool NetCDFFile::storageAllocated(const netCDF::NcVar& var, const std::vector<std::size_t>& lengths) const
{
    // Only HDF5 knows whether a netCDF-4 variable was ever written: what never was reads as its
    // fill value, and with an ordinary declared fill (0) would pass for data. HDF5 shares the
    // file netCDF holds open; anything it cannot answer counts as written.
    int format = 0;
    if (nc_inq_format(file.getId(), &format) != NC_NOERR ||
        (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC) || !var.getParentGroup().isRootGroup())
        return true;
    struct stat status = {};
    if (stat(filename.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return true;
    const std::string dataset = "/" + var.getName();
    bool allocated = true;
    H5E_BEGIN_TRY
    {
        const hid_t h5 = H5Fopen(filename.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (h5 >= 0)
        {
            const hid_t data = H5Dopen2(h5, dataset.c_str(), H5P_DEFAULT);
            if (data >= 0)
            {
                allocated = datasetAllocated(data, lengths);
                H5Dclose(data);
            }
            H5Fclose(h5);
        }
    }
    H5E_END_TRY;
    return allocated;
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
