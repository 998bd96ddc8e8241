// UKismetSystemLibrary: static system helpers for scripts. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"

class APlayerController;

class UKismetSystemLibrary : public UObject
{
    VELMORA_CLASS(UKismetSystemLibrary, UObject)

    // Runs one console line ("quit" ends the program after the current frame) as the engine's
    // console does; an unknown command is logged as such.
    static void ExecuteConsoleCommand(const UObject* WorldContextObject, const FString& Command,
                                      APlayerController* SpecificPlayer = nullptr);
};
