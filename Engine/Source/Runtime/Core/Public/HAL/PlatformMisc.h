// Environment, exit requests and the graphics-driver record. Thread as each function says.
#pragma once
#include "CoreTypes.h"

// What the platform knows about a graphics adapter's driver.
struct FGPUDriverInfo
{
    uint32 VendorId = 0;
    FString DeviceDescription;
    FString ProviderName;
    FString InternalDriverVersion;
    FString UserDriverVersion;
    FString DriverDate;
    FString RHIName;

    // A non-empty description, a vendor id, and an internal version that is known.
    bool IsValid() const
    {
        return !DeviceDescription.empty() && VendorId != 0 && !InternalDriverVersion.empty() &&
               InternalDriverVersion != "Unknown";
    }
    bool IsNVIDIA() const { return VendorId == 0x10DE; }
    bool IsAMD() const { return VendorId == 0x1002; }
    bool IsIntel() const { return VendorId == 0x8086; }
    FString GetUnifiedDriverVersion() const { return InternalDriverVersion; }
};

class FPlatformMisc
{
public:
    // Empty when the variable is unset. Any thread.
    static FString GetEnvironmentVariable(const char* VariableName);
    // An empty or null Value removes the variable. Game thread, before other threads read the
    // environment (the C library's environment is not synchronised).
    static void SetEnvironmentVar(const char* VariableName, const char* Value);

    // Force: flushes standard output and ends the process at once with exit code 0. Otherwise
    // marks the engine for an orderly exit (IsEngineExitRequested). Any thread.
    static void RequestExit(bool Force, const char* CallSite = nullptr);

    // No graphics driver runs here (the renderer is on the CPU): the record carries the adapter
    // name only and is not valid. Any thread.
    static FGPUDriverInfo GetGPUDriverInfo(const FString& DeviceDescription, bool bVerbose = true);
};

// The engine loop polls this once per frame and leaves when it is set. Any thread.
bool IsEngineExitRequested();
void RequestEngineExit(const FString& ReasonString);
// Clears the request; for tests and for a launcher that runs the loop again.
void ResetEngineExitRequest();
