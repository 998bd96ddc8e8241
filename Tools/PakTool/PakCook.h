// Cooking sources into package files: PNG images into textures, JSON material descriptions into
// materials and material instances, OBJ meshes into static meshes.
#pragma once
#include "CoreTypes.h"

// Writes Package from Source (by its ending: ".png", ".json", ".obj"). False, with OutError, for
// an unreadable or unknown source.
bool CookPackage(const FString& Source, const FString& Package, FString& OutError);
