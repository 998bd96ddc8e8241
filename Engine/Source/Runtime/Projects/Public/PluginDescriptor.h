// A plugin's descriptor, read from its "<Plugin>.uplugin" JSON file: its display name, its modules
// with their loading phases, the plugins it needs and whether it is on by default. Any thread.
#pragma once
#include "CoreTypes.h"
#include "ModuleDescriptor.h"
#include <vector>

enum class EPluginEnabledByDefault
{
    Unspecified, // project plugins are on, engine plugins off
    Enabled,
    Disabled,
};

// One entry of a "Plugins" list: a plugin that the descriptor's owner switches on (a dependency) or off.
struct FPluginReferenceDescriptor
{
    FString Name;
    bool bEnabled = true;
};

struct FPluginDescriptor
{
    FString FriendlyName;
    std::vector<FModuleDescriptor> Modules;
    std::vector<FPluginReferenceDescriptor> Plugins;
    EPluginEnabledByDefault EnabledByDefault = EPluginEnabledByDefault::Unspecified;

    // Fills this descriptor from JSON text. False, leaving it unchanged, when the text is not a valid
    // descriptor; OutFailReason then says what is wrong.
    bool Read(const FString& Text, FString& OutFailReason);
    // As Read, from a file; an unreadable file fails too.
    bool Load(const FString& FileName, FString& OutFailReason);
};
