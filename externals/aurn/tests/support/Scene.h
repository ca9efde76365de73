// The demo's configuration and the message tables that every real-time test sends.
#pragma once

#include "AurnHost.h"

#include <string>
#include <vector>

namespace aurntest
{

/// Two mono sources on four speakers, one room, one equaliser cell per speaker.
Config DemoConfig();
/// Noise on source 1 and clicks on source 2, n frames at 48 kHz.
std::vector<std::vector<double>> DemoInputs(size_t n);
/// One valid message of every row of the source, room, channel, position and attribute tables.
const std::vector<std::string>& TableMessages();
/// The names the class answers: its messages and its attributes.
const std::vector<std::string>& ClassNames();

} // namespace aurntest
