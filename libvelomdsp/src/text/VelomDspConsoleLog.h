#pragma once

#include <sstream>

#include "text/VelomDspString.h"

namespace velomdsp
{

/// Writes reports to the system log (identifier "velomdsp", user facility, notice priority,
/// with the process id), echoed on standard error. The log is opened and closed per message.
class ConsoleLog
{
public:
    static void Print(const std::ostringstream& stream);
    /// The text followed by one line feed.
    static void Print(const String& text);
};

} // namespace velomdsp
