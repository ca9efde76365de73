#pragma once

#include <string>
#include <vector>

#include <ncDim.h>
#include <ncFile.h>
#include <ncGroupAtt.h>
#include <ncType.h>
#include <ncVar.h>

namespace sofa
{

/// A read-only view of one netCDF file (local, or an OPeNDAP address netCDF can open) that
/// answers questions about the root group's global attributes, dimensions and variables.
/// Absent items answer a null handle, an empty text, 0 or false; netCDF's own exceptions pass
/// through (a failed open leaves the constructor with one). A classic-format file whose header
/// declares more than the file holds is refused before netCDF reads it, with a sofa::Exception
/// that says what (ClassicHeader). Every operation, construction and destruction included,
/// holds the process-wide NetCDFLock.
class NetCDFFile
{
public:
    NetCDFFile(const std::string& path, netCDF::NcFile::FileMode mode = netCDF::NcFile::read);
    NetCDFFile(const NetCDFFile&) = delete;
    NetCDFFile& operator=(const NetCDFFile&) = delete;
    virtual ~NetCDFFile();

    /// True while the file is open.
    virtual bool IsValid() const;

    const std::string& GetFilename() const { return filename; }

    /// The length of the root-group dimension of that name; 0 when absent.
    std::size_t GetDimension(const std::string& name) const;
    /// True when a global attribute of that name exists, whatever its type.
    bool HasAttribute(const std::string& name) const;
    /// The text of the global attribute when it is text (NC_CHAR, or a single NC_STRING);
    /// empty when absent or of another type.
    std::string GetAttributeValueAsString(const std::string& name) const;
    /// Empties both lists, then the names and texts of every text global attribute in
    /// ascending byte order of the names.
    void GetAllCharAttributes(std::vector<std::string>& names, std::vector<std::string>& values) const;
    /// The lengths of the variable's dimensions, slowest first; emptied when it is absent.
    void GetVariableDimensions(std::vector<std::size_t>& dims, const std::string& name) const;
    /// True when the variable exists with exactly one dimension of length 1.
    bool VariableIsScalar(const std::string& name) const;
    /// True when the variable exists and is of that type.
    bool HasVariableType(const netCDF::NcType& type, const std::string& name) const;

    /// Reads the whole double variable when it has exactly these lengths in this order; false
    /// (and nothing written) otherwise. The caller gives room for the product of the lengths.
    /// A variable that holds values never written throws NoDataException ("<name> holds no
    /// data"): one that holds netCDF's default fill of doubles (9.96921e36) anywhere, or its
    /// declared "_FillValue" when that is not finite or of magnitude 1e30 or more (an ordinary
    /// declared fill such as 0 or -999 marks nothing: those values load as written); and, before
    /// anything is read, one whose declared size the file cannot hold (FileHoldsVariable) or,
    /// in a local netCDF-4 file, whose storage HDF5 never allocated in full (no storage, fewer
    /// records than the unlimited dimension, chunks missing).
    bool GetValues(double* values, std::size_t d1, const std::string& name) const;
    bool GetValues(double* values, std::size_t d1, std::size_t d2, const std::string& name) const;
    bool GetValues(double* values, std::size_t d1, std::size_t d2, std::size_t d3, const std::string& name) const;

    /// False when the variable's declared size (its lengths times the size of its type) is
    /// larger than the whole local file and the file cannot hold its values: stored without
    /// compression or other filters (the file was cut short, or a classic file was never written
    /// to its end), or, in a netCDF-4 file whose HDF5 storage for it was never written in full,
    /// declared larger than the file could hold even deflated (1032 times its size). A netCDF-4
    /// variable never written within that size counts as held: its read refuses it as holding no
    /// data (GetValues). True otherwise, also for an absent variable and for a remote address.
    bool FileHoldsVariable(const std::string& name) const;
    /// The first variable of the root group (in name order) that the file cannot hold; empty
    /// when there is none.
    std::string FindVariableLargerThanFile() const;

protected:
    netCDF::NcDim getDimension(const std::string& name) const;
    netCDF::NcVar getVariable(const std::string& name) const;
    netCDF::NcGroupAtt getAttribute(const std::string& name) const;

private:
    bool getValues(double* values, const std::vector<std::size_t>& lengths, const std::string& name) const;
    bool holdsVariable(const netCDF::NcVar& var) const;
    bool storageAllocated(const netCDF::NcVar& var, const std::vector<std::size_t>& lengths) const;

    netCDF::NcFile file;
    std::string filename;
};

} // namespace sofa
