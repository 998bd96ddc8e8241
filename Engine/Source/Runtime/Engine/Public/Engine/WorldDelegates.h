// Process-wide world events: cleanup of a world and the map changes around entering one.
// Broadcast on the game thread; bind and unbind there.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"

class UWorld;

struct FWorldDelegates
{
    // World, whether the play session ended, whether resources are released.
    DECLARE_MULTICAST_DELEGATE_ThreeParams(FWorldCleanupEvent, UWorld*, bool, bool);
    DECLARE_MULTICAST_DELEGATE_OneParam(FPreLoadMapEvent, const FString&);
    DECLARE_MULTICAST_DELEGATE_OneParam(FPostLoadMapEvent, UWorld*);

    // Fired by UWorld::CleanupWorld after its actors ended play.
    static FWorldCleanupEvent OnWorldCleanup;
    // Fired before the current world is replaced by the named map, and after the new world began.
    static FPreLoadMapEvent PreLoadMap;
    static FPostLoadMapEvent PostLoadMapWithWorld;
};
