#pragma once

#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnHrtfHeaderInfos.h"

namespace Aurn
{

/// The small binary form in which the SOFA reading process hands its answer to the host: a set
/// (header counts and texts, then every point's position, ITD and coefficients as 32-bit floats)
/// or the message of a refusal. Both sides run on one machine, so numbers are in its own byte
/// order. The host checks an answer strictly before anything of it is used: the magic and the
/// version, every count against the others and against the limits, every text's length, every
/// value finite, and the total length to the byte.
///
///   "AURNSOFA" | u32 version | u32 kind (1 set, 2 refusal)
///   refusal:   text
///   set:       u32 filter type | u32 points | u32 channels | u32 coefficients | u32 rate
///              | text owner | text subject | text copyright | text date
///              | u32 attributes | attributes x (text name | text value)
///              | points x (f32 x, y, z | f32 itd | channels x coefficients f32)
///   text:      u32 length | length bytes
class SOFASetTransfer
{
public:
    /// What an answer holds.
    enum class Kind
    {
        Set,
        Refusal,
        Malformed
    };

    /// The most filter values a set may hold in all (as the SOFA loader allows).
    static constexpr std::uint64_t maxValues = std::uint64_t(1) << 28;

    /// The answer for a set read in this process (a binaural FIR or biquad set of two channels).
    static std::string EncodeSet(const HrtfHeaderInfos& header, const std::vector<HrtfPoint>& points);
    /// The answer for a refusal: the loader's message, a zero byte in it written as "?".
    static std::string EncodeRefusal(const std::string& message);

    /// Checks and reads an answer. Set: the header's counts, rate, filter type and texts (the
    /// other header fields are left as they were) and the points, indexed in order. Refusal: the
    /// message. Malformed: what is wrong, in fault; the outputs are left as they were.
    static Kind Decode(const std::string& answer, HrtfHeaderInfos& header, std::vector<HrtfPoint>& points,
                       std::string& message, std::string& fault);
};

} // namespace Aurn
