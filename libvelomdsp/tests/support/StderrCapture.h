#pragma once

#include <string>

namespace velomdsp::testing
{

/// Collects what is written to file descriptor 2 while the object lives; Text() ends the
/// capture and returns it.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text();

private:
    void restore();

    int savedFd = -1;
    int fileFd = -1;
    std::string text;
};

/// The report as the system log echoes it on standard error: "velomdsp[<pid>]: " + text.
std::string EchoedReport(const std::string& text);

} // namespace velomdsp::testing
