/*
 * Reads the wall clock and turns millisecond counts into local date and time text. The converter
 * uses localtime_r inside its range and its own day arithmetic outside it.
 */
#include "utils/VelomDspDate.h"

#include <time.h>

namespace velomdsp
{
namespace
{
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

String twoDigits(int value)
{
    // Pads to two digits, so 7 becomes "07".
    return String(static_cast<unsigned int>(value), String("%02d"));
}
} // namespace

long long Date::GetCurrentSystemTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000LL + static_cast<long long>(now.tv_nsec) / 1000000LL;
}

String Date::GetCurrentDate(bool withDate, bool withTime, bool withSeconds, bool withDayName, bool withUnderscores)
{
    return Date(GetCurrentSystemTime()).ConvertToString(withDate, withTime, withSeconds, withDayName, withUnderscores);
}

String Date::GetDayOfWeekName(int weekday)
{
    // The double modulo maps any int into 0 to 6, so -1 gives "Sat" and 8 gives "Mon".
    return String(DayNames[((weekday % 7) + 7) % 7]);
}

String Date::ConvertToString(bool withDate, bool withTime, bool withSeconds, bool withDayName, bool withUnderscores) const
{
    const struct tm local = DateHelper::ConvertMillisecondsToLocalTime(milliseconds);
    const char* const dateSeparator = withUnderscores ? "_" : "/";
    const char* const partSeparator = withUnderscores ? "_" : " - ";

    String time;
    if (withTime)
    {
        time = twoDigits(local.tm_hour);
        // With seconds the time reads 09h05m07s, without them 09:05.
        time += withSeconds ? "h" : ":";
        time += twoDigits(local.tm_min);
        if (withSeconds)
        {
            time += "m";
            // The seconds come from the count itself, not from the broken-down time.
            time += twoDigits(static_cast<int>((milliseconds / 1000) % 60));
            time += "s";
        }
    }
    if (!withDate)
        return time;

    String text;
    if (withDayName)
    {
        text += GetDayOfWeekName(local.tm_wday);
        text += partSeparator;
    }
    text += twoDigits(local.tm_mday);
    text += dateSeparator;
    text += twoDigits(local.tm_mon + 1);
    text += dateSeparator;
    text += String(local.tm_year + 1900);
    if (withTime)
    {
        text += partSeparator;
        text += time;
    }
    return text;
}

struct tm DateHelper::ConvertMillisecondsToLocalTime(long long milliseconds)
{
    struct tm result{};
    const time_t seconds = static_cast<time_t>(milliseconds / 1000);
    // One unsigned comparison checks both ends: counts below one day wrap to huge values and fail,
    // as do counts past the upper bound.
    if (static_cast<unsigned long long>(milliseconds) - 86400000ULL < 2145830400000ULL)
    {
        localtime_r(&seconds, &result);
        return result;
    }

    struct tm start{};
    start.tm_year = 71;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    time_t r = mktime(&start);
    if (r < 0)
        r = 0;
    // r is the UTC second count of local midnight at the start of 1971, so adjustment carries the
    // local zone's offset into the day arithmetic. A negative mktime result is taken as 0.
    const long long adjustment = 31536000LL - static_cast<long long>(r);
    const long long jdm = static_cast<long long>(seconds) + adjustment + 210866803200LL;
    const long long days = jdm / 86400;
    // These integer steps turn the day number into a Gregorian day, month and year. m counts
    // months from March, so m / 10 is 1 for January and February and moves them into the next
    // year.
    const long long a = days + 32044;
    const long long b = (4 * a + 3) / 146097;
    const long long c = a - (146097 * b) / 4;
    const long long d = (4 * c + 3) / 1461;
    const long long e = c - (1461 * d) / 4;
    const long long m = (5 * e + 2) / 153;
    result.tm_mday = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    result.tm_mon = static_cast<int>(m + 2 - 12 * (m / 10));
    result.tm_year = static_cast<int>(100 * b + d - 6700 + m / 10);
    result.tm_wday = static_cast<int>((days + 1) % 7);
    result.tm_yday = -1;
    result.tm_isdst = -1;
    // t is the seconds into the day, split into hours, minutes and seconds.
    const long long t = jdm - 86400 * days;
    result.tm_hour = static_cast<int>(t / 3600);
    result.tm_min = static_cast<int>((t % 3600) / 60);
    result.tm_sec = static_cast<int>(t % 60);
    return result;
}

String SystemInfos::GetOperatingSystemNameWithoutVersion()
{
    return String("Mac OS ");
}
} // namespace velomdsp
