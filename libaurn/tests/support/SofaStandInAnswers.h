#pragma once

// Answers as the SOFA reading program writes them, for the stand-in programs of the reading-process
// tests, and what those programs note.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "hrtf/AurnSOFASetTransfer.h"

namespace sofaload
{

/// The refusal the loader gives for a file the reading process did not read.
inline std::string NotRead(const std::string& path, const std::string& cause)
{
    return path + " could not be read (" + cause + ")";
}

/// An answer as the reading program writes it on its pipe: its length, then the bytes.
inline std::string WithLength(const std::string& answer)
{
    const std::uint64_t length = answer.size();
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + answer;
}

/// A well-formed set of one point with two coefficients per channel, as the reading side builds
/// it (channels other than 2 only for answers the host must refuse).
inline Aurn::SOFASetTransfer::Answer OnePointSet(std::uint32_t channels = 2)
{
    Aurn::HrtfHeaderInfos header;
    header.filterType = Aurn::Hrtfs::FIR;
    header.numChannels = channels;
    header.numCoefficients = 2;
    header.samplingRate = 48000;
    Aurn::SOFASetTransfer::Answer answer = Aurn::SOFASetTransfer::BeginSet(header, 1);
    const float head[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    std::copy(head, head + 4, answer.heads);
    const double values[6] = {1.0, 0.5, -1.0, 0.25, 0.125, -0.5};
    std::copy(values, values + std::min<std::uint32_t>(channels, 3) * 2, answer.values);
    return answer;
}

/// The lines of a text file (none when it is absent): what a stand-in or a noting script wrote.
inline std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace sofaload
