/*
 * Sorts the graphics adapter into a tier at start-up and answers capability questions for scripts.
 * Initialize logs the driver details, passes the adapter name and dedicated memory to DecideTier
 * and keeps the result in CurrentTier; for the two highest tiers DecideTier also sets a console
 * variable. The RHI must have filled in the adapter name before that, as it is read once. The
 * Check functions work apart from this: they neither read nor change CurrentTier.
 */
#include "VelmoraSubsystem.h"

#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "Logging/LogMacros.h"
#include "RHI.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"

#include <dlfcn.h>

VELMORA_REGISTER_ENUM(EGPUTier, "Velmora")
{
    Enum.Value("Tier1", EGPUTier::Tier1)
        .Value("Tier2", EGPUTier::Tier2)
        .Value("Tier3", EGPUTier::Tier3)
        .Value("Tier4", EGPUTier::Tier4)
        .Value("Unsupported", EGPUTier::Unsupported);
}

// SetConsoleVariableInt and DecideTier are not registered, so scripts see the resulting tier but
// cannot rerun the decision by name.
VELMORA_REGISTER_CLASS(UVelmoraSubsystem, "Velmora")
{
    Class.Property("CurrentTier", &UVelmoraSubsystem::CurrentTier);
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("CheckGPUEnv", &UVelmoraSubsystem::CheckGPUEnv, Callable);
    Class.Function("CheckDXAgility", &UVelmoraSubsystem::CheckDXAgility, Callable);
    Class.Function("CheckSystemEnv", &UVelmoraSubsystem::CheckSystemEnv, Callable);
}

namespace
{
const char* YesNo(bool bValue)
{
    return bValue ? "true" : "false";
}

// Ignores case, so the fragments below match however the driver spells the adapter name.
bool Contains(const FString& Text, const char* Fragment)
{
    return StringUtils::Contains(Text, Fragment, ESearchCase::IgnoreCase);
}
} // namespace

void UVelmoraSubsystem::SetConsoleVariableInt(const FString& Name, int32 Value)
{
    IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    // An unknown name costs only a warning; the tier decision carries on without the setting.
    if (!Variable)
    {
        UE_LOG(LogTemp, Warning, "[CVar] 未找到: %s", Name);
        return;
    }
    Variable->Set(std::to_string(Value), ECVF_SetByCode);
    // Logs the requested value without reading it back, so this line does not prove that the
    // variable took it.
    UE_LOG(LogTemp, Log, "[CVar] %s = %d", Name, Value);
}

// Picks the tier by looking for a series fragment in the adapter name. Neither a different vendor
// nor too little memory lowers the result.
EGPUTier UVelmoraSubsystem::DecideTier(const FString& AdapterName, int64 DedicatedVideoMemoryBytes)
{
    if (!Contains(AdapterName, "NVIDIA") && !Contains(AdapterName, "GeForce"))
    {
        UE_LOG(LogTemp, Warning, "[StringMatch] 非 NVIDIA GPU: %s", AdapterName);
    }
    // Whole megabytes, rounded down: 8589934592 bytes give 8192, which passes the check below,
    // while 6442450944 give 6144 and a warning. Zero or a negative size counts as 0 MB.
    const int32 VideoMemoryMB =
        DedicatedVideoMemoryBytes > 0 ? static_cast<int32>(DedicatedVideoMemoryBytes / 1048576) : 0;
    if (VideoMemoryMB < 7500)
    {
        UE_LOG(LogTemp, Warning, "[StringMatch] VRAM 不足: %d MB", VideoMemoryMB);
    }
    // The name decides; the warnings above only report.
    if (Contains(AdapterName, "RTX 50"))
    {
        SetConsoleVariableInt("r.SampledLighting.Indirect.Mode", 1);
        return EGPUTier::Tier4;
    }
    // A fragment covers a whole series: a name with "RTX 4070" contains "RTX 40" and gives Tier3.
    if (Contains(AdapterName, "RTX 40"))
    {
        SetConsoleVariableInt("r.SampledLighting.Indirect.Mode", 1);
        return EGPUTier::Tier3;
    }
    // From here down the console variable keeps the value it had.
    if (Contains(AdapterName, "RTX 30"))
    {
        return EGPUTier::Tier2;
    }
    // The Titan names carry no series number, so both word orders are listed.
    if (Contains(AdapterName, "RTX 20") || Contains(AdapterName, "TITAN RTX") ||
        Contains(AdapterName, "RTX Titan"))
    {
        return EGPUTier::Tier1;
    }
    UE_LOG(LogTemp, Warning, "[StringMatch] NVIDIA GPU 但非 RTX 系列: %s", AdapterName);
    return EGPUTier::Unsupported;
}

void UVelmoraSubsystem::Initialize(FSubsystemCollectionBase& Collection)
{
    Super::Initialize(Collection);
    const FString AdapterName = GRHIAdapterName;
    // Used for the log only; the tier does not depend on it.
    const FGPUDriverInfo Info = FPlatformMisc::GetGPUDriverInfo(AdapterName, true);
    UE_LOG(LogTemp, Log, "========== GPU Driver Info ==========");
    UE_LOG(LogTemp, Log, "VendorId:              0x%04X", Info.VendorId);
    UE_LOG(LogTemp, Log, "DeviceDescription:     %s", Info.DeviceDescription);
    UE_LOG(LogTemp, Log, "ProviderName:          %s", Info.ProviderName);
    UE_LOG(LogTemp, Log, "InternalDriverVersion: %s", Info.InternalDriverVersion);
    UE_LOG(LogTemp, Log, "UserDriverVersion:     %s", Info.UserDriverVersion);
    UE_LOG(LogTemp, Log, "DriverDate:            %s", Info.DriverDate);
    UE_LOG(LogTemp, Log, "RHIName:               %s", Info.RHIName);
    UE_LOG(LogTemp, Log, "IsValid:               %s", YesNo(Info.IsValid()));
    UE_LOG(LogTemp, Log, "IsNVIDIA:              %s", YesNo(Info.IsNVIDIA()));
    UE_LOG(LogTemp, Log, "IsAMD:                 %s", YesNo(Info.IsAMD()));
    UE_LOG(LogTemp, Log, "IsIntel:               %s", YesNo(Info.IsIntel()));
    UE_LOG(LogTemp, Log, "UnifiedDriverVersion:  %s", Info.GetUnifiedDriverVersion());
    UE_LOG(LogTemp, Log, "GRHIAdapterName:       %s", AdapterName);
    UE_LOG(LogTemp, Log, "========================================");

    // The dedicated size feeds only the memory warning in DecideTier.
    FTextureMemoryStats Stats;
    RHIGetTextureMemoryStats(Stats);
    CurrentTier = DecideTier(AdapterName, Stats.DedicatedVideoMemory);
}

// True only if all seven features are present. Every flag is logged before the result is worked
// out, so the log is complete even when the first one is missing.
bool UVelmoraSubsystem::CheckGPUEnv()
{
    // The log lines below pick flags by position, so a flag inserted in the middle shifts their
    // labels. The loop takes in new entries by itself.
    const bool Flags[] = {GRHISupportsRayTracing,
                          GRHISupportsRayTracingPSOAdditions,
                          GRHISupportsRayTracingDispatchIndirect,
                          GRHISupportsRayTracingAsyncBuildAccelerationStructure,
                          GRHISupportsInlineRayTracing,
                          GRHISupportsRayTracingShaders,
                          RayTracing::SupportsAsyncRayTraceDispatch()};
    UE_LOG(LogTemp, Log, "========== CheckGPUEnv (RHI Ray Tracing) ==========");
    UE_LOG(LogTemp, Log, "GRHISupportsRayTracing:                              %s", YesNo(Flags[0]));
    UE_LOG(LogTemp, Log, "GRHISupportsRayTracingPSOAdditions:                 %s", YesNo(Flags[1]));
    UE_LOG(LogTemp, Log, "GRHISupportsRayTracingDispatchIndirect:             %s", YesNo(Flags[2]));
    UE_LOG(LogTemp, Log, "GRHISupportsRayTracingAsyncBuildAccelerationStructure: %s", YesNo(Flags[3]));
    UE_LOG(LogTemp, Log, "GRHISupportsInlineRayTracing:                       %s", YesNo(Flags[4]));
    UE_LOG(LogTemp, Log, "GRHISupportsRayTracingShaders:                     %s", YesNo(Flags[5]));
    UE_LOG(LogTemp, Log, "RayTracing.SupportsAsyncRayTraceDispatch:           %s", YesNo(Flags[6]));
    for (bool bFlag : Flags)
    {
        if (!bFlag)
        {
            return false;
        }
    }
    return true;
}

// With RTLD_NOLOAD, dlopen returns null for a library that is not loaded, but raises the reference
// count of one that is. The handle is therefore closed again before returning true.
bool UVelmoraSubsystem::CheckDXAgility()
{
    // Asks only whether the library is already in the process; nothing is loaded.
    void* Handle = ::dlopen("D3D12Core.dll", RTLD_NOLOAD | RTLD_LAZY);
    if (!Handle)
    {
        return false;
    }
    ::dlclose(Handle);
    return true;
}

bool UVelmoraSubsystem::CheckSystemEnv()
{
    return false;
}
