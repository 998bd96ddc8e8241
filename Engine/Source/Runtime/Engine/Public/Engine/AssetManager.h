// UAssetManager: the engine's one asset manager, owner of the streamable manager that loads
// objects by path. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/StreamableManager.h"
#include "UObject/Object.h"

class UAssetManager : public UObject
{
    VELMORA_CLASS(UAssetManager, UObject)

    // Made on first use and kept in the root set.
    static UAssetManager& Get();
    static bool IsInitialized();
    static FStreamableManager& GetStreamableManager() { return Get().StreamableManager; }

private:
    FStreamableManager StreamableManager;
};
