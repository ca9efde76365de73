#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnHrtfHeaderInfos.h"

namespace Aurn
{

/// The small binary form in which the SOFA reading process hands its answer to the host: a set
/// (header counts and texts, every point's position and ITD as 32-bit floats, then every
/// coefficient as a 64-bit float, the form the file holds them in, so that the reading side reads
/// a set's data straight into its answer) or the message of a refusal. Both sides run on one
/// machine, so numbers are in its own byte order. The host checks an answer strictly before
/// anything of it is used: the magic and the version, every count against the others and against
/// the limits, every text's length, every value finite (as the float the set keeps), and the
/// total length to the byte. It decodes the values as they come, straight into the set's points.
///
///   "AURNSOFA" | u32 version | u32 kind (1 set, 2 refusal)
///   refusal:   text
///   set:       u32 head length (bytes from the answer's start to the coefficients)
///              | u32 filter type | u32 points | u32 channels | u32 coefficients | u32 rate
///              | text owner | text subject | text copyright | text date
///              | u32 attributes | attributes x (text name | text value)
///              | zero bytes up to a multiple of 8 from the answer's start
///              | points x (f32 x, y, z | f32 itd)
///              | points x channels x coefficients f64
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

    /// The most measurements (points) a set may hold: each costs the host a point of its own
    /// besides its coefficients.
    static constexpr std::uint64_t maxPoints = std::uint64_t(1) << 20;
    /// The most coefficient bytes a set may take as the host keeps them (32-bit floats).
    static constexpr std::uint64_t maxCoefficientBytes = std::uint64_t(512) << 20;
    /// The most filter values a set may hold in all.
    static constexpr std::uint64_t maxValues = maxCoefficientBytes / sizeof(float);
    /// The longest answer the host takes: the values as doubles, the points, the texts.
    static constexpr std::uint64_t maxAnswer = maxValues * 8 + maxPoints * 16 + (std::uint64_t(64) << 20);

    /// On the reading program's pipe each answer follows its u64 length. Before it may come
    /// notices: a u64 with this bit set, the rest of its bits the bytes of data the read has
    /// declared (the host's time cap grows with them).
    static constexpr std::uint64_t noticeBit = std::uint64_t(1) << 63;

    /// Why a set of that many points, channels and coefficients (per filter) is larger than
    /// the host takes ("a set of ... is larger than the host takes (...)"); empty when it is not.
    static std::string Oversize(std::uint64_t points, std::uint64_t channels, std::uint64_t coefficients);

    /// An answer as the reading side builds it: allocated once, a set's points and values left
    /// unwritten for the loader to write in place.
    struct Answer
    {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        /// A set's points: x, y, z, itd per point.
        float* heads = nullptr;
        /// A set's values: points x channels x coefficients.
        double* values = nullptr;

        /// A copy of the bytes (tests, fuzzing).
        std::string Copy() const { return std::string(bytes.get(), size); }
    };

    /// A set's answer for the header's counts, rate, filter type and texts, with numPoints points
    /// whose heads and values the caller writes before the answer is sent. Throws
    /// std::bad_alloc when there is no room.
    static Answer BeginSet(const HrtfHeaderInfos& header, std::uint32_t numPoints);
    /// The answer for a refusal: the loader's message, a zero byte in it written as "?".
    static Answer EncodeRefusal(const std::string& message);

    /// Checks and reads an answer that comes in pieces, the values going straight into the
    /// points of the set being decoded.
    class Decoder
    {
    public:
        Decoder();
        ~Decoder();
        Decoder(const Decoder&) = delete;
        Decoder& operator=(const Decoder&) = delete;

        /// The next bytes of the answer; false once it is known to be malformed (the rest need
        /// not be given).
        bool Take(const char* bytes, std::size_t count);
        /// Forgets what was taken: the next bytes begin an answer.
        void Reset();
        /// Whether the bytes so far begin a refusal (known after the first 16).
        bool IsRefusal() const;
        /// After the last bytes: the kind. Set: the header's counts, rate, filter type and texts
        /// (the other header fields are left as they were) and the points, indexed in order.
        /// Refusal: the message. Malformed (also an answer cut short or followed by more bytes):
        /// what is wrong, in fault; the outputs are left as they were.
        Kind Finish(HrtfHeaderInfos& header, std::vector<HrtfPoint>& points, std::string& message,
                    std::string& fault);

    private:
        struct State;
        std::unique_ptr<State> state;
    };

    /// Checks and reads a whole answer (Decoder over its bytes).
    static Kind Decode(const std::string& answer, HrtfHeaderInfos& header, std::vector<HrtfPoint>& points,
                       std::string& message, std::string& fault);
};

} // namespace Aurn
