/*
 * Pins console variables for the length of a capture and puts them back afterwards. Each
 * successful set first records the old value and its set-by priority in a list for its type, then
 * writes at console priority. RestoreAll walks those lists backwards, drops the console-level
 * value and writes the old one only where dropping was not enough. Names that cannot be found are
 * skipped on both paths.
 */
#include "RenderCaptureEnv.h"

#include "RenderExportLog.h"

#include "HAL/IConsoleManager.h"

#include <cmath>

namespace
{
uint32 SetByOf(const IConsoleVariable& Variable)
{
    return uint32(Variable.GetFlags()) & uint32(ECVF_SetByMask);
}
} // namespace

void FRenderCaptureEnv::SetCVarInt(const FString& Name, int32 Value)
{
    IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    if (!Variable)
    {
        UE_LOG(LogRenderExport, Warning, "SetCVarInt: cvar '%s' not found.", Name.c_str());
        return;
    }
    IntPins.push_back({Name, Variable->GetInt(), SetByOf(*Variable)});
    Variable->Set(Value, ECVF_SetByConsole);
}

void FRenderCaptureEnv::SetCVarFloat(const FString& Name, float Value)
{
    IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    if (!Variable)
    {
        UE_LOG(LogRenderExport, Warning, "SetCVarFloat: cvar '%s' not found.", Name.c_str());
        return;
    }
    FloatPins.push_back({Name, Variable->GetFloat(), SetByOf(*Variable)});
    Variable->Set(Value, ECVF_SetByConsole);
}

void FRenderCaptureEnv::SetCVarIntIfPresent(const FString& Name, int32 Value)
{
    if (IConsoleManager::Get().FindConsoleVariable(Name))
    {
        SetCVarInt(Name, Value);
    }
}

void FRenderCaptureEnv::RestoreAll()
{
    const auto Restore = [](auto& Pins, auto Differs)
    {
        // Newest first, so a variable pinned twice ends at its oldest value: 1 pinned to 5 and
        // then to 8 leaves pins holding 1 and 5, which are restored as 5, then 1.
        for (auto It = Pins.rbegin(); It != Pins.rend(); ++It)
        {
            IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(It->Name);
            if (!Variable)
            {
                continue;
            }
            Variable->Unset(ECVF_SetByConsole);
            // The old value was itself set from the console, so Unset has removed it too and it
            // must be written back.
            if (It->OldSetBy == uint32(ECVF_SetByConsole))
            {
                Variable->Set(It->OldValue, ECVF_SetByConsole);
            }
            else if (Differs(*Variable, It->OldValue))
            {
                Variable->Set(It->OldValue, EConsoleVariableFlags(It->OldSetBy));
                UE_LOG(LogRenderExport, Verbose,
                       "RestoreAll: '%s' needed an explicit re-set at SetBy 0x%08x.", It->Name.c_str(),
                       It->OldSetBy);
            }
        }
        Pins.clear();
    };
    Restore(FloatPins,
            [](const IConsoleVariable& V, float Old) { return std::fabs(V.GetFloat() - Old) > 1e-8f; });
    Restore(IntPins, [](const IConsoleVariable& V, int32 Old) { return V.GetInt() != Old; });
}
