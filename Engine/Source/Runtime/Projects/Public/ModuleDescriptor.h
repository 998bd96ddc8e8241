// How a plugin or project descriptor lists one of its modules: its name, the kind of program it is
// meant for and the loading phase at which the engine starts it. Any thread; plain data.
#pragma once
#include "CoreTypes.h"
#include <optional>
#include <string_view>

// In the order the engine loop reaches them.
enum class ELoadingPhase
{
    EarliestPossible,
    PostConfigInit,
    PostSplashScreen,
    PreEarlyLoadingScreen,
    PreLoadingScreen,
    PreDefault,
    Default,
    PostDefault,
    PostEngineInit,
};

// The kinds of program a module is built for, as the descriptors spell them.
enum class EHostType
{
    Runtime,
    RuntimeNoCommandlet,
    RuntimeAndProgram,
    CookedOnly,
    UncookedOnly,
    Developer,
    DeveloperTool,
    Editor,
    EditorNoCommandlet,
    EditorAndProgram,
    Program,
    ServerOnly,
    ClientOnly,
    ClientOnlyNoCommandlet,
};

struct FModuleDescriptor
{
    FString Name;
    EHostType Type = EHostType::Runtime;
    ELoadingPhase LoadingPhase = ELoadingPhase::Default;

    // True for the kinds this program loads: it is a packaged client, never an editor, a server, a
    // commandlet or a development tool.
    bool IsLoadedInThisProgram() const;
};

// The descriptor spelling ("PostEngineInit", "Runtime"); names match exactly.
const char* ToString(ELoadingPhase Phase);
const char* ToString(EHostType Type);
std::optional<ELoadingPhase> ParseLoadingPhase(std::string_view Text);
std::optional<EHostType> ParseHostType(std::string_view Text);
