#include "SoxEffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "TestFolders.h"

namespace velomtest
{
std::vector<float> RunSoxEffect(const std::vector<float>& signal, double samplerate, const std::string& effects)
{
    TemporaryFolder folder;
    const std::string in = folder / "in.f32";
    const std::string out = folder / "out.f32";
    std::string bytes(signal.size() * sizeof(float), '\0');
    if (!signal.empty())
        std::memcpy(bytes.data(), signal.data(), bytes.size());
    WriteFileBytes(in, bytes);
    std::ostringstream command;
    command.precision(17);
    command << "sox -D -t raw -e floating-point -b 32 -c 1 -r " << samplerate << " '" << in
            << "' -t raw -e floating-point -b 32 -c 1 '" << out << "' " << effects << " 2>&1";
    int status = -1;
    const std::string messages = RunCommand(command.str(), &status);
    if (status != 0)
    {
        ADD_FAILURE() << "sox failed (status " << status << "; is sox installed? scripts/setup installs it): "
                      << command.str() << "\n" << messages;
        return {};
    }
    const std::string result = ReadFileBytes(out);
    std::vector<float> samples(result.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), result.data(), samples.size() * sizeof(float));
    return samples;
}
} // namespace velomtest
