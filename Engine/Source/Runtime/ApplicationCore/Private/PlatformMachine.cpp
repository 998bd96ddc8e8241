/*
 * Reads facts about a Linux machine from /etc, /proc, /sys and the interface list: its id, the CPU
 * brand and the network adapters. The parsing functions work on text and the selection on a list
 * passed in, so they can run without the real system, while the other functions gather that input.
 * ListNetworkAdapters merges the system's entries into one record per interface, and
 * SelectAdapterAddress picks an address from such a list.
 */
#include "HAL/PlatformMachine.h"

#include "Misc/FileHelper.h"
#include "String/StringUtils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <ifaddrs.h>
#include <limits.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace
{
FString Trim(const FString& Text)
{
    return FString(StringUtils::TrimStartAndEnd(Text));
}

FString ReadSysfsText(const FString& Path)
{
    FString Text;
    return FFileHelper::LoadFileToString(Text, Path.c_str()) ? Trim(Text) : FString();
}

FString ReadDriverName(const FString& Interface)
{
    const FString Link = "/sys/class/net/" + Interface + "/device/driver";
    char Target[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length. A target
    // ending in /drivers/e1000e gives e1000e; an interface without this link gives an empty name.
    const ssize_t Length = ::readlink(Link.c_str(), Target, sizeof(Target) - 1);
    if (Length <= 0)
    {
        return FString();
    }
    const FString Resolved(Target, static_cast<size_t>(Length));
    const size_t Slash = Resolved.find_last_of('/');
    return Slash == FString::npos ? Resolved : Resolved.substr(Slash + 1);
}

// /sys/class/net/<if>/address holds "aa:bb:..": one byte per pair; loopback shows zeros but
// addr_len says 6, so addr_len is read first and the text only when it is missing.
int32 ReadHardwareAddressLength(const FString& Interface)
{
    const FString Length = ReadSysfsText("/sys/class/net/" + Interface + "/addr_len");
    if (!Length.empty() && std::all_of(Length.begin(), Length.end(),
                                       [](char C) { return std::isdigit(static_cast<unsigned char>(C)); }))
    {
        return std::stoi(Length);
    }
    const FString Address = ReadSysfsText("/sys/class/net/" + Interface + "/address");
    // Each byte takes two digits plus a separator except after the last: aa:bb:cc:dd:ee:ff has 17
    // characters, and (17 + 1) / 3 = 6.
    return Address.empty() ? 0 : static_cast<int32>((Address.size() + 1) / 3);
}
} // namespace

FString FNetworkAdapterInfo::GetDescription() const
{
    return Driver.empty() ? Name : Name + " " + Driver;
}

// Accepts exactly 32 lower-case hex digits with at most one newline after them. Upper case, dashes
// or a second newline give an empty string.
FString FPlatformMachine::ParseMachineId(const FString& IdFileText)
{
    FString Id = IdFileText;
    if (!Id.empty() && Id.back() == '\n')
    {
        Id.pop_back();
    }
    const bool bValid = Id.size() == 32 &&
                        std::all_of(Id.begin(), Id.end(),
                                    [](char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); });
    return bValid ? Id : FString();
}

FString FPlatformMachine::GetLoginId()
{
    FString Text;
    return FFileHelper::LoadFileToString(Text, "/etc/machine-id") ? ParseMachineId(Text) : FString();
}

FString FPlatformMachine::ParseCPUBrand(const FString& CpuInfoText)
{
    size_t Start = 0;
    while (Start < CpuInfoText.size())
    {
        size_t End = CpuInfoText.find('\n', Start);
        if (End == FString::npos)
        {
            End = CpuInfoText.size();
        }
        const FString Line = CpuInfoText.substr(Start, End - Start);
        const size_t Colon = Line.find(':');
        // The key is padded before its colon, hence the trim. The first match is returned, so the
        // repeats for further processors are not read.
        if (Colon != FString::npos && Trim(Line.substr(0, Colon)) == "model name")
        {
            return Trim(Line.substr(Colon + 1));
        }
        Start = End + 1;
    }
    return FString();
}

FString FPlatformMachine::GetCPUBrand()
{
    FString Text;
    return FFileHelper::LoadFileToString(Text, "/proc/cpuinfo") ? ParseCPUBrand(Text) : FString();
}

bool FPlatformMachine::ListNetworkAdapters(std::vector<FNetworkAdapterInfo>& OutAdapters)
{
    OutAdapters.clear();
    ifaddrs* List = nullptr;
    if (::getifaddrs(&List) != 0)
    {
        return false;
    }
    std::map<uint32, FNetworkAdapterInfo> ByIndex;
    // getifaddrs yields separate entries for an interface's addresses, so the same name can come
    // up several times.
    for (const ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next)
    {
        if (!Entry->ifa_name)
        {
            continue;
        }
        const uint32 Index = ::if_nametoindex(Entry->ifa_name);
        if (Index == 0)
        {
            continue;
        }
        // The first entry for an index creates the record and reads sysfs; later ones only update
        // the flags and may supply the address.
        auto [It, bAdded] = ByIndex.try_emplace(Index);
        FNetworkAdapterInfo& Adapter = It->second;
        if (bAdded)
        {
            Adapter.InterfaceIndex = Index;
            Adapter.Name = Entry->ifa_name;
            Adapter.Driver = ReadDriverName(Adapter.Name);
            Adapter.HardwareAddressLength = ReadHardwareAddressLength(Adapter.Name);
        }
        Adapter.bLoopback = Adapter.bLoopback || (Entry->ifa_flags & IFF_LOOPBACK) != 0;
        Adapter.bUp = (Entry->ifa_flags & IFF_UP) != 0;
        // ifa_addr can be null, so it is tested before its family. The first IPv4 address stays
        // and later ones are ignored.
        if (Entry->ifa_addr && Entry->ifa_addr->sa_family == AF_INET && Adapter.IPv4Address.empty())
        {
            char Text[INET_ADDRSTRLEN] = {};
            const auto* Address = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
            if (::inet_ntop(AF_INET, &Address->sin_addr, Text, sizeof(Text)))
            {
                Adapter.IPv4Address = Text;
            }
        }
    }
    ::freeifaddrs(List);
    // The map iterates by ascending interface index, which fixes the order of the output and so
    // which adapter SelectAdapterAddress meets first.
    for (auto& [Index, Adapter] : ByIndex)
    {
        OutAdapters.push_back(std::move(Adapter));
    }
    return true;
}

FString FPlatformMachine::SelectAdapterAddress(const std::vector<FNetworkAdapterInfo>& Adapters)
{
    if (Adapters.size() > MaxAdapters)
    {
        return FString();
    }
    for (const FNetworkAdapterInfo& Adapter : Adapters)
    {
        if (!Adapter.bUp || Adapter.bLoopback || Adapter.HardwareAddressLength == 0)
        {
            continue;
        }
        const FString Description = Adapter.GetDescription();
        if (StringUtils::Contains(Description, "VirtualBox") ||
            StringUtils::StartsWith(Adapter.Name, "vboxnet") ||
            StringUtils::Contains(Adapter.Driver, "vboxnetadp"))
        {
            continue;
        }
        return Adapter.IPv4Address.empty() ? FString("0.0.0.0") : Adapter.IPv4Address;
    }
    return FString();
}
