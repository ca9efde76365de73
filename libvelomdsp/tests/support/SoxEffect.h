#pragma once

#include <string>
#include <vector>

namespace velomtest
{
/// Runs a mono float signal through a sox effect chain and returns what sox wrote: the signal is
/// written as raw 32-bit floats, `sox -D` (no dither) reads it at the given rate, applies
/// `effects` (for example "delay 10s" or "biquad 1 0 0 1 0 0") and writes raw floats back.
/// Fails the calling test (ADD_FAILURE) and returns an empty signal when sox cannot be run.
std::vector<float> RunSoxEffect(const std::vector<float>& signal, double samplerate, const std::string& effects);
} // namespace velomtest
