#pragma once

// A test program runs the SOFA reading program of its own build tree: the loader would look for
// it next to the test program.

#include <string>

#include "hrtf/AurnSOFAReadingProcess.h"

namespace sofaload
{

inline const bool readerProgramSet = [] {
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    // Each test runs in a short process of its own: no reading process ahead of need (the
    // tests of that switch it on).
    Aurn::SOFAReadingProcess::SetPrestart(false);
    return true;
}();

} // namespace sofaload
