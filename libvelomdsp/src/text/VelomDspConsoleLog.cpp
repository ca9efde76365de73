/*
 * Sends each report to the system log, echoed on standard error.
 */
#include "text/VelomDspConsoleLog.h"

#include <syslog.h>

namespace velomdsp
{

void ConsoleLog::Print(const std::ostringstream& stream)
{
    const std::string text = stream.str();
    openlog("velomdsp", LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR, LOG_USER);
    setlogmask(LOG_UPTO(LOG_NOTICE));
    // The text goes as a %s argument, so percent signs in it print as they are.
    syslog(LOG_NOTICE, "%s", text.c_str());
    closelog();
}

void ConsoleLog::Print(const String& text)
{
    std::ostringstream stream;
    stream << text << "\n";
    Print(stream);
}

} // namespace velomdsp
