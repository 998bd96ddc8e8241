// The export's console variables: one data table with each variable's name, type, default and help
// text, registered during static initialisation with the default flags (no render-thread copy, so every
// thread reads the one current value). Readers go through the handles by name.
#pragma once
#include "CoreTypes.h"
#include <span>

class IConsoleVariable;

enum class EExportCVarType : uint8
{
    Int,
    Float,
    String,
};

struct FExportCVarSpec
{
    const char* Name;
    EExportCVarType Type;
    int32 IntDefault;
    float FloatDefault;
    const char* StringDefault;
    const char* Help;
};

namespace RenderExportCVars
{
std::span<const FExportCVarSpec> GetSpecs();
// The registered variable of the table; null for a name outside it.
IConsoleVariable* Find(const char* Name);
// Current values; 0, 0.0 or empty for a name outside the table.
int32 GetInt(const char* Name);
float GetFloat(const char* Name);
FString GetString(const char* Name);
} // namespace RenderExportCVars

// Any console variable by name (engine or export): its integer value, or Fallback when it does not exist.
int32 GetConsoleIntOr(const char* Name, int32 Fallback);
float GetConsoleFloatOr(const char* Name, float Fallback);
