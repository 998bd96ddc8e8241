#include "WorldExtensionMethods.h"

#include "AppCoreSubSys.h"

#include "Engine/GameInstance.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UWorldExtensionMethods, "PuertsExtra")
{
    Class.Function("GetAppCoreSubSys", &UWorldExtensionMethods::GetAppCoreSubSys, {"gameIns"},
                   EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::Native |
                       EFunctionFlags::Final | EFunctionFlags::ScriptCallable);
}

UAppCoreSubSys* UWorldExtensionMethods::GetAppCoreSubSys(UGameInstance* gameIns)
{
    return gameIns ? gameIns->GetSubsystem<UAppCoreSubSys>() : nullptr;
}
