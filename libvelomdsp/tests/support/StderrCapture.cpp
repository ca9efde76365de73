/*
 * Sends file descriptor 2 into an unlinked temporary file while a StderrCapture lives. restore
 * puts the old descriptor back and reads the file into text.
 */
#include "StderrCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velomdsp::testing
{

StderrCapture::StderrCapture()
{
    // Flushing first sends output buffered before the capture to the real stderr.
    std::fflush(stderr);
    char name[] = "/tmp/velomdsp-stderr-XXXXXX";
    fileFd = mkstemp(name);
    if (fileFd < 0)
        std::abort();
    // Unlinking at once makes the file vanish when fileFd is closed.
    unlink(name);
    savedFd = dup(2);
    dup2(fileFd, 2);
}

StderrCapture::~StderrCapture()
{
    restore();
}

void StderrCapture::restore()
{
    // After the first call savedFd is -1, so Text() followed by the destructor restores only once.
    if (savedFd < 0)
        return;
    std::fflush(stderr);
    dup2(savedFd, 2);
    close(savedFd);
    savedFd = -1;
    char buffer[4096];
    // Writes left the offset at the end, so it is moved back to the start before reading.
    lseek(fileFd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fileFd, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fileFd);
    fileFd = -1;
}

std::string StderrCapture::Text()
{
    restore();
    return text;
}

std::string EchoedReport(const std::string& text)
{
    std::string echoed = "velomdsp[" + std::to_string(getpid()) + "]: " + text;
    // A newline is added unless the text already ends with one.
    if (echoed.empty() || echoed.back() != '\n')
        echoed += '\n';
    return echoed;
}

} // namespace velomdsp::testing
