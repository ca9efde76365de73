#pragma once

#include <string>

namespace sofa
{

/// A look at the header of a netCDF classic-format file (CDF-1, CDF-2 or CDF-5) before netCDF
/// opens it. Such a header holds every dimension, attribute value and variable definition
/// inline, so no count or length in it can exceed the bytes of the file; netCDF's own reader
/// still allocates and reads whatever it declares (a 700-byte file can ask for 700 MB and hold
/// the reading for seconds).
namespace ClassicHeader
{

/// What the header at the path declares beyond the file's end ("the header declares an
/// attribute of 335544576 values of 2 bytes, more than the file holds"), or "the file ends inside
/// its header" (netCDF would read the missing bytes as zeros, and a count of them); empty when
/// there is nothing of the kind, and for anything else (no such file, another format, a header
/// that breaks its own grammar): netCDF's own open judges those.
std::string FindOversizedEntry(const std::string& path);

} // namespace ClassicHeader
} // namespace sofa
