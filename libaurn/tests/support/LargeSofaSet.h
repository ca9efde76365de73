#pragma once

// A SimpleFreeFieldHRIR (or SimpleFreeFieldSOS) set of any size written with netCDF's C interface,
// for the tests and the benchmark of large sets: netCDF-4 (deflated when level > 0) or classic
// with 64-bit offsets.

#include <netcdf.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sofaload
{

/// Writes the set of m points of n samples to path (format: NC_NETCDF4 or NC_64BIT_OFFSET).
/// position(i, xyz) gives point i's azimuth, elevation and distance; value(i, r, j) sample j of
/// receiver r at point i, asked in that order. Without writeLarge, SourcePosition and Data.IR are
/// declared and never written (a set that declares what it does not hold). With sos, a
/// SimpleFreeFieldSOS set: n values (six per section) in Data.SOS, zero delays. Throws
/// std::runtime_error when netCDF fails.
inline void WriteLargeSofaSet(const std::string& path, int format, int level, std::size_t m, std::size_t n,
                              const std::function<void(std::size_t, double*)>& position,
                              const std::function<double(std::size_t, std::size_t, std::size_t)>& value,
                              bool writeLarge = true, bool sos = false)
{
    const auto check = [&](int status, const std::string& what) {
        if (status != NC_NOERR)
            throw std::runtime_error(path + ": " + what + ": " + nc_strerror(status));
    };
    int nc = -1;
    check(nc_create(path.c_str(), NC_CLOBBER | format, &nc), "create");
    int I, C, M, R, E, N;
    check(nc_def_dim(nc, "I", 1, &I), "I");
    check(nc_def_dim(nc, "C", 3, &C), "C");
    check(nc_def_dim(nc, "M", m, &M), "M");
    check(nc_def_dim(nc, "R", 2, &R), "R");
    check(nc_def_dim(nc, "E", 1, &E), "E");
    check(nc_def_dim(nc, "N", n, &N), "N");
    const auto text = [&](int var, const char* attribute, const std::string& content) {
        check(nc_put_att_text(nc, var, attribute, content.size(), content.c_str()), attribute);
    };
    const auto variable = [&](const char* name, std::vector<int> dims, const char* type, const char* units) {
        int var = -1;
        check(nc_def_var(nc, name, NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &var), name);
        if (type != nullptr)
            text(var, "Type", type);
        if (units != nullptr)
            text(var, "Units", units);
        return var;
    };
    const int listener = variable("ListenerPosition", {I, C}, "cartesian", "metre");
    const int up = variable("ListenerUp", {I, C}, nullptr, nullptr);
    const int view = variable("ListenerView", {I, C}, "cartesian", "metre");
    const int source = variable("SourcePosition", {M, C}, "spherical", "degree, degree, metre");
    const int receiver = variable("ReceiverPosition", {R, C, I}, "cartesian", "metre");
    const int emitter = variable("EmitterPosition", {E, C, I}, "cartesian", "metre");
    const int ir = variable(sos ? "Data.SOS" : "Data.IR", {M, R, N}, nullptr, nullptr);
    if (level > 0)
        check(nc_def_var_deflate(nc, ir, 1, 1, level), "deflate");
    // Never written, the positions take no room in the file only as chunks.
    if (level > 0 && !writeLarge)
        check(nc_def_var_deflate(nc, source, 1, 1, level), "deflate");
    const int rate = variable("Data.SamplingRate", {I}, nullptr, "hertz");
    const int delay = variable("Data.Delay", {I, R}, nullptr, nullptr);
    const char* globals[][2] = {{"Conventions", "SOFA"}, {"Version", "1.0"},
                                {"SOFAConventions", sos ? "SimpleFreeFieldSOS" : "SimpleFreeFieldHRIR"},
                                {"SOFAConventionsVersion", "1.0"}, {"DataType", sos ? "SOS" : "FIR"},
                                {"RoomType", "free field"},
                                {"Title", "Large set"}, {"DateCreated", "2024-01-02 03:04:05"},
                                {"DateModified", "2024-01-02 03:04:05"}, {"APIName", "netCDF-C"}, {"APIVersion", "1"},
                                {"AuthorContact", "nobody@example.org"}, {"Organization", "Test Lab"}, {"License", "CC0"},
                                {"DatabaseName", "large"}, {"ListenerShortName", "dummy"}};
    for (const auto& global : globals)
        text(NC_GLOBAL, global[0], global[1]);
    check(nc_enddef(nc), "enddef");
    const double zeros[6] = {};
    const double upValues[3] = {0, 0, 1};
    const double viewValues[3] = {1, 0, 0};
    const double receivers[6] = {0, 0.09, 0, 0, -0.09, 0};
    const double rateValue = 48000;
    check(nc_put_var_double(nc, listener, zeros), "ListenerPosition");
    check(nc_put_var_double(nc, up, upValues), "ListenerUp");
    check(nc_put_var_double(nc, view, viewValues), "ListenerView");
    check(nc_put_var_double(nc, receiver, receivers), "ReceiverPosition");
    check(nc_put_var_double(nc, emitter, zeros), "EmitterPosition");
    check(nc_put_var_double(nc, rate, &rateValue), "Data.SamplingRate");
    check(nc_put_var_double(nc, delay, zeros), "Data.Delay");
    if (writeLarge)
    {
        std::vector<double> values(m * 3);
        for (std::size_t i = 0; i < m; ++i)
            position(i, &values[i * 3]);
        check(nc_put_var_double(nc, source, values.data()), "SourcePosition");
        values.resize(m * 2 * n);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t r = 0; r < 2; ++r)
                for (std::size_t j = 0; j < n; ++j)
                    values[(i * 2 + r) * n + j] = value(i, r, j);
        check(nc_put_var_double(nc, ir, values.data()), sos ? "Data.SOS" : "Data.IR");
    }
    check(nc_close(nc), "close");
}

} // namespace sofaload
