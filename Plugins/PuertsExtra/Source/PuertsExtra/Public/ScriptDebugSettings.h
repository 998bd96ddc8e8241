// Per-module script debug settings read from "DebugConfig.json" in the project folder, and where a
// module's script file is looked for. Game thread.
#pragma once
#include "CoreTypes.h"

struct FScriptDebugSettings
{
    // Inspector port of a debug environment; 0 lets the inspector pick a free one.
    int32 Port = 0;
    // Create a debug environment instead of a plain one.
    bool Debug = false;
    // After creating a debug environment, wait for a debugger before starting the module.
    bool WaitDebug = false;
};

// The settings of ModuleName in the JSON text ConfigText. Member names (module and setting) match
// in any letter case. Unparsable text, a missing or non-object member, or a missing setting give
// the defaults; a "Port" that is not a whole number in 0..65535 is logged and reads as 0.
FScriptDebugSettings ParseScriptDebugSettings(const FString& ConfigText, const FString& ModuleName);
// Reads "<ProjectDir>DebugConfig.json"; an unreadable file gives the defaults.
FScriptDebugSettings ReadScriptDebugSettings(const FString& ModuleName);

// What to hand the environment's Start for ModuleName: the full path of
// "<Project>/Content/JavaScript/<ModuleName>.js" when bStartByFilePath is set, that path lies inside
// the script folder and the file exists; otherwise ModuleName itself.
FString ResolveScriptStartTarget(const FString& ModuleName, bool bStartByFilePath);
