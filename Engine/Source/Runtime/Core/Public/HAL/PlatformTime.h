// Monotonic process time in seconds, with a scoped override tests use to drive it. Any thread.
#pragma once
#include "CoreTypes.h"

struct FPlatformTime
{
    // Seconds on the monotonic clock (or the active test override); only differences are meaningful.
    static double Seconds();
};

// While alive, FPlatformTime::Seconds returns the value this object holds instead of the real clock.
// Overrides nest: destruction restores what was in force before. Set/Advance from any thread.
class FScopedPlatformTimeOverride
{
public:
    explicit FScopedPlatformTimeOverride(double StartSeconds = 0.0);
    ~FScopedPlatformTimeOverride();
    FScopedPlatformTimeOverride(const FScopedPlatformTimeOverride&) = delete;
    FScopedPlatformTimeOverride& operator=(const FScopedPlatformTimeOverride&) = delete;

    void Set(double Seconds);
    void Advance(double DeltaSeconds);

private:
    bool bOuterOverridden;
    double OuterSeconds;
};
