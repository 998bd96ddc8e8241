// UMapBuildDataRegistry: a level's prebuilt lighting data. Nothing is ever built for the run-time
// scenes here, so the class only exists for the script interfaces that name it.
#pragma once
#include "UObject/Object.h"

class UMapBuildDataRegistry : public UObject
{
    VELMORA_CLASS(UMapBuildDataRegistry, UObject)
};
