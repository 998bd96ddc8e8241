// The device-wide state: the simulated video-memory budget with its accounting, and the command-list
// counters. Everything here is atomic, so resources may be created and released on any thread, and
// trivially destructible, so resources released during static destruction stay safe.
#include "RHI.h"

#include "RHIPrivate.h"

#include "HAL/ConsoleAutoObjects.h"
#include "HAL/IConsoleManager.h"
#include "Misc/OutputDevice.h"

#include <algorithm>
#include <atomic>

DEFINE_LOG_CATEGORY(LogRHI);

namespace
{
TAutoConsoleVariable<int32> CVarSimulatedVideoMemoryMB(
    "r.RHI.SimulatedVideoMemoryMB", 12288,
    "Video memory, in MiB, the CPU device offers; a resource that would take usage above it is refused. "
    "Lowering it below the current usage refuses new resources until enough are released.");

struct FRHIDeviceState
{
    std::atomic<uint64> UsageBytes{0};
    std::atomic<uint64> PeakBytes{0};
    std::atomic<uint64> TextureBytes{0};
    std::atomic<uint64> BufferBytes{0};
    std::atomic<uint64> NumSubmits{0};
    std::atomic<uint64> NumGPUIdleWaits{0};
};
// Constant initialization sets the counters before any dynamic initializer runs, so resources
// created during static start-up are counted correctly.
constinit FRHIDeviceState GDeviceState;

uint64 GetBudgetBytes()
{
    // Negative settings count as 0. The widening comes before the multiplication because the
    // default of 12288 MiB is 12884901888 bytes, more than 32 bits can hold.
    return uint64(std::max(CVarSimulatedVideoMemoryMB.GetValueOnAnyThread(), 0)) * 1024 * 1024;
}

std::atomic<uint64>& KindBytes(Velmora::RHI::EMemoryKind Kind)
{
    return Kind == Velmora::RHI::EMemoryKind::Texture ? GDeviceState.TextureBytes : GDeviceState.BufferBytes;
}
} // namespace

// Adds Bytes to the usage only if the total stays within the budget, and changes no counter on
// refusal. Each success must be matched by a ReleaseVideoMemory with the same kind and size, or
// the totals drift.
bool Velmora::RHI::TryReserveVideoMemory(EMemoryKind Kind, uint64 Bytes, const FString& ResourceName)
{
    const uint64 Budget = GetBudgetBytes();
    uint64 Usage = GDeviceState.UsageBytes.load();
    do
    {
        // Testing Bytes against Budget first keeps Budget - Bytes from wrapping. With a budget of
        // 100 and 70 in use, a request for 40 fails because 70 exceeds 60. A failed exchange
        // reloads Usage, so the test is repeated against the newest value.
        if (Bytes > Budget || Usage > Budget - Bytes)
        {
            UE_LOG(LogRHI, Error,
                   "Out of video memory: '%s' needs %llu bytes, %llu of %llu bytes are in use "
                   "(r.RHI.SimulatedVideoMemoryMB).",
                   ResourceName, Bytes, Usage, Budget);
            return false;
        }
    } while (!GDeviceState.UsageBytes.compare_exchange_weak(Usage, Usage + Bytes));
    KindBytes(Kind) += Bytes;
    const uint64 NewUsage = Usage + Bytes;
    uint64 Peak = GDeviceState.PeakBytes.load();
    // Raises the peak but never lowers it: the loop also ends when another thread has already
    // stored a higher one.
    while (Peak < NewUsage && !GDeviceState.PeakBytes.compare_exchange_weak(Peak, NewUsage))
    {
    }
    return true;
}

void Velmora::RHI::ReleaseVideoMemory(EMemoryKind Kind, uint64 Bytes)
{
    // The kind's count goes down before the total, the reverse of reserving, so the total is never
    // below the sum of the two kinds.
    KindBytes(Kind) -= Bytes;
    GDeviceState.UsageBytes -= Bytes;
}

void Velmora::RHI::CountSubmit()
{
    ++GDeviceState.NumSubmits;
}
void Velmora::RHI::CountGPUIdleWait()
{
    ++GDeviceState.NumGPUIdleWaits;
}

void RHIGetTextureMemoryStats(FTextureMemoryStats& OutStats)
{
    const int64 Budget = int64(GetBudgetBytes());
    OutStats = FTextureMemoryStats();
    OutStats.DedicatedVideoMemory = Budget;
    OutStats.TotalGraphicsMemory = Budget;
    OutStats.StreamingMemorySize = 0;
    // Covers textures only; buffer memory is not part of these figures.
    OutStats.NonStreamingMemorySize = int64(GDeviceState.TextureBytes.load());
}

FRHIVideoMemoryInfo RHIGetVideoMemoryInfo()
{
    FRHIVideoMemoryInfo Info;
    Info.BudgetBytes = GetBudgetBytes();
    // Each counter is loaded on its own, so while other threads allocate, the values may not add
    // up exactly.
    Info.UsageBytes = GDeviceState.UsageBytes.load();
    Info.PeakUsageBytes = GDeviceState.PeakBytes.load();
    Info.TextureBytes = GDeviceState.TextureBytes.load();
    Info.BufferBytes = GDeviceState.BufferBytes.load();
    return Info;
}

namespace
{
FAutoConsoleCommandWithOutputDevice GDumpMemoryCommand(
    "rhi.DumpMemory",
    "Prints the video-memory accounting of the device: budget, usage, peak, textures and buffers.",
    FConsoleCommandWithOutputDeviceDelegate::CreateStatic(
        [](FOutputDevice& Output)
        {
            const FRHIVideoMemoryInfo Info = RHIGetVideoMemoryInfo();
            constexpr double MiB = 1048576.0;
            Output.Logf(
                "rhi.DumpMemory: budget=%.1fMB usage=%.1fMB peak=%.1fMB textures=%.1fMB buffers=%.1fMB "
                "nonLocal=%.1fMB",
                double(Info.BudgetBytes) / MiB, double(Info.UsageBytes) / MiB,
                double(Info.PeakUsageBytes) / MiB, double(Info.TextureBytes) / MiB,
                double(Info.BufferBytes) / MiB, double(Info.NonLocalUsageBytes) / MiB);
        }));
} // namespace

void RHIResetVideoMemoryPeak()
{
    // The peak restarts from the current usage, not zero, since live resources still count.
    GDeviceState.PeakBytes.store(GDeviceState.UsageBytes.load());
}

bool GUsingNullRHI = false;

FRHICommandListStats RHIGetCommandListStats()
{
    // Both counters only grow, so a caller measures a stretch of work by subtracting two readings.
    return FRHICommandListStats{GDeviceState.NumSubmits.load(), GDeviceState.NumGPUIdleWaits.load()};
}
