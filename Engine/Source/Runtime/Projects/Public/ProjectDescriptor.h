// A project's descriptor, read from its "<Project>.uproject" JSON file: the project's own modules and
// the plugins it switches on or off. Any thread.
#pragma once
#include "CoreTypes.h"
#include "ModuleDescriptor.h"
#include "PluginDescriptor.h"
#include <vector>

struct FProjectDescriptor
{
    std::vector<FModuleDescriptor> Modules;
    std::vector<FPluginReferenceDescriptor> Plugins;

    // Same contract as FPluginDescriptor::Read and Load.
    bool Read(const FString& Text, FString& OutFailReason);
    bool Load(const FString& FileName, FString& OutFailReason);
};
