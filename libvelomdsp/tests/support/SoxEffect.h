#pragma once

#include <string>
#include <vector>

namespace velomtest
{
/// Filters one channel of samples with sox: writes them as raw 32-bit floats, runs
/// `sox -D -t f32 -r <rate> -c 1 in -t f32 out <effect>` and reads the result back. effect is
/// the effect chain as it is written on sox's command line. Returns false with a message in
/// error when sox is missing or fails.
bool RunSoxEffect(const std::vector<float>& input, unsigned int samplerate, const std::string& effect,
                  std::vector<float>& output, std::string& error);

/// The same for tests that want the filtered signal only: a failure to run sox fails the calling
/// test (ADD_FAILURE) and gives an empty signal.
std::vector<float> RunSoxEffect(const std::vector<float>& signal, double samplerate, const std::string& effects);
} // namespace velomtest
