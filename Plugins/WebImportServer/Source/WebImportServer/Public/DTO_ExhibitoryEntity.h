// The descriptive record a scene actor carries for the script layer and the pawn. Plain value.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

struct FDTO_ExhibitoryEntity
{
    int32 Id = 0;
    FString Name;
    FString Type;
    FString CabinetName;
    FString RoomName;
};
VELMORA_DECLARE_STRUCT(FDTO_ExhibitoryEntity);
