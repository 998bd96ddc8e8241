// Calendar dates and times of day (proleptic Gregorian, years 1..9999) counted in 100-nanosecond ticks
// since 0001-01-01 00:00:00, and the time spans between them. Any thread.
#pragma once
#include "CoreTypes.h"
#include <compare>
#include <iosfwd>
#include <string_view>

namespace ETimespan
{
inline constexpr int64 TicksPerMillisecond = 10'000;
inline constexpr int64 TicksPerSecond = 10'000'000;
inline constexpr int64 TicksPerMinute = 60 * TicksPerSecond;
inline constexpr int64 TicksPerHour = 60 * TicksPerMinute;
inline constexpr int64 TicksPerDay = 24 * TicksPerHour;
} // namespace ETimespan

struct FTimespan
{
public:
    constexpr FTimespan() = default;
    constexpr explicit FTimespan(int64 InTicks) : Ticks(InTicks) {}

    static FTimespan FromSeconds(double Seconds);

    constexpr int64 GetTicks() const { return Ticks; }
    double GetTotalSeconds() const { return static_cast<double>(Ticks) / ETimespan::TicksPerSecond; }
    double GetTotalMilliseconds() const
    {
        return static_cast<double>(Ticks) / ETimespan::TicksPerMillisecond;
    }

    constexpr FTimespan operator+(FTimespan Other) const { return FTimespan(Ticks + Other.Ticks); }
    constexpr FTimespan operator-(FTimespan Other) const { return FTimespan(Ticks - Other.Ticks); }
    constexpr FTimespan operator-() const { return FTimespan(-Ticks); }
    friend constexpr auto operator<=>(FTimespan, FTimespan) = default;

private:
    int64 Ticks = 0;
};

struct FDateTime
{
public:
    constexpr FDateTime() = default;
    constexpr explicit FDateTime(int64 InTicks) : Ticks(InTicks) {}
    // Components that fail Validate give the zero date, FDateTime() (0001-01-01 00:00:00).
    FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0,
              int32 Millisecond = 0);

    static bool Validate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second,
                         int32 Millisecond);
    static bool IsLeapYear(int32 Year);
    // 0 for a month outside 1..12.
    static int32 DaysInMonth(int32 Year, int32 Month);

    // The current local time (the process's time zone, TZ included) and the current UTC time, to the tick.
    static FDateTime Now();
    static FDateTime UtcNow();

    constexpr int64 GetTicks() const { return Ticks; }
    int32 GetYear() const;
    int32 GetMonth() const;
    int32 GetDay() const;
    int32 GetDayOfYear() const; // 1..366
    int32 GetHour() const;
    int32 GetHour12() const; // 1..12
    int32 GetMinute() const;
    int32 GetSecond() const;
    int32 GetMillisecond() const;

    // "%Y.%m.%d-%H.%M.%S".
    FString ToString() const;
    // Letters: %Y year, %y two-digit year, %m month, %d day, %D day of year (3 digits), %H hour 00-23,
    // %h hour 01-12, %M minute, %S second, %s millisecond (3 digits), %a "am"/"pm", %A "AM"/"PM".
    // Any other character after % stands for itself (so "%%" gives "%"); other text is copied.
    FString ToString(std::string_view Format) const;

    FDateTime operator+(FTimespan Span) const { return FDateTime(Ticks + Span.GetTicks()); }
    FDateTime operator-(FTimespan Span) const { return FDateTime(Ticks - Span.GetTicks()); }
    FTimespan operator-(FDateTime Other) const { return FTimespan(Ticks - Other.Ticks); }
    friend constexpr auto operator<=>(FDateTime, FDateTime) = default;

private:
    void GetDate(int32& OutYear, int32& OutMonth, int32& OutDay) const;

    int64 Ticks = 0;
};

// Let tests print values when an expectation fails.
void PrintTo(const FDateTime& DateTime, std::ostream* Stream);
void PrintTo(const FTimespan& Span, std::ostream* Stream);
