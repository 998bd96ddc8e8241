// Reading the parts that plugin and project descriptors share. Any thread.
#pragma once
#include "CoreTypes.h"
#include "ModuleDescriptor.h"
#include "PluginDescriptor.h"
#include <memory>
#include <vector>

class FJsonObject;

namespace DescriptorReading
{
// The text as a JSON object; false with a reason for anything else.
bool ParseObject(const FString& Text, std::shared_ptr<FJsonObject>& OutObject, FString& OutFailReason);
bool LoadText(const FString& FileName, FString& OutText, FString& OutFailReason);

// The "Modules" list (absent means none). Each entry needs "Name" and "Type"; "LoadingPhase" is
// "Default" when absent.
bool ReadModules(const FJsonObject& Object, std::vector<FModuleDescriptor>& OutModules,
                 FString& OutFailReason);
// The "Plugins" list (absent means none). Each entry needs "Name" and "Enabled".
bool ReadPluginReferences(const FJsonObject& Object, std::vector<FPluginReferenceDescriptor>& OutReferences,
                          FString& OutFailReason);
} // namespace DescriptorReading
