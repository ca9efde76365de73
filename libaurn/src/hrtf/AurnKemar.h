#pragma once

namespace Aurn
{
namespace Kemar
{
/// The built-in binaural set: 710 records of 26 floats, record g for point g of the full-sphere
/// grid. Value 0 is the left ear's delay in milliseconds (0.638 to 1.362, 1 at the front, back
/// and zenith); values 1 to 25 the left ear's filter as six biquad sections in the 4n+1 layout.
/// The right ear of a point is the left ear of its mirrored point.
constexpr unsigned int hrtf_2b_KEMAR_44100_numRecords = 710;
constexpr unsigned int hrtf_2b_KEMAR_44100_recordLength = 26;
extern const float hrtf_2b_KEMAR_44100[710 * 26];
} // namespace Kemar
} // namespace Aurn
