/*
 * Translates loading phases and host types to and from their names through two constant tables,
 * and decides which host types this program loads. Both directions search the same table, so a
 * name produced from a listed value parses back to that value.
 */
#include "ModuleDescriptor.h"

#include <array>
#include <utility>

namespace
{
// The count is written by hand and must match the rows. A count that is too large would add rows
// with a null name, which the comparison in ValueOf cannot take.
constexpr std::array<std::pair<ELoadingPhase, const char*>, 9> LoadingPhaseNames{{
    {ELoadingPhase::EarliestPossible, "EarliestPossible"},
    {ELoadingPhase::PostConfigInit, "PostConfigInit"},
    {ELoadingPhase::PostSplashScreen, "PostSplashScreen"},
    {ELoadingPhase::PreEarlyLoadingScreen, "PreEarlyLoadingScreen"},
    {ELoadingPhase::PreLoadingScreen, "PreLoadingScreen"},
    {ELoadingPhase::PreDefault, "PreDefault"},
    {ELoadingPhase::Default, "Default"},
    {ELoadingPhase::PostDefault, "PostDefault"},
    {ELoadingPhase::PostEngineInit, "PostEngineInit"},
}};

// Descriptors spell their "Type" exactly like this, so renaming a row makes descriptors that use
// the old name fail to read.
constexpr std::array<std::pair<EHostType, const char*>, 14> HostTypeNames{{
    {EHostType::Runtime, "Runtime"},
    {EHostType::RuntimeNoCommandlet, "RuntimeNoCommandlet"},
    {EHostType::RuntimeAndProgram, "RuntimeAndProgram"},
    {EHostType::CookedOnly, "CookedOnly"},
    {EHostType::UncookedOnly, "UncookedOnly"},
    {EHostType::Developer, "Developer"},
    {EHostType::DeveloperTool, "DeveloperTool"},
    {EHostType::Editor, "Editor"},
    {EHostType::EditorNoCommandlet, "EditorNoCommandlet"},
    {EHostType::EditorAndProgram, "EditorAndProgram"},
    {EHostType::Program, "Program"},
    {EHostType::ServerOnly, "ServerOnly"},
    {EHostType::ClientOnly, "ClientOnly"},
    {EHostType::ClientOnlyNoCommandlet, "ClientOnlyNoCommandlet"},
}};

template <typename TEnum, std::size_t N>
const char* NameOf(const std::array<std::pair<TEnum, const char*>, N>& Names, TEnum Value)
{
    for (const auto& [Entry, Name] : Names)
    {
        if (Entry == Value)
            return Name;
    }
    // Reached for a value without a row. Neither table has a row named "Unknown", so this text
    // does not parse back.
    return "Unknown";
}

template <typename TEnum, std::size_t N>
std::optional<TEnum> ValueOf(const std::array<std::pair<TEnum, const char*>, N>& Names, std::string_view Text)
{
    for (const auto& [Entry, Name] : Names)
    {
        // Compares the characters, not the pointers, and respects case: "editor" does not find
        // "Editor".
        if (Text == Name)
            return Entry;
    }
    return std::nullopt;
}
} // namespace

bool FModuleDescriptor::IsLoadedInThisProgram() const
{
    switch (Type)
    {
    case EHostType::Runtime:
    case EHostType::RuntimeNoCommandlet:
    case EHostType::RuntimeAndProgram:
    case EHostType::CookedOnly:
    case EHostType::ClientOnly:
    case EHostType::ClientOnlyNoCommandlet:
        return true;
    // Editor, developer, program, server-only and uncooked-only modules end here, as would a host
    // type added later until it is listed above.
    default:
        return false;
    }
}

const char* ToString(ELoadingPhase Phase)
{
    return NameOf(LoadingPhaseNames, Phase);
}

const char* ToString(EHostType Type)
{
    return NameOf(HostTypeNames, Type);
}

std::optional<ELoadingPhase> ParseLoadingPhase(std::string_view Text)
{
    return ValueOf(LoadingPhaseNames, Text);
}

std::optional<EHostType> ParseHostType(std::string_view Text)
{
    return ValueOf(HostTypeNames, Text);
}
