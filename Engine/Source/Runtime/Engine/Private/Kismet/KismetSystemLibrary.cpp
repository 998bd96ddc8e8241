/*
 * Exposes console commands to reflection, passing the text to GEngine's Exec with the context
 * object's world and GLog as the output.
 */
#include "Kismet/KismetSystemLibrary.h"

#include "EngineLog.h"

#include "Engine/Engine.h"
#include "GameFramework/PlayerController.h"
#include "Misc/OutputDevice.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UKismetSystemLibrary, "Engine")
{
    Class
        .Function("ExecuteConsoleCommand", &UKismetSystemLibrary::ExecuteConsoleCommand,
                  {"WorldContextObject", "Command", "SpecificPlayer"},
                  EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::ScriptCallable)
        .Default("SpecificPlayer", "None");
}

void UKismetSystemLibrary::ExecuteConsoleCommand(const UObject* WorldContextObject, const FString& Command,
                                                 [[maybe_unused]] APlayerController* SpecificPlayer)
{
    // Without an engine the command is dropped and nothing is logged.
    if (!GEngine)
    {
        return;
    }
    // A false result from Exec is taken to mean that nothing handled the command.
    if (!GEngine->Exec(GEngine->GetWorldFromContextObject(WorldContextObject), Command, *GLog))
    {
        UE_LOG(LogEngine, Warning, "Command not recognized: %s", Command);
    }
}
