/*
 * Reads the monotonic clock in seconds unless an override is active, in which case a shared stored
 * value stands in for it. The scoped override saves the previous flag and value and puts them back
 * on destruction, so nested overrides must end in the reverse order of their creation.
 */
#include "HAL/PlatformTime.h"

#include "ThreadingState.h"

#include <chrono>

double FPlatformTime::Seconds()
{
    const FCoreThreadingState& State = GetCoreThreadingState();
    if (State.bClockOverridden.load(std::memory_order_acquire))
        return State.ClockOverrideSeconds.load(std::memory_order_acquire);
    const auto Now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(Now).count();
}

FScopedPlatformTimeOverride::FScopedPlatformTimeOverride(double StartSeconds)
{
    FCoreThreadingState& State = GetCoreThreadingState();
    bOuterOverridden = State.bClockOverridden.load();
    OuterSeconds = State.ClockOverrideSeconds.load();
    // The value goes in before the flag, so a reader that sees this flag also sees StartSeconds or
    // a later value.
    State.ClockOverrideSeconds.store(StartSeconds, std::memory_order_release);
    State.bClockOverridden.store(true, std::memory_order_release);
}

FScopedPlatformTimeOverride::~FScopedPlatformTimeOverride()
{
    FCoreThreadingState& State = GetCoreThreadingState();
    State.ClockOverrideSeconds.store(OuterSeconds, std::memory_order_release);
    State.bClockOverridden.store(bOuterOverridden, std::memory_order_release);
}

void FScopedPlatformTimeOverride::Set(double Seconds)
{
    GetCoreThreadingState().ClockOverrideSeconds.store(Seconds, std::memory_order_release);
}

void FScopedPlatformTimeOverride::Advance(double DeltaSeconds)
{
    std::atomic<double>& Value = GetCoreThreadingState().ClockOverrideSeconds;
    double Expected = Value.load();
    // A failed exchange reloads Expected, so concurrent advances add up: 10 advanced by 1 and by 2
    // ends at 13.
    while (!Value.compare_exchange_weak(Expected, Expected + DeltaSeconds))
    {
    }
}
