// Fuzz target aurn_messages: random message lists to aurn.aurn_~ through the host stand-in's
// harness (see tests/fuzz/MessageLines.h for the input form). A first line "config <n>" picks the
// box among a few configurations (angular panning on four speakers, binaural, Ambisonics). Every
// output sample must stay finite, and the sanitizers must stay quiet.
#include "../support/AurnHost.h"
#include "../support/Scene.h"
#include "MessageLines.h"

#include <cstdlib>

namespace
{

aurntest::Config ConfigNumber(long n)
{
    switch (n % 3)
    {
    case 1:
        return aurntest::Config::Binaural();
    case 2:
        return aurntest::Config::Hoa(8, "hoa3d", "hoa3d");
    default:
        return aurntest::DemoConfig();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<velomfuzz::Step> steps = velomfuzz::readSteps(data, size);
    long config = 0;
    if (!steps.empty() && steps.front().message.rfind("config ", 0) == 0)
    {
        config = std::labs(std::strtol(steps.front().message.c_str() + 7, nullptr, 10) % 3);
        steps.erase(steps.begin());
    }
    aurntest::AurnHost h(48000.0, 64);
    t_object* box = h.Create(ConfigNumber(config));
    if (!box)
        velomfuzz::fail("the configuration did not make a box", config, 0, 0.0);
    h.Play(box, aurntest::DemoInputs(48000));
    if (!h.host().startDsp(48000, 64))
        velomfuzz::fail("the chain did not start", config, 0, 0.0);
    for (const velomfuzz::Step& step : steps)
    {
        if (step.run)
            h.host().runVectors(step.vectors);
        else if (step.target.empty())
            h.host().send(box, step.inlet, step.message);
    }
    h.host().runVectors(4);
    velomfuzz::expectFinite(h.Recorded(box));
    return 0;
}
