// Core math records as reflected structs of "/Script/CoreUObject", so they can be properties,
// parameters and script values.
#pragma once
#include "Math/Box.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "Math/Matrix.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Math/Vector4.h"
#include "Misc/DateTime.h"

class UScriptStruct;

UScriptStruct* VelmoraGetStaticStruct(FVector*);
UScriptStruct* VelmoraGetStaticStruct(FVector3f*);
UScriptStruct* VelmoraGetStaticStruct(FVector2D*);
UScriptStruct* VelmoraGetStaticStruct(FIntPoint*);
UScriptStruct* VelmoraGetStaticStruct(FRotator*);
UScriptStruct* VelmoraGetStaticStruct(FQuat*);
UScriptStruct* VelmoraGetStaticStruct(FTransform*);
UScriptStruct* VelmoraGetStaticStruct(FBox*);
UScriptStruct* VelmoraGetStaticStruct(FLinearColor*);
UScriptStruct* VelmoraGetStaticStruct(FColor*);
UScriptStruct* VelmoraGetStaticStruct(FVector4*);
// Rows as "XPlane" .. "WPlane" (each an FVector4), as scripts write them.
UScriptStruct* VelmoraGetStaticStruct(FMatrix*);
// "Ticks": 100-nanosecond ticks since 0001-01-01.
UScriptStruct* VelmoraGetStaticStruct(FDateTime*);
