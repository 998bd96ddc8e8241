/*
 * Checks dates stored as a count of 100-nanosecond ticks since 1 January of year 1. Fields are
 * turned into ticks and back, then compared with the C library's calendar and with a day-by-day
 * walk that uses simple counting. Further tests cover field validation, text formats, arithmetic
 * and the two clock readings. The time zone helper changes the environment of the whole process,
 * so the local time test must not overlap with other code that reads it.
 */
#include "Misc/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace
{
// Sets TZ for one test and restores the previous value, so tests do not depend on the machine's zone.
class FScopedTimeZone
{
public:
    explicit FScopedTimeZone(const char* Zone)
    {
        // The text is copied into a string because the pointer from getenv may become invalid once
        // setenv changes the variable.
        if (const char* Previous = std::getenv("TZ"))
            Saved = Previous;
        setenv("TZ", Zone, 1);
        // The C library caches the zone, so it has to be told to read TZ again, here and after the
        // restore.
        tzset();
    }
    ~FScopedTimeZone()
    {
        // A variable that was not set is removed again rather than set to empty text, since the
        // two can mean different zones.
        if (Saved)
            setenv("TZ", Saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the zone a second time from its own destructor, possibly while another
    // scope is still active.
    FScopedTimeZone(const FScopedTimeZone&) = delete;
    FScopedTimeZone& operator=(const FScopedTimeZone&) = delete;

private:
    // Empty means that TZ was not set when the scope began.
    std::optional<std::string> Saved;
};

// The fields stand in the order of the date constructor's parameters, so a table row reads like a
// constructor call.
struct FFields
{
    int32 Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Labels a failing row. Numbers are not padded, so 7:05 appears as 7:5.
std::string Describe(const FFields& F)
{
    return std::to_string(F.Year) + "-" + std::to_string(F.Month) + "-" + std::to_string(F.Day) + " " +
           std::to_string(F.Hour) + ":" + std::to_string(F.Minute) + ":" + std::to_string(F.Second) + "." +
           std::to_string(F.Millisecond);
}
} // namespace

TEST(DateTime, ComponentsSurviveTheTickCount)
{
    // The rows sit on both sides of the places where leap years matter: 1900 and 2100 have no 29
    // February, while 2000 and 400 are leap years. The first and last dates of the supported range
    // are included, down to the last millisecond.
    const FFields Cases[] = {
        {1, 1, 1, 0, 0, 0, 0},           {1970, 1, 1, 0, 0, 0, 0},        {1900, 2, 28, 12, 0, 0, 0},
        {1900, 3, 1, 0, 0, 0, 0},        {2000, 2, 29, 23, 59, 59, 999},  {2000, 12, 31, 1, 2, 3, 4},
        {2023, 2, 28, 6, 30, 0, 500},    {2024, 2, 29, 7, 5, 3, 9},       {2024, 3, 1, 0, 0, 0, 0},
        {2024, 12, 31, 23, 59, 59, 999}, {2100, 2, 28, 0, 0, 0, 0},       {2100, 3, 1, 0, 0, 0, 0},
        {400, 12, 31, 0, 0, 0, 0},       {9999, 12, 31, 23, 59, 59, 999},
    };
    for (const FFields& F : Cases)
    {
        SCOPED_TRACE(Describe(F));
        ASSERT_TRUE(FDateTime::Validate(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.Millisecond));
        const FDateTime Date(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.Millisecond);
        EXPECT_EQ(Date.GetYear(), F.Year);
        EXPECT_EQ(Date.GetMonth(), F.Month);
        EXPECT_EQ(Date.GetDay(), F.Day);
        EXPECT_EQ(Date.GetHour(), F.Hour);
        EXPECT_EQ(Date.GetMinute(), F.Minute);
        EXPECT_EQ(Date.GetSecond(), F.Second);
        EXPECT_EQ(Date.GetMillisecond(), F.Millisecond);
    }
}

TEST(DateTime, TickCountMatchesTheSystemCalendar)
{
    // The Unix epoch lies 719162 days after 0001-01-01.
    EXPECT_EQ(FDateTime(1970, 1, 1).GetTicks(), 621355968000000000LL);
    // Year 1 starts at tick 0. The epoch value above is 719162 days times 864000000000 ticks per
    // day.
    EXPECT_EQ(FDateTime(1, 1, 1).GetTicks(), 0);

    // timegm is an independent answer for the seconds since the epoch.
    const FFields Cases[] = {{1970, 1, 2, 0, 0, 0, 0},  {2000, 2, 29, 12, 34, 56, 0},
                             {2024, 2, 29, 0, 0, 0, 0}, {2038, 1, 19, 3, 14, 8, 0},
                             {2100, 3, 1, 0, 0, 0, 0},  {1969, 12, 31, 23, 59, 59, 0},
                             {1601, 1, 1, 0, 0, 0, 0}};
    const FDateTime Epoch(1970, 1, 1);
    for (const FFields& F : Cases)
    {
        SCOPED_TRACE(Describe(F));
        std::tm Fields{};
        // The C structure counts years from 1900 and months from 0, so the row for 1601 stores
        // -299, which is valid.
        Fields.tm_year = F.Year - 1900;
        Fields.tm_mon = F.Month - 1;
        Fields.tm_mday = F.Day;
        Fields.tm_hour = F.Hour;
        Fields.tm_min = F.Minute;
        Fields.tm_sec = F.Second;
        // timegm reads the fields as UTC, so the machine's zone has no influence. Dates before
        // 1970 come out negative: the last second of 1969 gives -1. The 2038 row is the first
        // second that does not fit in 32 bits.
        const int64 Expected = static_cast<int64>(timegm(&Fields));
        const FTimespan Since = FDateTime(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second) - Epoch;
        EXPECT_EQ(Since.GetTicks(), Expected * ETimespan::TicksPerSecond);
    }
}

TEST(DateTime, EveryDayFollowsItsPredecessor)
{
    // Walk all days of years 1..9999: each is the next day of the same month, or the first of the next month
    // after that month's last day, or 1 January after 31 December.
    const int64 LastDay = FDateTime(9999, 12, 31).GetTicks() / ETimespan::TicksPerDay;
    // Describes day 0, which the loop skips. Each pass therefore moves these counters forward
    // first and compares them afterwards.
    int32 Year = 1, Month = 1, Day = 1, DayOfYear = 1;
    for (int64 DayIndex = 1; DayIndex <= LastDay; ++DayIndex)
    {
        const FDateTime Date(DayIndex * ETimespan::TicksPerDay);
        if (Day < FDateTime::DaysInMonth(Year, Month))
        {
            ++Day;
        }
        else
        {
            Day = 1;
            // The remainder turns 12 into 1 and leaves the other months one higher. The year line
            // depends on this new month, so the two cannot be swapped.
            Month = Month % 12 + 1;
            Year += Month == 1 ? 1 : 0;
        }
        // Uses the month and day already advanced above, so the count restarts on 1 January
        // without needing to know the length of the year.
        DayOfYear = (Month == 1 && Day == 1) ? 1 : DayOfYear + 1;
        // ASSERT ends the walk at the first wrong day; with EXPECT one early mistake could be
        // reported for millions of days.
        ASSERT_EQ(Date.GetYear(), Year) << DayIndex;
        ASSERT_EQ(Date.GetMonth(), Month) << DayIndex;
        ASSERT_EQ(Date.GetDay(), Day) << DayIndex;
        ASSERT_EQ(Date.GetDayOfYear(), DayOfYear) << DayIndex;
    }
    EXPECT_EQ(Year, 9999);
    // 9999 is not a leap year, so its last day is number 365.
    EXPECT_EQ(DayOfYear, 365);
}

TEST(DateTime, ValidateAndMonthLengthsTable)
{
    struct FCase
    {
        const char* Name;
        FFields F;
        bool bValid;
    };
    const FCase Cases[] = {
        {"leap day of a leap year", {2024, 2, 29, 0, 0, 0, 0}, true},
        {"leap day of a common year", {2023, 2, 29, 0, 0, 0, 0}, false},
        {"leap day of a century", {1900, 2, 29, 0, 0, 0, 0}, false},
        {"leap day of a 400th year", {2000, 2, 29, 0, 0, 0, 0}, true},
        {"31 April", {2024, 4, 31, 0, 0, 0, 0}, false},
        {"31 December", {2024, 12, 31, 0, 0, 0, 0}, true},
        {"day 0", {2024, 1, 0, 0, 0, 0, 0}, false},
        {"month 0", {2024, 0, 1, 0, 0, 0, 0}, false},
        {"month 13", {2024, 13, 1, 0, 0, 0, 0}, false},
        {"year 0", {0, 1, 1, 0, 0, 0, 0}, false},
        {"year 10000", {10000, 1, 1, 0, 0, 0, 0}, false},
        {"hour 24", {2024, 1, 1, 24, 0, 0, 0}, false},
        {"minute 60", {2024, 1, 1, 0, 60, 0, 0}, false},
        {"second 60", {2024, 1, 1, 0, 0, 60, 0}, false},
        {"millisecond 1000", {2024, 1, 1, 0, 0, 0, 1000}, false},
        {"negative hour", {2024, 1, 1, -1, 0, 0, 0}, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FFields& F = Case.F;
        EXPECT_EQ(FDateTime::Validate(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.Millisecond),
                  Case.bValid);
        // A constructor given impossible fields falls back to the default date instead of carrying
        // the excess into the next field.
        if (!Case.bValid)
        {
            EXPECT_EQ(FDateTime(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.Millisecond),
                      FDateTime());
        }
    }
    const int32 Common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int32 Month = 1; Month <= 12; ++Month)
    {
        EXPECT_EQ(FDateTime::DaysInMonth(2023, Month), Common[Month - 1]) << Month;
        // 2024 is a leap year, so February alone differs from the table, with 29 days.
        EXPECT_EQ(FDateTime::DaysInMonth(2024, Month), Common[Month - 1] + (Month == 2 ? 1 : 0)) << Month;
    }
    // Months outside 1 to 12 have no days, so callers get 0 rather than an error.
    EXPECT_EQ(FDateTime::DaysInMonth(2024, 0), 0);
    EXPECT_EQ(FDateTime::DaysInMonth(2024, 13), 0);
}

TEST(DateTime, FormatsWithTheFormatLetters)
{
    // Single-digit fields make missing zeros visible, and 29 February is day 31 + 29 = 60 of the
    // year.
    const FDateTime Morning(2024, 2, 29, 7, 5, 3, 9);
    struct FCase
    {
        const char* Name;
        FDateTime Date;
        const char* Format;
        const char* Expected;
    };
    // The twelve-hour clock has no 0, so half past midnight and half past noon both print 12 and
    // differ in am or pm. A doubled percent sign gives one, an unknown letter is printed without
    // its percent sign, and a percent sign at the very end is kept.
    const FCase Cases[] = {
        {"file stamp", Morning, "%Y%m%d_%H%M%S", "20240229_070503"},
        {"log time", Morning, "%Y-%m-%d %H:%M:%S", "2024-02-29 07:05:03"},
        {"milliseconds", Morning, "%S.%s", "03.009"},
        {"two-digit year", Morning, "%y", "24"},
        {"day of year", Morning, "%D", "060"},
        {"morning clock", Morning, "%h %a %A", "07 am AM"},
        {"afternoon clock", FDateTime(2024, 2, 29, 13, 0), "%h %a %A", "01 pm PM"},
        {"midnight is 12 am", FDateTime(2024, 2, 29, 0, 30), "%h%a", "12am"},
        {"noon is 12 pm", FDateTime(2024, 2, 29, 12, 30), "%h%a", "12pm"},
        {"early year padded", FDateTime(5, 1, 1), "%Y/%y", "0005/05"},
        {"empty format", Morning, "", ""},
        {"text copied", Morning, "\xE6\x97\xB6\xE9\x97\xB4=%H", "\xE6\x97\xB6\xE9\x97\xB4=07"},
        {"percent sign", Morning, "100%%", "100%"},
        {"unknown letter stands for itself", Morning, "%q%H", "q07"},
        {"trailing percent kept", Morning, "%H%", "07%"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Date.ToString(Case.Format), Case.Expected);
    }
    // Without a format the date uses dots within each part and a dash between them, which also
    // avoids colons.
    EXPECT_EQ(Morning.ToString(), "2024.02.29-07.05.03");
}

TEST(DateTime, ArithmeticAcrossMonthAndYearEnds)
{
    EXPECT_EQ(FDateTime(2023, 12, 31, 23, 59, 59) + FTimespan::FromSeconds(1.0), FDateTime(2024, 1, 1));
    EXPECT_EQ(FDateTime(2024, 3, 1) - FTimespan(ETimespan::TicksPerDay), FDateTime(2024, 2, 29));
    EXPECT_EQ(FDateTime(2023, 3, 1) - FTimespan(ETimespan::TicksPerDay), FDateTime(2023, 2, 28));
    EXPECT_DOUBLE_EQ((FDateTime(2024, 3, 1) - FDateTime(2024, 2, 28)).GetTotalSeconds(), 2 * 86400.0);
    // The later time is subtracted from the earlier one, so the span is negative and keeps its
    // fraction of a second.
    EXPECT_DOUBLE_EQ((FDateTime(2024, 1, 1) - FDateTime(2024, 1, 1, 0, 0, 1, 500)).GetTotalMilliseconds(),
                     -1500.0);
    // The input is 1.5 ticks long, so cutting off the fraction would give 1.
    EXPECT_EQ(FTimespan::FromSeconds(0.00000015).GetTicks(), 2) << "rounds to the nearest tick";
    EXPECT_TRUE(FDateTime(2024, 1, 1) < FDateTime(2024, 1, 1, 0, 0, 0, 1));
}

TEST(DateTime, LocalTimeFollowsTheTimeZone)
{
    struct FCase
    {
        const char* Zone;
        // Minutes east of UTC, the opposite sign to the zone string: "<-03>3" lies three hours
        // west and gives -180.
        int64 OffsetMinutes;
    };
    // POSIX zone strings name the offset west of UTC, so "<+0530>-5:30" is five and a half hours east.
    const FCase Cases[] = {{"UTC0", 0}, {"<+0530>-5:30", 330}, {"<-03>3", -180}, {"<+14>-14", 840}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Zone);
        // Lives for one pass, so the former zone is back before the next row sets its own.
        const FScopedTimeZone Zone(Case.Zone);
        const FDateTime Utc = FDateTime::UtcNow();
        const FDateTime Local = FDateTime::Now();
        // The two readings are microseconds apart, so rounding to whole minutes leaves the zone offset.
        const double Minutes = (Local - Utc).GetTotalSeconds() / 60.0;
        // Rounding also absorbs the small gap between the readings, which would otherwise make the
        // difference slightly more than the offset.
        EXPECT_EQ(std::llround(Minutes), Case.OffsetMinutes);
    }
}

TEST(DateTime, UtcNowAgreesWithTheSystemClock)
{
    // Read the same clock directly around the call: the tick count must fall between the two readings.
    timespec Before{};
    timespec After{};
    clock_gettime(CLOCK_REALTIME, &Before);
    const FDateTime Now = FDateTime::UtcNow();
    clock_gettime(CLOCK_REALTIME, &After);
    // Integer division drops what is smaller than a tick, so 250 nanoseconds become 2 ticks.
    const auto ToTicks = [](const timespec& Clock)
    { return static_cast<int64>(Clock.tv_sec) * ETimespan::TicksPerSecond + Clock.tv_nsec / 100; };
    const int64 SinceEpoch = (Now - FDateTime(1970, 1, 1)).GetTicks();
    // Equality is allowed because the readings can fall within the same tick. The check relies on
    // the system clock not being set back between them.
    EXPECT_GE(SinceEpoch, ToTicks(Before));
    EXPECT_LE(SinceEpoch, ToTicks(After));
}
