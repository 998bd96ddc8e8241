// FHoleData: an opening of a wall as the script layer describes it; native code only carries it.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

struct FHoleData
{
    float StartParam = 0.f;
    float EndParam = 0.f;
    float Bottom = 0.f;
    float Top = 0.f;
};
VELMORA_DECLARE_STRUCT(FHoleData);
