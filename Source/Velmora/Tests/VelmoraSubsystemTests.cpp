// GPU tier: the adapter name and video memory decide it when the game instance makes its subsystems;
// the environment checks read the capability record.
#include "VelmoraSubsystem.h"

#include "Engine/GameInstance.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "RHICapabilities.h"
#include "String/Printf.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

namespace
{
// Sets the simulated video memory, in megabytes, for one scope and puts the previous value back at
// its end. The console variable has to be registered before construction.
struct FVideoMemory
{
    explicit FVideoMemory(int32 MB)
        : Variable(IConsoleManager::Get().FindConsoleVariable("r.RHI.SimulatedVideoMemoryMB"))
    {
        Previous = Variable->GetInt();
        Variable->Set(MB, ECVF_SetByCode);
    }
    ~FVideoMemory() { Variable->Set(Previous, ECVF_SetByCode); }
    IConsoleVariable* Variable;
    int32 Previous = 0;
};

int32 IndirectMode()
{
    return IConsoleManager::Get().FindConsoleVariable("r.SampledLighting.Indirect.Mode")->GetInt();
}

// The tier the subsystem of a fresh game instance decides.
EGPUTier TierOf(const FString& AdapterName, int32 VideoMemoryMB)
{
    // The override and the memory setting must be in place before Init, because the subsystem
    // picks its tier while the instance creates it. Both are undone on return, after Shutdown.
    FRHICapabilities Adapter;
    Adapter.AdapterName = AdapterName;
    FScopedRHICapabilitiesOverride Override(Adapter);
    FVideoMemory Memory(VideoMemoryMB);
    UGameInstance* Instance = NewObject<UGameInstance>();
    Instance->Init();
    UVelmoraSubsystem* Subsystem = Instance->GetSubsystem<UVelmoraSubsystem>();
    // A missing subsystem yields Unsupported instead of a null access, and the expectation below
    // then records the failure.
    const EGPUTier Tier = Subsystem ? Subsystem->CurrentTier : EGPUTier::Unsupported;
    EXPECT_NE(Subsystem, nullptr);
    Instance->Shutdown();
    return Tier;
}

// Matches the whole line, spacing included, and only in category LogTemp; severity is not
// compared.
bool Logged(const FScopedLogCapture& Log, const FString& Text)
{
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        if (Line.Text == Text && Line.Category == "LogTemp")
        {
            return true;
        }
    }
    return false;
}
} // namespace

TEST(VelmoraSubsystem, TierFromAdapterNameAndVideoMemory)
{
    // The three flags say which diagnostic lines must appear; a false flag means the line must be
    // absent.
    struct FCase
    {
        const char* Name;
        int32 MB;
        EGPUTier Tier;
        bool bNotNvidia;
        bool bLowMemory;
        bool bNotRtx;
        int32 IndirectMode;
    };
    // The memory limit sits between 7499 and 7500 MB, yet both rows give Tier2: low memory adds a
    // log line without lowering the tier. Names match in any letter case, and TITAN counts as
    // Tier1 on either side of RTX. Tier3 and Tier4 rows also switch the indirect mode to 1.
    const FCase Cases[] = {
        {"NVIDIA GeForce RTX 4070", 12288, EGPUTier::Tier3, false, false, false, 1},
        {"NVIDIA GeForce RTX 3050", 6144, EGPUTier::Tier2, false, true, false, 0},
        {"NVIDIA GeForce RTX 3060", 7499, EGPUTier::Tier2, false, true, false, 0},
        {"NVIDIA GeForce RTX 3060", 7500, EGPUTier::Tier2, false, false, false, 0},
        {"NVIDIA GeForce GTX 1080", 8192, EGPUTier::Unsupported, false, false, true, 0},
        {"AMD Radeon RX 7900 XTX", 24576, EGPUTier::Unsupported, true, false, true, 0},
        {"NVIDIA TITAN RTX", 24576, EGPUTier::Tier1, false, false, false, 0},
        {"NVIDIA RTX Titan", 24576, EGPUTier::Tier1, false, false, false, 0},
        {"NVIDIA GeForce RTX 2080", 8192, EGPUTier::Tier1, false, false, false, 0},
        {"nvidia geforce rtx 5090", 32768, EGPUTier::Tier4, false, false, false, 1},
        {"Velmora CPU Renderer", 0, EGPUTier::Unsupported, true, true, true, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A Tier3 or Tier4 case leaves the mode at 1, which would make the following lower-tier
        // case fail.
        IConsoleManager::Get().FindConsoleVariable("r.SampledLighting.Indirect.Mode")->Set(0, ECVF_SetByCode);
        // A capture per case keeps lines logged for an earlier adapter from satisfying this one.
        FScopedLogCapture Log;
        EXPECT_EQ(TierOf(Case.Name, Case.MB), Case.Tier);
        EXPECT_EQ(Logged(Log, Printf("[StringMatch] 非 NVIDIA GPU: %s", Case.Name)), Case.bNotNvidia);
        EXPECT_EQ(Logged(Log, Printf("[StringMatch] VRAM 不足: %d MB", Case.MB)), Case.bLowMemory);
        EXPECT_EQ(Logged(Log, Printf("[StringMatch] NVIDIA GPU 但非 RTX 系列: %s", Case.Name)), Case.bNotRtx);
        EXPECT_EQ(IndirectMode(), Case.IndirectMode);
        EXPECT_EQ(Logged(Log, "[CVar] r.SampledLighting.Indirect.Mode = 1"), Case.IndirectMode == 1);
        EXPECT_TRUE(Logged(Log, "========== GPU Driver Info =========="));
        EXPECT_TRUE(Logged(Log, Printf("GRHIAdapterName:       %s", Case.Name)));
        // TierOf fills in only the adapter name, so the vendor id stays zero and the driver
        // information is not valid.
        EXPECT_TRUE(Logged(Log, "VendorId:              0x0000"));
        EXPECT_TRUE(Logged(Log, "IsValid:               false"));
    }
    IConsoleManager::Get().FindConsoleVariable("r.SampledLighting.Indirect.Mode")->Set(0, ECVF_SetByCode);
}

TEST(VelmoraSubsystem, ConsoleVariableThatDoesNotExistIsReportedAndNothingChanges)
{
    FScopedLogCapture Log;
    // Setting an unknown name must only log; the lookup below confirms that no variable was
    // created.
    UVelmoraSubsystem::SetConsoleVariableInt("r.Velmora.NoSuchVariable", 1);
    EXPECT_TRUE(Logged(Log, "[CVar] 未找到: r.Velmora.NoSuchVariable"));
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("r.Velmora.NoSuchVariable"), nullptr);

    // The engine's variable missing: the tier still follows the name.
    IConsoleVariable* Mode = IConsoleManager::Get().FindConsoleVariable("r.SampledLighting.Indirect.Mode");
    IConsoleManager::Get().UnregisterConsoleObject(Mode);
    // Memory is passed in bytes here, not megabytes: 24LL << 30 is 24 GB, and the LL suffix keeps
    // the shift from overflowing a 32-bit int.
    EXPECT_EQ(UVelmoraSubsystem::DecideTier("NVIDIA GeForce RTX 4090", 24LL << 30), EGPUTier::Tier3);
    EXPECT_TRUE(Logged(Log, "[CVar] 未找到: r.SampledLighting.Indirect.Mode"));
    // Registered again with value 0, since other tests look this variable up and use the result
    // directly.
    IConsoleManager::Get().RegisterConsoleVariable("r.SampledLighting.Indirect.Mode", 0,
                                                   "Renderer setting (kept for captures).");
}

TEST(VelmoraSubsystem, GPUEnvironmentNeedsAllSevenRayTracingFlags)
{
    UVelmoraSubsystem* Subsystem = NewObject<UVelmoraSubsystem>();
    {
        FScopedLogCapture Log;
        EXPECT_TRUE(Subsystem->CheckGPUEnv()) << "the CPU renderer has them all";
        EXPECT_TRUE(Logged(Log, "========== CheckGPUEnv (RHI Ray Tracing) =========="));
        EXPECT_TRUE(Logged(Log, "RayTracing.SupportsAsyncRayTraceDispatch:           true"));
    }
    // Pointers to members let one loop switch off each flag in turn. Entry N here belongs to entry
    // N of Lines, so both arrays must keep the same order.
    bool FRHICapabilities::*const Flags[] = {
        &FRHICapabilities::bSupportsRayTracing,
        &FRHICapabilities::bSupportsRayTracingPSOAdditions,
        &FRHICapabilities::bSupportsRayTracingDispatchIndirect,
        &FRHICapabilities::bSupportsRayTracingAsyncBuildAccelerationStructure,
        &FRHICapabilities::bSupportsInlineRayTracing,
        &FRHICapabilities::bSupportsRayTracingShaders,
        &FRHICapabilities::bSupportsAsyncRayTraceDispatch,
    };
    const char* Lines[] = {
        "GRHISupportsRayTracing:                              false",
        "GRHISupportsRayTracingPSOAdditions:                 false",
        "GRHISupportsRayTracingDispatchIndirect:             false",
        "GRHISupportsRayTracingAsyncBuildAccelerationStructure: false",
        "GRHISupportsInlineRayTracing:                       false",
        "GRHISupportsRayTracingShaders:                     false",
        "RayTracing.SupportsAsyncRayTraceDispatch:           false",
    };
    for (size_t Index = 0; Index < std::size(Flags); ++Index)
    {
        SCOPED_TRACE(Lines[Index]);
        // A fresh record per pass leaves the other six flags at their defaults. At index 4 only
        // bSupportsInlineRayTracing is false, and that alone must fail the check.
        FRHICapabilities OneOff;
        OneOff.*Flags[Index] = false;
        FScopedRHICapabilitiesOverride Override(OneOff);
        FScopedLogCapture Log;
        EXPECT_FALSE(Subsystem->CheckGPUEnv());
        EXPECT_TRUE(Logged(Log, Lines[Index]));
    }
    // The overrides ended with the loop, so these two checks run against the same capability
    // record as the passing check at the top.
    EXPECT_FALSE(Subsystem->CheckDXAgility()) << "no D3D12 core library here";
    EXPECT_FALSE(Subsystem->CheckSystemEnv());
}
