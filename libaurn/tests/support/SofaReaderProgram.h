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

/// The reading process's settings as a test program keeps them between its tests: this tree's
/// program, no start ahead of need, and the loader's own time and CPU limits.
inline void RestoreReaderSettings()
{
    Aurn::SOFAReadingProcess::SetPrestart(false);
    Aurn::SOFAReadingProcess::SetTimeLimit(10.0);
    Aurn::SOFAReadingProcess::SetTimeCap(30.0);
    Aurn::SOFAReadingProcess::SetCpuLimit(15.0);
    // Ends the reading process that the test may have left: the next test starts afresh.
    Aurn::SOFAReadingProcess::SetProgram(ReaderProgram());
}

/// Held by a test that changes the reading process's settings (SetProgram, SetTimeLimit,
/// SetCpuLimit, SetPrestart): puts them back however the test ends, a failed assertion or an
/// exception included, so that the next test of the same process finds them as it expects.
class ReaderSettingsRestorer
{
public:
    ReaderSettingsRestorer() = default;
    ~ReaderSettingsRestorer() { RestoreReaderSettings(); }
    ReaderSettingsRestorer(const ReaderSettingsRestorer&) = delete;
    ReaderSettingsRestorer& operator=(const ReaderSettingsRestorer&) = delete;
};

inline const bool readerProgramSet = [] {
    // Each test runs in a short process of its own: no reading process ahead of need (the
    // tests of that switch it on).
    RestoreReaderSettings();
    return true;
}();

} // namespace sofaload
