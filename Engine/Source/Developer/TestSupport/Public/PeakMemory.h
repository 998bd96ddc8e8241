// The test process's peak resident memory, so a test can bound what a hostile input costs. The
// figure is a high-water mark: take it before and after the call and compare the growth.
#pragma once
#include <cstdint>
#include <sys/resource.h>

inline int64_t PeakResidentBytes()
{
    rusage Usage{};
    ::getrusage(RUSAGE_SELF, &Usage);
    return int64_t(Usage.ru_maxrss) * 1024; // kilobytes on Linux
}

inline constexpr int64_t MiB = int64_t(1) << 20;
