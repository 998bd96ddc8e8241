// What the machine says about itself: its identifier, processor brand and network adapters. The
// readers take the text or list they parse, so tests feed their own; the queries read /etc, /proc
// and /sys. Any thread; no state.
#pragma once
#include "CoreTypes.h"
#include <vector>

// One network interface, as the adapter list reports it.
struct FNetworkAdapterInfo
{
    uint32 InterfaceIndex = 0;
    FString Name;   // "eth0"
    FString Driver; // the sysfs driver name ("virtio_net"), empty when none is bound
    bool bLoopback = false;
    // Administratively up; a disabled adapter is not in the system's adapter list.
    bool bUp = true;
    int32 HardwareAddressLength = 0;
    FString IPv4Address; // the first IPv4 address, empty when the adapter has none

    // "<name> <driver>", the text the VirtualBox test looks at.
    FString GetDescription() const;
};

class FPlatformMachine
{
public:
    // The most adapters the address query considers; a longer list gives no address at all.
    static constexpr size_t MaxAdapters = 16;

    // The machine identifier: 32 lower-case hexadecimal digits from IdFileText (a trailing line
    // break allowed); empty when the text is anything else.
    static FString ParseMachineId(const FString& IdFileText);
    // ParseMachineId of /etc/machine-id; empty when it cannot be read.
    static FString GetLoginId();

    // The first "model name" value of a /proc/cpuinfo text, without surrounding blanks.
    static FString ParseCPUBrand(const FString& CpuInfoText);
    static FString GetCPUBrand();

    // The interfaces of getifaddrs with their sysfs driver and hardware address length, in
    // interface-index order. False when the list cannot be read.
    static bool ListNetworkAdapters(std::vector<FNetworkAdapterInfo>& OutAdapters);
    // The address of the first adapter that is up, not loopback, has a hardware address and is not a
    // VirtualBox one ("0.0.0.0" when it has no IPv4 address); empty when none qualifies or the
    // list holds more than MaxAdapters adapters.
    static FString SelectAdapterAddress(const std::vector<FNetworkAdapterInfo>& Adapters);
};
