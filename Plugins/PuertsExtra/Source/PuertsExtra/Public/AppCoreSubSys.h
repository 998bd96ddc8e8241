// UAppCoreSubSys: one per game instance. The application tells the scripts it has started
// (OnStart); scripts tell each other a newer version exists (OnHasNewVersion). Game thread.
#pragma once
#include "CoreTypes.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "UObject/DynamicDelegates.h"

DECLARE_DYNAMIC_DELEGATE_FourParams(FOnHasNewVersion, FString, NewVersion, FString, AtleastVersionOfUpdate,
                                    FString, PreviousVersion, bool, bForceUpdate);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FOnAppStart);

class UAppCoreSubSys : public UGameInstanceSubsystem
{
    VELMORA_CLASS(UAppCoreSubSys, UGameInstanceSubsystem)

    // Bound by one script and executed by another; no native code binds or executes it.
    FOnHasNewVersion OnHasNewVersion;
    // Broadcast once per game-instance start, after the "Main" module has run.
    FOnAppStart OnStart;
};
