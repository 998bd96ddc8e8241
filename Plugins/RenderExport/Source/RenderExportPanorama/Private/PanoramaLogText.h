// Text pieces of the panorama's log lines. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "String/Printf.h"

#include <algorithm>

// Hours, minutes and seconds as HH:MM:SS; negative durations count as 0.
inline FString FormatDurationHms(double Seconds)
{
    const long long Total = (long long)std::max(Seconds, 0.0);
    return Printf("%02lld:%02lld:%02lld", Total / 3600, (Total / 60) % 60, Total % 60);
}

inline FString LocationText(const FVector& L)
{
    return Printf("X=%3.3f Y=%3.3f Z=%3.3f", L.X, L.Y, L.Z);
}
