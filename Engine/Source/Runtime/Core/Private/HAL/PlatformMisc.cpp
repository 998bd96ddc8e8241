/*
 * Reads and writes environment variables, handles exit requests and fills in a GPU driver record.
 * An unforced exit only sets one atomic flag that other code has to poll, while a forced one
 * flushes stdio and ends the process at once with status 0.
 */
#include "HAL/PlatformMisc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
std::atomic<bool> GEngineExitRequested{false};
} // namespace

FString FPlatformMisc::GetEnvironmentVariable(const char* VariableName)
{
    if (VariableName == nullptr || *VariableName == '\0')
        return FString();
    const char* Value = std::getenv(VariableName);
    return Value ? FString(Value) : FString();
}

void FPlatformMisc::SetEnvironmentVar(const char* VariableName, const char* Value)
{
    if (VariableName == nullptr || *VariableName == '\0')
        return;
    // Null and empty values both remove the variable.
    if (Value == nullptr || *Value == '\0')
        ::unsetenv(VariableName);
    else
        ::setenv(VariableName, Value, 1);
}

void FPlatformMisc::RequestExit(bool Force, const char* CallSite)
{
    if (!Force)
    {
        RequestEngineExit(CallSite ? CallSite : "RequestExit");
        return;
    }
    // _Exit need not flush stdio buffers, so pending output could be lost without this.
    std::fflush(nullptr);
    // Static destructors and other threads are skipped: a forced exit must not wait on them.
    std::_Exit(0);
}

FGPUDriverInfo FPlatformMisc::GetGPUDriverInfo(const FString& DeviceDescription, bool)
{
    FGPUDriverInfo Info;
    Info.DeviceDescription = DeviceDescription;
    Info.InternalDriverVersion = "Unknown";
    Info.UserDriverVersion = "Unknown";
    return Info;
}

bool IsEngineExitRequested()
{
    return GEngineExitRequested.load(std::memory_order_acquire);
}

void RequestEngineExit(const FString&)
{
    // Release pairs with the acquire load, so a thread that sees the flag also sees the writes
    // made before it.
    GEngineExitRequested.store(true, std::memory_order_release);
}

void ResetEngineExitRequest()
{
    GEngineExitRequested.store(false, std::memory_order_release);
}
