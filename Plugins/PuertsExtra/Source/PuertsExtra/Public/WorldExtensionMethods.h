// Static world and object functions for the user-interface scripts. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"

class UAppCoreSubSys;
class UGameInstance;

class UWorldExtensionMethods : public UObject
{
    VELMORA_CLASS(UWorldExtensionMethods, UObject)

    // The application subsystem of gameIns; null for a null game instance.
    static UAppCoreSubSys* GetAppCoreSubSys(UGameInstance* gameIns);
};
