/*
 * Checks how memory figures are read from the Linux /proc text formats and combined into one stats
 * record. The parser takes its text as arguments, so most tests feed it fixed samples and compare
 * exact byte counts. The last two tests read the live process, where values vary, and therefore
 * check relations between figures instead.
 */
#include "HAL/PlatformMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/mman.h>

namespace
{
constexpr uint64 KiB = 1024;

// Committed_AS is larger than CommitLimit on purpose, to reach the exhausted case under strict
// accounting. MemFree and MemAvailable differ so that mixing them up would show.
const char* const MemInfoText = "MemTotal:       16000000 kB\n"
                                "MemFree:         1000000 kB\n"
                                "MemAvailable:    6000000 kB\n"
                                "SwapTotal:       2000000 kB\n"
                                "SwapFree:        1500000 kB\n"
                                "CommitLimit:    10000000 kB\n"
                                "Committed_AS:   12500000 kB\n";

const char* const StatusText = "Name:\tCoreTests\n"
                               "VmPeak:\t  900000 kB\n"
                               "VmSize:\t  800000 kB\n"
                               "VmHWM:\t   70000 kB\n"
                               "VmRSS:\t   60000 kB\n"
                               "RssAnon:\t   40000 kB\n"
                               "VmData:\t  300000 kB\n"
                               "VmStk:\t     132 kB\n"
                               "VmSwap:\t    1000 kB\n"
                               "Threads:\t4\n";
} // namespace

TEST(PlatformMemory, ParseProcFieldTable)
{
    struct FCase
    {
        const char* Text;
        const char* Key;
        bool bFound;
        uint64 Bytes;
    };
    // The key must match a whole field name, so neither "Mem" nor a longer "MemTotalX" is
    // accepted. A kB value is multiplied by 1024, a number without a unit is taken as it is, and
    // another unit such as MB is refused.
    const FCase Cases[] = {
        {"MemTotal:       16 kB\n", "MemTotal", true, 16 * KiB},
        {"A: 1 kB\nB:\t2 kB\n", "B", true, 2 * KiB},
        {"Threads:\t4\n", "Threads", true, 4},
        {"MemTotal: 16 kB", "Mem", false, 0},
        {"MemTotalX: 16 kB\n", "MemTotal", false, 0},
        {"MemTotal: lots\n", "MemTotal", false, 0},
        {"MemTotal: 16 MB\n", "MemTotal", false, 0},
        {"", "MemTotal", false, 0},
        {"MemTotal: 16 kB\r\n", "MemTotal", true, 16 * KiB},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string(Case.Key) + " in [" + Case.Text + "]");
        // A marker value: a failed lookup has to return false and leave the output as it was.
        uint64 Bytes = 12345;
        EXPECT_EQ(FPlatformMemory::ParseProcField(Case.Text, Case.Key, Bytes), Case.bFound);
        EXPECT_EQ(Bytes, Case.bFound ? Case.Bytes : 12345u);
    }
}

TEST(PlatformMemory, ParseStatsTakesProcessFiguresFromStatus)
{
    const FPlatformMemoryStats Stats = FPlatformMemory::ParseStats(MemInfoText, StatusText, "0\n");
    EXPECT_EQ(Stats.TotalPhysical, 16000000 * KiB);
    EXPECT_EQ(Stats.AvailablePhysical, 6000000 * KiB);
    EXPECT_EQ(Stats.CommitLimit, 10000000 * KiB);
    EXPECT_EQ(Stats.Committed, 12500000 * KiB);
    EXPECT_EQ(Stats.UsedPhysical, 60000 * KiB);
    EXPECT_EQ(Stats.PeakUsedPhysical, 70000 * KiB);
    // Data plus stack, 300132 kB, and not the far larger VmSize of 800000 kB.
    EXPECT_EQ(Stats.UsedVirtual, (300000 + 132) * KiB);
    EXPECT_EQ(Stats.PeakUsedVirtual, 900000 * KiB);
    // Anonymous resident memory plus what was swapped out, 41000 kB in total.
    EXPECT_EQ(Stats.PrivateResident, (40000 + 1000) * KiB);
}

TEST(PlatformMemory, AvailableCommitFollowsTheOvercommitMode)
{
    struct FCase
    {
        const char* Mode;
        uint64 Total;
        uint64 Available;
    };
    // Modes 0 and 1 give RAM plus swap: 18000000 kB in total and 7500000 kB available. A missing
    // mode is treated the same way. In mode 2 the subtraction 10000000 - 12500000 would wrap
    // around in an unsigned type, so the result has to stop at 0.
    const FCase Cases[] = {
        // Heuristic and always-overcommit: what RAM and swap can still back.
        {"0\n", (16000000 + 2000000) * KiB, (6000000 + 1500000) * KiB},
        {"1\n", (16000000 + 2000000) * KiB, (6000000 + 1500000) * KiB},
        {"", (16000000 + 2000000) * KiB, (6000000 + 1500000) * KiB},
        // Strict accounting: the kernel's limit, and nothing left once it is exceeded.
        {"2\n", 10000000 * KiB, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("mode [") + Case.Mode + "]");
        const FPlatformMemoryStats Stats = FPlatformMemory::ParseStats(MemInfoText, StatusText, Case.Mode);
        EXPECT_EQ(Stats.TotalVirtual, Case.Total);
        EXPECT_EQ(Stats.AvailableVirtual, Case.Available);
    }
    // Below the limit the remainder is left: 100 - 40 = 60 kB. The mode is recognized without a
    // newline, and an empty status text does not disturb these fields.
    const FPlatformMemoryStats Strict =
        FPlatformMemory::ParseStats("CommitLimit: 100 kB\nCommitted_AS: 40 kB\n", "", "2");
    EXPECT_EQ(Strict.AvailableVirtual, 60 * KiB);
}

TEST(PlatformMemory, LiveStatsAreConsistent)
{
    const FPlatformMemoryStats Stats = FPlatformMemory::GetStats();
    EXPECT_GT(Stats.TotalPhysical, 0u);
    EXPECT_GT(Stats.AvailablePhysical, 0u);
    EXPECT_LE(Stats.AvailablePhysical, Stats.TotalPhysical);
    EXPECT_LE(Stats.AvailableVirtual, Stats.TotalVirtual);
    EXPECT_GT(Stats.CommitLimit, 0u);
    EXPECT_GT(Stats.UsedPhysical, 0u);
    EXPECT_LE(Stats.UsedPhysical, Stats.PeakUsedPhysical);
    // The private figure includes swapped pages, which the resident size leaves out, so 64 MiB of
    // slack is allowed.
    EXPECT_LE(Stats.PrivateResident, Stats.UsedPhysical + (64 << 20))
        << "resident private is part of RSS (+swap)";
    EXPECT_GT(Stats.UsedVirtual, 0u);
}

TEST(PlatformMemory, UntouchedPrivateMappingCountsAsPrivateCommit)
{
    // 256 MiB, large enough to stand out from other allocations in the process.
    constexpr size_t Size = 256u << 20;
    const uint64 Before = FPlatformMemory::GetStats().UsedVirtual;
    // The pages are never written, so resident memory would hardly move; a private writable
    // mapping still counts towards UsedVirtual.
    void* Block = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    ASSERT_NE(Block, MAP_FAILED);
    const uint64 During = FPlatformMemory::GetStats().UsedVirtual;
    ::munmap(Block, Size);
    // Other threads of the test binary may map a little meanwhile; the block itself must show.
    EXPECT_GE(During, Before + Size);
}
