// Base of the subsystems made once per game instance at its initialisation. Game thread.
#pragma once
#include "Subsystems/Subsystem.h"

class UGameInstance;

class UGameInstanceSubsystem : public USubsystem
{
    VELMORA_CLASS(UGameInstanceSubsystem, USubsystem)

    UGameInstance* GetGameInstance() const;
};
