// Flags of console objects and the delegate types console variables and commands take.
#pragma once
#include "CoreTypes.h"
#include "Delegates/Delegate.h"
#include <vector>

class FOutputDevice;
class IConsoleVariable;
class UWorld;

// The low bits are behaviour flags; the top byte is the priority ("set by") of the current value.
// A value set at a lower priority never replaces one set at a higher priority.
enum EConsoleVariableFlags : uint32
{
    ECVF_Default = 0x0,
    // Meant for development only; this build has no shipping mode, so it is settable like any other.
    ECVF_Cheat = 0x1,
    // The console may not change it; code and configuration still may.
    ECVF_ReadOnly = 0x4,
    // Render-thread reads see a copy refreshed once per frame, at frame start.
    ECVF_RenderThreadSafe = 0x20,
    // Part of the scalability settings.
    ECVF_Scalability = 0x40,
    ECVF_FlagMask = 0x00ffffff,

    ECVF_SetByMask = 0xff000000,
    ECVF_SetByConstructor = 0x00000000,
    ECVF_SetByScalability = 0x01000000,
    ECVF_SetByGameSetting = 0x02000000,
    ECVF_SetByProjectSetting = 0x03000000,
    ECVF_SetBySystemSettingsIni = 0x04000000,
    ECVF_SetByDeviceProfile = 0x05000000,
    ECVF_SetByGameOverride = 0x06000000,
    ECVF_SetByConsoleVariablesIni = 0x07000000,
    ECVF_SetByCommandline = 0x08000000,
    ECVF_SetByCode = 0x09000000,
    // The strongest priority; pin records store and print it as 0x0E000000.
    ECVF_SetByConsole = 0x0E000000,
};

constexpr EConsoleVariableFlags operator|(EConsoleVariableFlags A, EConsoleVariableFlags B)
{
    return static_cast<EConsoleVariableFlags>(static_cast<uint32>(A) | static_cast<uint32>(B));
}
constexpr EConsoleVariableFlags operator&(EConsoleVariableFlags A, EConsoleVariableFlags B)
{
    return static_cast<EConsoleVariableFlags>(static_cast<uint32>(A) & static_cast<uint32>(B));
}

// "Constructor", "Scalability", ..., "Console"; "Unknown" for a value outside the list.
const char* GetConsoleVariableSetByName(EConsoleVariableFlags SetBy);

using FConsoleVariableDelegate = TDelegate<void(IConsoleVariable*)>;
using FConsoleCommandDelegate = TDelegate<void()>;
using FConsoleCommandWithArgsDelegate = TDelegate<void(const std::vector<FString>&)>;
using FConsoleCommandWithWorldAndArgsDelegate = TDelegate<void(const std::vector<FString>&, UWorld*)>;
using FConsoleCommandWithWorldArgsAndOutputDeviceDelegate =
    TDelegate<void(const std::vector<FString>&, UWorld*, FOutputDevice&)>;
using FConsoleCommandWithOutputDeviceDelegate = TDelegate<void(FOutputDevice&)>;
