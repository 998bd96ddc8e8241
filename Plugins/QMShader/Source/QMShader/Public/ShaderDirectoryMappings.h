// Virtual shader paths and the real folders they stand for. Nothing compiles shaders on this platform;
// the mappings are recorded for code that resolves shader files. Game thread.
#pragma once
#include "CoreTypes.h"
#include <map>

// The mappings this plugin made (each also given to the renderer's shader folders); a later mapping of
// the same virtual path replaces the earlier one.
const std::map<FString, FString>& GetShaderSourceDirectoryMappings();
