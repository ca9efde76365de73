#pragma once

#include "text/VelomDspString.h"

#include <ctime>

namespace velomdsp
{
// A point in time as milliseconds since 1970-01-01 00:00:00 UTC, written as local time.
class Date
{
public:
    explicit Date(long long millisecondsSinceEpoch = 0) : milliseconds(millisecondsSinceEpoch) {}

    // The current time as ConvertToString writes it with the same flags.
    static String GetCurrentDate(bool withDate, bool withTime, bool withSeconds, bool withDayName, bool withUnderscores);
    // The wall clock in milliseconds, read at every call.
    static long long GetCurrentSystemTime();

    // "DD/MM/YYYY - HHhMMmSSs" and its variants; with underscores every separator is "_".
    String ConvertToString(bool withDate, bool withTime, bool withSeconds, bool withDayName, bool withUnderscores) const;
    static String GetDayOfWeekName(int weekday);

    long long GetMilliseconds() const { return milliseconds; }

private:
    long long milliseconds;
};

class DateHelper
{
public:
    // The local time of a millisecond count: the C library between 1970-01-02 and 2038-01-01 UTC,
    // otherwise a Julian-day computation (day of the year and daylight flag then -1).
    static struct tm ConvertMillisecondsToLocalTime(long long milliseconds);
};

class SystemInfos
{
public:
    static String GetOperatingSystemNameWithoutVersion();
};
} // namespace velomdsp
