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
/// The built-in symmetric transaural set as coll text: 34 lines "k, 0.000000 v1 ... v25;", line
/// 2e + 1 holding the shuffler's sum filter and line 2e + 2 its difference filter for the
/// loudspeaker 10 (e + 1) degrees to the left, each six biquad sections in the 4n + 1 layout.
extern const char* const hrtf_2bt_KEMAR_44100_coll;
} // namespace Kemar
} // namespace Aurn
