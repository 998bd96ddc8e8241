/*
 * Stores a date and time as one count of 100-nanosecond ticks since 0001-01-01 and converts it to
 * and from calendar fields. The constructor adds up whole days and the time of day; SplitDays and
 * GetDate undo the day part, while the clock getters need only division and remainder. Now and
 * UtcNow read the same system clock and differ in the time zone applied. No zone is stored, so the
 * two kinds should not be mixed in comparisons.
 */
#include "Misc/DateTime.h"

#include "String/Printf.h"

#include <cmath>
#include <ctime>
#include <ostream>

namespace
{
// Leap days make the difference: 400 years have 97 (400 * 365 + 97 = 146097), a century that does
// not end in a 400th year has 24, and four years normally have 1.
constexpr int64 DaysPer400Years = 146097;
constexpr int64 DaysPer100Years = 36524;
constexpr int64 DaysPer4Years = 1461;

// Days before the first of each month in a common year.
constexpr int32 DaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Counts 365 days for each earlier year plus its leap days. Year 5 has four years before it: 1460
// + 1 = 1461.
int64 DaysBeforeYear(int32 Year)
{
    const int64 Previous = Year - 1;
    return Previous * 365 + Previous / 4 - Previous / 100 + Previous / 400;
}

// Splits a day count since 0001-01-01 into the year and the zero-based day within it.
void SplitDays(int64 Days, int32& OutYear, int32& OutDayOfYear)
{
    const int64 Cycles400 = Days / DaysPer400Years;
    Days %= DaysPer400Years;
    // The last day of a 400-year cycle (and of its 4-year runs) belongs to the leap year, hence the caps.
    int64 Cycles100 = Days / DaysPer100Years;
    // Day 146096, the last of a cycle, divides to 4 here. Capped to 3 it leaves 36524, which is 24
    // four-year runs and 1460 days; that gives 4 years, capped to 3, and day 365. The result is
    // year 300 + 96 + 3 + 1 = 400 and its 366th day.
    if (Cycles100 == 4)
        Cycles100 = 3;
    // Subtracts instead of taking a remainder, since a remainder would lose the extra day that the
    // cap has just kept.
    Days -= Cycles100 * DaysPer100Years;
    const int64 Cycles4 = Days / DaysPer4Years;
    Days %= DaysPer4Years;
    int64 Years = Days / 365;
    if (Years == 4)
        Years = 3;
    Days -= Years * 365;
    OutYear = static_cast<int32>(Cycles400 * 400 + Cycles100 * 100 + Cycles4 * 4 + Years + 1);
    OutDayOfYear = static_cast<int32>(Days);
}

// std::tm counts years from 1900 and months from 0, hence the offsets. Nanoseconds are divided by
// 100 to give ticks, and any rest is dropped.
FDateTime FromTimespec(const std::tm& Fields, long Nanoseconds)
{
    // A leap second reported as :60 is folded into the last second of its minute.
    const int32 Second = Fields.tm_sec > 59 ? 59 : Fields.tm_sec;
    const FDateTime Whole(Fields.tm_year + 1900, Fields.tm_mon + 1, Fields.tm_mday, Fields.tm_hour,
                          Fields.tm_min, Second);
    return Whole + FTimespan(Nanoseconds / 100);
}
} // namespace

// Rounds to the nearest tick, so a product that lands just under a whole number is not cut down by
// one.
FTimespan FTimespan::FromSeconds(double Seconds)
{
    return FTimespan(static_cast<int64>(std::llround(Seconds * ETimespan::TicksPerSecond)));
}

FDateTime::FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second,
                     int32 Millisecond)
{
    // Out-of-range components would index past the month table; they give the zero date instead.
    if (!Validate(Year, Month, Day, Hour, Minute, Second, Millisecond))
        return;
    // Day counts from 1 while the total counts from 0, hence the - 1.
    int64 Days = DaysBeforeYear(Year) + DaysBeforeMonth[Month] + Day - 1;
    // The month table is for common years. For 2024-03-01 it gives 59 days before March, and the
    // leap day makes it 60. January and February dates come before that day or are it, so they
    // need no correction.
    if (Month > 2 && IsLeapYear(Year))
        ++Days;
    Ticks = Days * ETimespan::TicksPerDay + Hour * ETimespan::TicksPerHour +
            Minute * ETimespan::TicksPerMinute + Second * ETimespan::TicksPerSecond +
            Millisecond * ETimespan::TicksPerMillisecond;
}

// The month is tested before the day because the day's limit depends on it. Second 60 is not
// accepted, which is why FromTimespec folds it first.
bool FDateTime::Validate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second,
                         int32 Millisecond)
{
    return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
           Day <= DaysInMonth(Year, Month) && Hour >= 0 && Hour <= 23 && Minute >= 0 && Minute <= 59 &&
           Second >= 0 && Second <= 59 && Millisecond >= 0 && Millisecond <= 999;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool FDateTime::IsLeapYear(int32 Year)
{
    return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// A bad month gives 0, so no day can be valid in it.
int32 FDateTime::DaysInMonth(int32 Year, int32 Month)
{
    if (Month < 1 || Month > 12)
        return 0;
    if (Month == 2)
        return IsLeapYear(Year) ? 29 : 28;
    return (Month == 4 || Month == 6 || Month == 9 || Month == 11) ? 30 : 31;
}

FDateTime FDateTime::Now()
{
    timespec Clock{};
    clock_gettime(CLOCK_REALTIME, &Clock);
    std::tm Fields{};
    // Applies the local time zone; UtcNow uses gmtime_r at this step instead. Both are the
    // reentrant forms, which fill the caller's struct and not a shared one.
    localtime_r(&Clock.tv_sec, &Fields);
    return FromTimespec(Fields, Clock.tv_nsec);
}

FDateTime FDateTime::UtcNow()
{
    timespec Clock{};
    clock_gettime(CLOCK_REALTIME, &Clock);
    std::tm Fields{};
    gmtime_r(&Clock.tv_sec, &Fields);
    return FromTimespec(Fields, Clock.tv_nsec);
}

// Walks back from December to the first month that starts on or before the day. Zero-based day 59
// is before March in a leap year, where March starts at 60, so it is February 59 - 31 + 1 = 29. In
// a common year March starts at 59, and the same day is March 1.
void FDateTime::GetDate(int32& OutYear, int32& OutMonth, int32& OutDay) const
{
    int32 DayOfYear = 0;
    SplitDays(Ticks / ETimespan::TicksPerDay, OutYear, DayOfYear);
    const bool bLeap = IsLeapYear(OutYear);
    int32 Month = 12;
    while (Month > 1 && DayOfYear < DaysBeforeMonth[Month] + ((bLeap && Month > 2) ? 1 : 0))
        --Month;
    OutMonth = Month;
    OutDay = DayOfYear - DaysBeforeMonth[Month] - ((bLeap && Month > 2) ? 1 : 0) + 1;
}

int32 FDateTime::GetYear() const
{
    int32 Year = 0, Month = 0, Day = 0;
    GetDate(Year, Month, Day);
    return Year;
}

int32 FDateTime::GetMonth() const
{
    int32 Year = 0, Month = 0, Day = 0;
    GetDate(Year, Month, Day);
    return Month;
}

int32 FDateTime::GetDay() const
{
    int32 Year = 0, Month = 0, Day = 0;
    GetDate(Year, Month, Day);
    return Day;
}

int32 FDateTime::GetDayOfYear() const
{
    int32 Year = 0, DayOfYear = 0;
    SplitDays(Ticks / ETimespan::TicksPerDay, Year, DayOfYear);
    // SplitDays counts from 0, so January 1 becomes day 1.
    return DayOfYear + 1;
}

// Dividing gives all hours since the start date, and the remainder keeps those of the current day.
// The minute, second and millisecond getters work the same way with their own units.
int32 FDateTime::GetHour() const
{
    return static_cast<int32>((Ticks / ETimespan::TicksPerHour) % 24);
}

// Midnight and noon both read 12, and 13 reads 1.
int32 FDateTime::GetHour12() const
{
    const int32 Hour = GetHour() % 12;
    return Hour == 0 ? 12 : Hour;
}

int32 FDateTime::GetMinute() const
{
    return static_cast<int32>((Ticks / ETimespan::TicksPerMinute) % 60);
}

int32 FDateTime::GetSecond() const
{
    return static_cast<int32>((Ticks / ETimespan::TicksPerSecond) % 60);
}

int32 FDateTime::GetMillisecond() const
{
    return static_cast<int32>((Ticks / ETimespan::TicksPerMillisecond) % 1000);
}

// Fields run from largest to smallest with fixed widths, so the text sorts in time order, and it
// contains no colons or spaces.
FString FDateTime::ToString() const
{
    return ToString("%Y.%m.%d-%H.%M.%S");
}

// Copies ordinary characters and replaces each '%' and its letter with a field. Case matters: 'm'
// is the month and 'M' the minute, 's' is milliseconds and 'S' seconds.
FString FDateTime::ToString(std::string_view Format) const
{
    int32 Year = 0, Month = 0, Day = 0;
    GetDate(Year, Month, Day);
    FString Result;
    Result.reserve(Format.size() + 16);
    for (std::size_t At = 0; At < Format.size(); ++At)
    {
        if (Format[At] != '%' || At + 1 == Format.size())
        {
            // A lone '%' at the end has no letter to stand for and is kept as written.
            Result.push_back(Format[At]);
            continue;
        }
        // Steps past the letter too, so the loop does not copy it as ordinary text.
        const char Letter = Format[++At];
        switch (Letter)
        {
        case 'a':
            Result += GetHour() < 12 ? "am" : "pm";
            break;
        case 'A':
            Result += GetHour() < 12 ? "AM" : "PM";
            break;
        case 'd':
            Result += Printf("%02d", Day);
            break;
        case 'D':
            Result += Printf("%03d", GetDayOfYear());
            break;
        case 'm':
            Result += Printf("%02d", Month);
            break;
        case 'y':
            // Keeps the last two digits, so 2005 prints as 05.
            Result += Printf("%02d", Year % 100);
            break;
        case 'Y':
            Result += Printf("%04d", Year);
            break;
        case 'h':
            Result += Printf("%02d", GetHour12());
            break;
        case 'H':
            Result += Printf("%02d", GetHour());
            break;
        case 'M':
            Result += Printf("%02d", GetMinute());
            break;
        case 'S':
            Result += Printf("%02d", GetSecond());
            break;
        case 's':
            Result += Printf("%03d", GetMillisecond());
            break;
        default:
            // An unknown letter is written without its '%', which also makes "%%" print a single
            // '%'.
            Result.push_back(Letter);
            break;
        }
    }
    return Result;
}

void PrintTo(const FDateTime& DateTime, std::ostream* Stream)
{
    *Stream << DateTime.ToString("%Y-%m-%d %H:%M:%S.%s");
}

void PrintTo(const FTimespan& Span, std::ostream* Stream)
{
    *Stream << Span.GetTicks() << " ticks";
}
