// Machine identifier, processor brand and the adapter walk behind the address query.
#include "HAL/PlatformMachine.h"

#include <gtest/gtest.h>

TEST(PlatformMachine, MachineIdIsThirtyTwoLowerHexDigitsOrNothing)
{
    struct FCase
    {
        const char* Name;
        FString Text;
        FString Expected;
    };
    const FString Id = "0123456789abcdef0123456789abcdef";
    // Text is rejected rather than repaired: upper case is not lowered, one line break is dropped
    // but a second one spoils the text, and a single "g" in the last of 32 places is enough to
    // give an empty result.
    const FCase Cases[] = {
        {"with line break", Id + "\n", Id},
        {"without line break", Id, Id},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", ""},
        {"too short", "0123456789abcdef\n", ""},
        {"not hex", "0123456789abcdef0123456789abcdeg\n", ""},
        {"empty", "", ""},
        {"two lines", Id + "\n\n", ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FPlatformMachine::ParseMachineId(Case.Text), Case.Expected);
    }
    // The real file differs between machines and may be absent, so only the shape of the result
    // can be checked.
    const FString Real = FPlatformMachine::GetLoginId();
    EXPECT_TRUE(Real.empty() || Real.size() == 32);
}

TEST(PlatformMachine, CpuBrandIsTheFirstModelName)
{
    // The "model" line comes before "model name" and shares its beginning, so the key has to match
    // in full; a prefix match would return "85". The second processor's brand must not replace the
    // first.
    EXPECT_EQ(
        FPlatformMachine::ParseCPUBrand("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                                        "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\nprocessor\t: 1\n"
                                        "model name\t: Second\n"),
        "Intel(R) Xeon(R) CPU @ 2.20GHz");
    // Without a "model name" key the result is empty; "model" does not stand in for it.
    EXPECT_EQ(FPlatformMachine::ParseCPUBrand("processor : 0\nmodel : 1\n"), "");
}

TEST(PlatformMachine, AdapterSelectionSkipsWhatTheAddressQuerySkips)
{
    // The defaults describe an adapter that is up and not loopback, so a case spells out only what
    // makes its adapter unsuitable. A length of 6 is that of an Ethernet hardware address.
    auto Make = [](const char* Name, const char* Driver, int32 HwLength, const char* Address,
                   bool bLoopback = false, bool bUp = true)
    {
        FNetworkAdapterInfo Adapter;
        Adapter.Name = Name;
        Adapter.Driver = Driver;
        Adapter.HardwareAddressLength = HwLength;
        Adapter.IPv4Address = Address;
        Adapter.bLoopback = bLoopback;
        Adapter.bUp = bUp;
        return Adapter;
    };
    struct FCase
    {
        const char* Name;
        std::vector<FNetworkAdapterInfo> Adapters;
        FString Expected;
    };
    // All adapters in both lists are suitable and alike, so the count alone decides: 16 equals
    // MaxAdapters and gives the address, 17 exceeds it and gives nothing.
    std::vector<FNetworkAdapterInfo> Seventeen(17, Make("eth0", "e1000", 6, "10.0.0.1"));
    std::vector<FNetworkAdapterInfo> Sixteen(16, Make("eth0", "e1000", 6, "10.0.0.1"));
    const FCase Cases[] = {
        {"first suitable",
         {Make("eth0", "e1000", 6, "10.0.0.5"), Make("eth1", "e1000", 6, "10.0.0.6")},
         "10.0.0.5"},
        {"loopback skipped",
         {Make("lo", "", 6, "127.0.0.1", true), Make("eth0", "e1000", 6, "10.0.0.5")},
         "10.0.0.5"},
        {"no hardware address",
         {Make("tun0", "", 0, "10.8.0.1"), Make("eth0", "e1000", 6, "10.0.0.5")},
         "10.0.0.5"},
        {"virtualbox by name",
         {Make("vboxnet0", "", 6, "192.168.56.1"), Make("eth0", "e1000", 6, "10.0.0.5")},
         "10.0.0.5"},
        {"virtualbox by driver",
         {Make("enp0s8", "vboxnetadp", 6, "192.168.56.1"), Make("eth0", "", 6, "10.0.0.5")},
         "10.0.0.5"},
        {"no address", {Make("eth0", "e1000", 6, "")}, "0.0.0.0"},
        {"disabled adapter skipped",
         {Make("ifb0", "", 6, "", false, false), Make("eth0", "e1000", 6, "10.0.0.5")},
         "10.0.0.5"},
        {"nothing suitable", {Make("lo", "", 6, "127.0.0.1", true)}, ""},
        {"empty list", {}, ""},
        {"sixteen fit", Sixteen, "10.0.0.1"},
        {"seventeen do not", Seventeen, ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FPlatformMachine::SelectAdapterAddress(Case.Adapters), Case.Expected);
    }
}

TEST(PlatformMachine, RealAdapterListIsInIndexOrderWithLoopbackMarked)
{
    std::vector<FNetworkAdapterInfo> Adapters;
    ASSERT_TRUE(FPlatformMachine::ListNetworkAdapters(Adapters));
    bool bSawLoopback = false;
    for (size_t Index = 0; Index < Adapters.size(); ++Index)
    {
        if (Index > 0)
        {
            // Strictly less also rules out duplicates. getifaddrs returns an entry per address, so
            // an interface with several addresses has to be merged into one adapter.
            EXPECT_LT(Adapters[Index - 1].InterfaceIndex, Adapters[Index].InterfaceIndex);
        }
        if (Adapters[Index].Name == "lo")
        {
            bSawLoopback = true;
            EXPECT_TRUE(Adapters[Index].bLoopback);
            EXPECT_EQ(Adapters[Index].IPv4Address, "127.0.0.1");
        }
    }
    // Without this check a list lacking "lo" would skip the loopback checks above and still pass.
    EXPECT_TRUE(bSawLoopback);
}
