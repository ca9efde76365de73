#pragma once
// The header table ("HrtfInfos") of SDIF measurement files: HRTF sets ("hrtf"), near-field
// compensation filters ("near") and transaural sets ("b2t"). Nothing here throws: a missing
// table, key or file answers false.
#include <cstdint>

#include "files/VelomDspFile.h"
#include "hrtf/AurnHrtfHeaderInfos.h"

struct SdifFileS;

namespace Aurn
{
namespace SdifHrtfUtils
{

/// Reads the table of an open file into header (from a fresh record: keys not found leave their
/// initial values); true only when all fifteen keys were found, every count was not negative and
/// "DataType" and "FiltersType" name a known kind.
bool GetHrtfHeaderInfos(SdifFileS* file, HrtfHeaderInfos& header);
/// The same from a file it opens and closes; false for an empty path or a file it cannot open.
bool GetHrtfHeaderInfos(const velomdsp::File& file, HrtfHeaderInfos& header);

/// One key each; true and the output written only when the key is found (and valid).
bool GetHrtfType(SdifFileS* file, Hrtfs::Architecture& architecture);
bool GetHrtfType(const velomdsp::File& file, Hrtfs::Architecture& architecture);
bool GetFilterType(SdifFileS* file, Hrtfs::FilterType& filterType);
bool GetSampleRate(SdifFileS* file, std::uint32_t& samplingRate);
bool GetNumChannels(SdifFileS* file, std::uint32_t& numChannels);
bool GetNumPoints(SdifFileS* file, std::uint32_t& numPoints);
bool GetNumCoefficients(SdifFileS* file, std::uint32_t& numCoefficients);

/// True when the file's "DataType" is the expected architecture.
bool CheckHrtfType(const velomdsp::File& file, const Hrtfs::Architecture& expected);

/// Opens the file once, through velomdsp::RegularFile::Open (whose refusal of a path that is no
/// regular file, or of an SDIF file larger than its limit, answers null here), checks on that
/// descriptor that it holds an SDIF file and hands the descriptor to the SDIF library, which reads
/// its general header and text chunks: the path is never opened again, so one replaced after the
/// check (by a FIFO, say) cannot make the reading wait. Null when the path is empty, the file is
/// missing, is no regular file, is not an SDIF file or cannot be opened.
SdifFileS* OpenForReading(const velomdsp::File& file);

} // namespace SdifHrtfUtils
} // namespace Aurn
