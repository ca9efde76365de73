/*
 * Checks the date utilities against fixed expectations and, for milliseconds converted to a struct
 * tm, against date(1) run in UTC. Each test first pins a time zone with ScopedTimeZone, because
 * the formatter and the converter both read the local zone. text() sends one instant through
 * Date's five-flag formatter, and isoOf prints a struct tm in the same layout that dateCommand
 * asks date(1) for, so the two strings compare directly.
 */
#include "utils/VelomDspDate.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace date_test
{

using velomdsp::Date;
using velomdsp::DateHelper;

namespace
{
// Sets TZ for the life of the object and makes the C library read it.
class ScopedTimeZone
{
public:
    // tzset must follow the change of TZ so that the C library's local-time conversions use the
    // new zone.
    explicit ScopedTimeZone(const char* zone) : variable("TZ", zone) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    velomtest::ScopedEnvironmentVariable variable;
};

std::string text(long long ms, bool date, bool time, bool seconds, bool day, bool underscores)
{
    return Date(ms).ConvertToString(date, time, seconds, day, underscores).Str();
}

std::string isoOf(const struct tm& t)
{
    char buffer[64];
    // Adds 1900 to the year and 1 to the zero-based month, and appends the weekday counted from
    // Sunday as 0, as the %w field of dateCommand does.
    snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d w%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday);
    return buffer;
}

// The independent answer of date(1) for a count of seconds since the epoch, in UTC.
std::string dateCommand(long long seconds)
{
    return velomtest::RunCommand("TZ=UTC date -u -d @" + std::to_string(seconds) + " '+%Y-%m-%d %H:%M:%S w%w'");
}
} // namespace

TEST(Date, TextFormsOfOneLocalTime)
{
    ScopedTimeZone zone("Europe/Paris");
    // Sunday 1 February 2015, 09:05:03 in Paris (08:05:03 UTC), plus 999 ms that never show.
    const long long ms = 1422777903999LL;
    const struct
    {
        bool date, time, seconds, day, underscores;
        const char* expected;
    } cases[] = {
        {true, true, true, false, false, "01/02/2015 - 09h05m03s"},
        {true, true, false, false, false, "01/02/2015 - 09:05"},
        {true, false, true, false, false, "01/02/2015"},
        {true, false, false, false, false, "01/02/2015"},
        {true, true, true, true, false, "Sun - 01/02/2015 - 09h05m03s"},
        {true, true, true, true, true, "Sun_01_02_2015_09h05m03s"},
        {true, true, false, false, true, "01_02_2015_09:05"},
        {false, true, false, false, false, "09:05"},
        {false, true, false, true, true, "09:05"},
        {false, true, true, false, false, "09h05m03s"},
        {false, false, true, true, true, ""},
    };
    // The table fixes these rules: seconds switch the time to the 09h05m03s form, underscores
    // replace the separators and slashes but not the colon, and the day name appears only with the
    // date. On failure the five flags print as digits to identify the row.
    for (const auto& c : cases)
        EXPECT_EQ(text(ms, c.date, c.time, c.seconds, c.day, c.underscores), c.expected)
            << c.date << c.time << c.seconds << c.day << c.underscores;
}

TEST(Date, LibraryAndJulianDayPathsMeetAtTheBoundary)
{
    ScopedTimeZone zone("UTC");
    const struct
    {
        long long ms;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01 00:00:00 w4"},
        {86399999, "1970-01-01 23:59:59 w4"}, // Julian-day path
        {86400000, "1970-01-02 00:00:00 w5"}, // C library
        {2145916799999LL, "2037-12-31 23:59:59 w4"},
        {2145916800000LL, "2038-01-01 00:00:00 w5"},
        {2225972712000LL, "2040-07-15 13:45:12 w0"},
        {4102444800000LL, "2100-01-01 00:00:00 w5"},
    };
    for (const auto& c : cases)
    {
        const struct tm t = DateHelper::ConvertMillisecondsToLocalTime(c.ms);
        EXPECT_EQ(isoOf(t), c.expected) << c.ms;
        // date prints a trailing newline, hence the appended "\n". ms / 1000 drops the
        // milliseconds, so 86399999 asks for second 86399, 23:59:59.
        EXPECT_EQ(isoOf(t) + "\n", dateCommand(c.ms / 1000)) << c.ms;
    }
    // On the Julian-day path tm_yday stays -1, while the formatted text still carries the weekday.
    EXPECT_EQ(DateHelper::ConvertMillisecondsToLocalTime(86399999).tm_yday, -1);
    EXPECT_EQ(text(86399999, true, true, true, true, false), "Thu - 01/01/1970 - 23h59m59s");
}

TEST(Date, JulianDayPathFollowsTheLocalZone)
{
    ScopedTimeZone zone("Asia/Tokyo"); // UTC+9 without daylight saving
    const struct tm t = DateHelper::ConvertMillisecondsToLocalTime(2225972712000LL);
    EXPECT_EQ(isoOf(t), "2040-07-15 22:45:12 w0");
    // 3600000 ms is 01:00 UTC, which is 10:00 nine hours east.
    const struct tm early = DateHelper::ConvertMillisecondsToLocalTime(3600000);
    EXPECT_EQ(isoOf(early), "1970-01-01 10:00:00 w4");
}

TEST(Date, CurrentDateFollowsTheWallClock)
{
    ScopedTimeZone zone("UTC");
    const time_t before = time(nullptr);
    const long long now = Date::GetCurrentSystemTime();
    const time_t after = time(nullptr);
    EXPECT_GE(now / 1000, before);
    EXPECT_LE(now / 1000, after);
    const std::string current = Date::GetCurrentDate(true, true, true, false, false).Str();
    // dd/mm/yyyy - HHhMMmSSs is 10 + 3 + 9 = 22 characters, with slashes at offsets 2 and 5 and
    // the separator at 10 to 12.
    ASSERT_EQ(current.size(), 22u) << current;
    EXPECT_EQ(current.substr(2, 1) + current.substr(5, 1) + current.substr(10, 3), "// - ");
}

TEST(SystemInfos, OperatingSystemNameIsSevenCharacters)
{
    const std::string name = velomdsp::SystemInfos::GetOperatingSystemNameWithoutVersion().Str();
    // The trailing space is part of the name and counts toward the seven characters.
    EXPECT_EQ(name, "Mac OS ");
    EXPECT_EQ(name.size(), 7u);
}

} // namespace date_test
