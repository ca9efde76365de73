#pragma once

// A test program runs the SOFA reading program of its own build tree: the loader would look for
// it next to the test program. VELOM_SOFA_READER in the environment names another one (the
// sanitized tree runs the reading-process suites once more against the program built as users
// build it).

#include <cstdlib>
#include <string>

#include "hrtf/AurnSOFAReadingProcess.h"

namespace sofaload
{

/// The reading program the tests use.
inline std::string ReaderProgram()
{
    const char* chosen = std::getenv("VELOM_SOFA_READER");
    if (chosen != nullptr && chosen[0] != '\0')
        return chosen;
    return std::string(VELOM_EXTERNALS_DIR) + "/" + Aurn::SOFAReadingProcess::programName;
}

inline const bool readerProgramSet = [] {
    Aurn::SOFAReadingProcess::SetProgram(ReaderProgram());
    // Each test runs in a short process of its own: no reading process ahead of need (the
    // tests of that switch it on).
    Aurn::SOFAReadingProcess::SetPrestart(false);
    return true;
}();

} // namespace sofaload
