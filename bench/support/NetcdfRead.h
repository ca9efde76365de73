#pragma once

// The reference read of the SOFA benchmarks: netCDF-C's nc_get_var_double of whole variables into
// fresh vectors, in this process.

#include <benchmark/benchmark.h>
#include <netcdf.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace velombench
{

/// Reads each named variable of an open netCDF file whole, as doubles. Throws std::runtime_error
/// naming a variable the file lacks or cannot give.
template <typename Names>
void ReadNetcdfVariables(int id, const Names& names)
{
    for (const char* name : names)
    {
        int var = 0;
        if (nc_inq_varid(id, name, &var) != NC_NOERR)
            throw std::runtime_error(std::string("no variable ") + name);
        int dims = 0;
        int dimIds[NC_MAX_VAR_DIMS];
        nc_inq_var(id, var, nullptr, nullptr, &dims, dimIds, nullptr);
        std::size_t count = 1;
        for (int d = 0; d < dims; ++d)
        {
            std::size_t length = 0;
            nc_inq_dimlen(id, dimIds[d], &length);
            count *= length;
        }
        std::vector<double> values(count);
        if (nc_get_var_double(id, var, values.data()) != NC_NOERR)
            throw std::runtime_error(std::string("cannot read ") + name);
        benchmark::DoNotOptimize(values.data());
    }
}

} // namespace velombench
