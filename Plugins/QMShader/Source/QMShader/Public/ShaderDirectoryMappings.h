// Virtual shader paths and the real folders they stand for. Nothing compiles shaders on this platform;
// the mappings are recorded for code that resolves shader files. Game thread.
#pragma once
#include "CoreTypes.h"
#include <map>

// A later mapping of the same virtual path replaces the earlier one.
void AddShaderSourceDirectoryMapping(const FString& VirtualPath, const FString& RealDirectory);
const std::map<FString, FString>& GetShaderSourceDirectoryMappings();
