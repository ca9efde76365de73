#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <vector>

#include "files/VelomDspFile.h"
#include "text/VelomDspString.h"

namespace Aurn
{

/// Max coll text: lines "<index>, <numbers>;" numbered 1, 2, 3 ... without a gap. The numbers of
/// a line are those between its first comma and the first semicolon after that comma. Parsed whole at
/// construction, numbers in the "C" locale. A line without a comma or a semicolon, or whose index
/// is not the next one, is skipped, so a line out of order ends the useful part of the text.
/// Entry 1 fixes the count of numbers per entry; later entries keep at most that many.
class MaxMSPCollFileParser
{
public:
    explicit MaxMSPCollFileParser(std::istream& stream);

    std::map<std::int32_t, std::vector<float>> entries;
    /// The index of the last accepted line (0 when none).
    std::int32_t numEntries = 0;
    /// Numbers read on entry 1 (0 until it is read).
    std::int32_t numbersPerEntry = 0;
};

/// The sampling rate written after the last "-" of the file name, up to its ".coll" or ".col"
/// extension (any case) or to the end of a name without one ("set-48000.coll" and "set-48000"
/// give 48000); the default when there is none or it is not a positive number. Only the last
/// path component is read.
unsigned int GetSamplingRateFromCollFileName(const velomdsp::File& file, unsigned int defaultRate);

/// The text between the first and the second "-" of the file name ("hrtf-1002-44100.coll" gives
/// "1002"); the default when there are not two. Only the last path component is read.
velomdsp::String GetSubjectFromCollFilename(const velomdsp::File& file, const velomdsp::String& defaultSubject);

} // namespace Aurn
