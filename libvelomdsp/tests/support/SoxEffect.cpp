/*
 * Runs sox on one channel through a temporary folder: the samples are written as raw native
 * floats, sox reads and writes raw f32, and the result is read back. The second overload turns a
 * failure into a test failure.
 */
#include "SoxEffect.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>

#include "TestFolders.h"

namespace velomtest
{
bool RunSoxEffect(const std::vector<float>& input, unsigned int samplerate, const std::string& effect,
                  std::vector<float>& output, std::string& error)
{
    TemporaryFolder folder;
    const std::string in = folder / "in.f32";
    const std::string out = folder / "out.f32";
    std::string bytes(input.size() * sizeof(float), '\0');
    // An empty input gives an empty file, and memcpy is skipped for it.
    if (!input.empty())
        std::memcpy(bytes.data(), input.data(), bytes.size());
    WriteFileBytes(in, bytes);
    // The paths are single-quoted for the shell. effect is left unquoted, so it can hold a chain
    // of effects, and 2>&1 routes sox's messages into the error text.
    const std::string command = "sox -D -t f32 -r " + std::to_string(samplerate) + " -c 1 '" + in + "' -t f32 '" +
                                out + "' " + effect + " 2>&1";
    int status = -1;
    const std::string messages = RunCommand(command, &status);
    if (status != 0)
    {
        error = "sox failed (status " + std::to_string(status) + "): " + command + "\n" + messages;
        return false;
    }
    const std::string result = ReadFileBytes(out);
    // Trailing bytes that do not fill a whole float are dropped.
    output.assign(result.size() / sizeof(float), 0.0f);
    if (!output.empty())
        std::memcpy(output.data(), result.data(), output.size() * sizeof(float));
    return true;
}

std::vector<float> RunSoxEffect(const std::vector<float>& signal, double samplerate, const std::string& effects)
{
    std::vector<float> output;
    std::string error;
    // The rate is rounded to the nearest integer, so 44100.4 becomes 44100.
    if (!RunSoxEffect(signal, static_cast<unsigned int>(std::lround(samplerate)), effects, output, error))
    {
        ADD_FAILURE() << error << " (is sox installed? scripts/setup installs it)";
        return {};
    }
    return output;
}
} // namespace velomtest
