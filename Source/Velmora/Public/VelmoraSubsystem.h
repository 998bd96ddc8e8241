// UVelmoraSubsystem: decides the GPU tier of the rendering adapter once, when the game instance makes
// its subsystems, and answers the scripts' environment checks. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "UObject/PropertyTraits.h"

enum class EGPUTier : uint8
{
    Tier1 = 0,
    Tier2 = 1,
    Tier3 = 2,
    Tier4 = 3,
    Unsupported = 4,
};
VELMORA_DECLARE_ENUM(EGPUTier);

class UVelmoraSubsystem : public UGameInstanceSubsystem
{
    VELMORA_CLASS(UVelmoraSubsystem, UGameInstanceSubsystem)

    // Logs the driver record and decides CurrentTier from the adapter name and video memory.
    void Initialize(FSubsystemCollectionBase& Collection) override;

    // Logs the ray-tracing capabilities; true only when all seven are present.
    bool CheckGPUEnv();
    // True when the D3D12 core library is loaded in the process.
    bool CheckDXAgility();
    // Always false.
    bool CheckSystemEnv();

    // The tier of an adapter name and dedicated video memory in bytes, with the warnings logged and
    // the console variable set as the decision asks.
    static EGPUTier DecideTier(const FString& AdapterName, int64 DedicatedVideoMemoryBytes);
    // Sets an existing integer console variable (by code) and logs it; a missing one is logged.
    static void SetConsoleVariableInt(const FString& Name, int32 Value);

    EGPUTier CurrentTier = EGPUTier::Unsupported;
};
