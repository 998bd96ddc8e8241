#include "HAL/PlatformMemory.h"

#include "HAL/PosixFileOps.h"

#include <charconv>
#include <vector>

FString FPlatformMemory::ReadProcText(const char* Path)
{
    std::vector<uint8> Bytes;
    if (PosixFileOps::ReadWholeFile(Path, Bytes) != 0)
        return FString();
    return FString(Bytes.begin(), Bytes.end());
}

uint64 FPlatformMemory::GetProcField(std::string_view Text, std::string_view Key)
{
    uint64 Value = 0;
    return ParseProcField(Text, Key, Value) ? Value : 0;
}

namespace
{
uint64 SaturatingSub(uint64 A, uint64 B)
{
    return A > B ? A - B : 0;
}
} // namespace

bool FPlatformMemory::ParseProcField(std::string_view Text, std::string_view Key, uint64& OutBytes)
{
    size_t LineStart = 0;
    while (LineStart < Text.size())
    {
        size_t LineEnd = Text.find('\n', LineStart);
        if (LineEnd == std::string_view::npos)
            LineEnd = Text.size();
        std::string_view Line = Text.substr(LineStart, LineEnd - LineStart);
        LineStart = LineEnd + 1;
        if (Line.size() <= Key.size() || !Line.starts_with(Key) || Line[Key.size()] != ':')
            continue;
        Line.remove_prefix(Key.size() + 1);
        while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t'))
            Line.remove_prefix(1);
        uint64 Number = 0;
        const auto [End, Error] = std::from_chars(Line.data(), Line.data() + Line.size(), Number);
        if (Error != std::errc())
            return false;
        std::string_view Unit(End, static_cast<size_t>(Line.data() + Line.size() - End));
        while (!Unit.empty() && (Unit.front() == ' ' || Unit.front() == '\t'))
            Unit.remove_prefix(1);
        while (!Unit.empty() && (Unit.back() == ' ' || Unit.back() == '\r'))
            Unit.remove_suffix(1);
        if (Unit == "kB")
            Number *= 1024;
        else if (!Unit.empty())
            return false;
        OutBytes = Number;
        return true;
    }
    return false;
}

FPlatformMemoryStats FPlatformMemory::ParseStats(std::string_view MemInfo, std::string_view ProcessStatus,
                                                 std::string_view OvercommitMode)
{
    FPlatformMemoryStats Stats;
    Stats.TotalPhysical = FPlatformMemory::GetProcField(MemInfo, "MemTotal");
    Stats.AvailablePhysical = FPlatformMemory::GetProcField(MemInfo, "MemAvailable");
    Stats.CommitLimit = FPlatformMemory::GetProcField(MemInfo, "CommitLimit");
    Stats.Committed = FPlatformMemory::GetProcField(MemInfo, "Committed_AS");
    // Only mode 2 enforces CommitLimit; under the default heuristic Committed_AS routinely exceeds
    // it while allocations still succeed, so the backing store is the honest limit there.
    if (OvercommitMode.starts_with("2"))
    {
        Stats.TotalVirtual = Stats.CommitLimit;
        Stats.AvailableVirtual = SaturatingSub(Stats.CommitLimit, Stats.Committed);
    }
    else
    {
        Stats.TotalVirtual = Stats.TotalPhysical + FPlatformMemory::GetProcField(MemInfo, "SwapTotal");
        Stats.AvailableVirtual = Stats.AvailablePhysical + FPlatformMemory::GetProcField(MemInfo, "SwapFree");
    }
    Stats.UsedPhysical = FPlatformMemory::GetProcField(ProcessStatus, "VmRSS");
    Stats.PeakUsedPhysical = FPlatformMemory::GetProcField(ProcessStatus, "VmHWM");
    Stats.UsedVirtual = FPlatformMemory::GetProcField(ProcessStatus, "VmData") +
                        FPlatformMemory::GetProcField(ProcessStatus, "VmStk");
    Stats.PeakUsedVirtual = FPlatformMemory::GetProcField(ProcessStatus, "VmPeak");
    Stats.PrivateResident = FPlatformMemory::GetProcField(ProcessStatus, "RssAnon") +
                            FPlatformMemory::GetProcField(ProcessStatus, "VmSwap");
    return Stats;
}

FPlatformMemoryStats FPlatformMemory::GetStats()
{
    return ParseStats(FPlatformMemory::ReadProcText("/proc/meminfo"),
                      FPlatformMemory::ReadProcText("/proc/self/status"),
                      FPlatformMemory::ReadProcText("/proc/sys/vm/overcommit_memory"));
}
