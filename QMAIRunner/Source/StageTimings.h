// Elapsed seconds per stage, keys in byte order, on a monotonic clock.
#pragma once
#include <chrono>
#include <map>
#include <string>

namespace QMAIRunner
{
using FStageTimings = std::map<std::string, double>;

inline double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    const auto Elapsed = std::chrono::steady_clock::now() - Start;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count()) / 1e9;
}
} // namespace QMAIRunner
