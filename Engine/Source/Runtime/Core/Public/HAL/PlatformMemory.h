// System and process memory figures from /proc. Any thread; each call reads the files afresh.
#pragma once
#include "CoreTypes.h"
#include <string_view>

// All figures in bytes.
struct FPlatformMemoryStats
{
    uint64 TotalPhysical = 0;     // MemTotal
    uint64 AvailablePhysical = 0; // MemAvailable
    // Commit the system can still grant. With strict accounting (overcommit mode 2) the kernel's
    // CommitLimit and Committed_AS; otherwise the limit is what RAM and swap can back:
    // MemTotal + SwapTotal, with MemAvailable + SwapFree still free.
    uint64 TotalVirtual = 0;
    uint64 AvailableVirtual = 0;
    uint64 CommitLimit = 0; // CommitLimit as the kernel reports it
    uint64 Committed = 0;   // Committed_AS
    // This process.
    uint64 UsedPhysical = 0;     // VmRSS
    uint64 PeakUsedPhysical = 0; // VmHWM
    // Private commit: writable private mappings (VmData + VmStk), touched or not, so memory that is
    // reserved but never written counts as it does against the commit limit.
    uint64 UsedVirtual = 0;
    uint64 PeakUsedVirtual = 0; // VmPeak (peak address-space size)
    uint64 PrivateResident = 0; // RssAnon + VmSwap
};

class FPlatformMemory
{
public:
    // Reads /proc/meminfo, /proc/self/status and /proc/sys/vm/overcommit_memory. Figures that
    // cannot be read stay 0.
    static FPlatformMemoryStats GetStats();

    // Builds the record from the texts of those three files (for tests and for GetStats).
    static FPlatformMemoryStats ParseStats(std::string_view MemInfo, std::string_view ProcessStatus,
                                           std::string_view OvercommitMode);
    // The value of "Key:" in a /proc text whose lines read "Key:   123 kB", in bytes (a value
    // without unit is taken as is). False when the key is absent or its value is not a number.
    static bool ParseProcField(std::string_view Text, std::string_view Key, uint64& OutBytes);
    // The whole text of a /proc file (read to its end: /proc files report a size of 0); "" when it
    // cannot be read.
    static FString ReadProcText(const char* Path);
    // ParseProcField's value of Key in Text, 0 when absent or not a number.
    static uint64 GetProcField(std::string_view Text, std::string_view Key);
};
