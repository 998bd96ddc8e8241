/*
 * Loads the denoise library at run time and hands out a table of its functions, one table per
 * path. A process-wide loader state holds the path override and the loaded tables, and one mutex
 * guards both. A load looks for an existing table first, then opens the library, binds the
 * required functions, and stores the table only if all were found.
 */
#include "OpenImageDenoiseLibrary.h"

#include "HAL/PlatformProcess.h"

#include <map>
#include <mutex>

namespace
{
struct FLoaderState
{
    std::mutex Mutex;
    FString PathOverride;
    // Loaded libraries stay loaded until exit: filters of a device may still be alive in a denoiser.
    std::map<FString, FOpenImageDenoiseApi> Loaded;
};

// A function-local static is created on first use, and the language makes that creation
// thread-safe.
FLoaderState& GetLoader()
{
    static FLoaderState State;
    return State;
}

// Missing keeps only the first name that failed, so later failures do not replace it in the error
// message.
template <typename T> bool Bind(void* Handle, const char* Name, T& Out, FString& Missing)
{
    Out = reinterpret_cast<T>(FPlatformProcess::GetDllExport(Handle, Name));
    if (Out == nullptr && Missing.empty())
        Missing = Name;
    return Out != nullptr;
}
} // namespace

FString GetDefaultOpenImageDenoiseLibraryPath()
{
    return FPlatformProcess::BaseDir() +
           "Engine/Plugins/Experimental/OpenImageDenoise/Binaries/ThirdParty/OpenImageDenoise/Linux/"
           "libOpenImageDenoise.so.2";
}

void SetOpenImageDenoiseLibraryPath(const FString& Path)
{
    FLoaderState& State = GetLoader();
    std::lock_guard<std::mutex> Lock(State.Mutex);
    State.PathOverride = Path;
}

const FOpenImageDenoiseApi* LoadOpenImageDenoiseLibrary(FString* OutError)
{
    FLoaderState& State = GetLoader();
    // Held for the whole load, so two threads asking for the same path cannot both open it.
    std::lock_guard<std::mutex> Lock(State.Mutex);
    const FString Path =
        State.PathOverride.empty() ? GetDefaultOpenImageDenoiseLibraryPath() : State.PathOverride;
    const auto Found = State.Loaded.find(Path);
    if (Found != State.Loaded.end())
        return &Found->second;
    // Failures are not remembered: a later call for the same path tries again.
    void* Handle = FPlatformProcess::GetDllHandle(Path.c_str());
    if (Handle == nullptr)
    {
        if (OutError)
            *OutError = FPlatformProcess::GetDllError();
        return nullptr;
    }
    FOpenImageDenoiseApi Api;
    FString Missing;
    Bind(Handle, "oidnNewDevice", Api.NewDevice, Missing);
    Bind(Handle, "oidnCommitDevice", Api.CommitDevice, Missing);
    Bind(Handle, "oidnGetDeviceInt", Api.GetDeviceInt, Missing);
    Bind(Handle, "oidnGetDeviceError", Api.GetDeviceError, Missing);
    Bind(Handle, "oidnReleaseDevice", Api.ReleaseDevice, Missing);
    Bind(Handle, "oidnNewFilter", Api.NewFilter, Missing);
    Bind(Handle, "oidnSetSharedFilterImage", Api.SetSharedFilterImage, Missing);
    Bind(Handle, "oidnSetFilterBool", Api.SetFilterBool, Missing);
    Bind(Handle, "oidnSetFilterInt", Api.SetFilterInt, Missing);
    Bind(Handle, "oidnCommitFilter", Api.CommitFilter, Missing);
    Bind(Handle, "oidnExecuteFilter", Api.ExecuteFilter, Missing);
    Bind(Handle, "oidnReleaseFilter", Api.ReleaseFilter, Missing);
    // A partly bound table is never stored or returned.
    if (!Missing.empty())
    {
        FPlatformProcess::FreeDllHandle(Handle);
        if (OutError)
            *OutError = Path + ": undefined symbol: " + Missing;
        return nullptr;
    }
    // Names missing here are collected but not checked, so a library without test controls still
    // loads.
    FString Optional;
    Bind(Handle, "oidnTestSetFailure", Api.TestSetFailure, Optional);
    Bind(Handle, "oidnTestClearFailures", Api.TestClearFailures, Optional);
    Bind(Handle, "oidnTestGetLiveDeviceCount", Api.TestGetLiveDeviceCount, Optional);
    Bind(Handle, "oidnTestGetLiveFilterCount", Api.TestGetLiveFilterCount, Optional);
    Bind(Handle, "oidnTestGetCreatedDeviceCount", Api.TestGetCreatedDeviceCount, Optional);
    Bind(Handle, "oidnTestGetCreatedFilterCount", Api.TestGetCreatedFilterCount, Optional);
    Bind(Handle, "oidnTestGetExecuteCount", Api.TestGetExecuteCount, Optional);
    Bind(Handle, "oidnTestGetParameterLog", Api.TestGetParameterLog, Optional);
    Bind(Handle, "oidnTestClearParameterLog", Api.TestClearParameterLog, Optional);
    // Map elements do not move when others are added, so the returned pointer stays valid as
    // further paths are loaded.
    return &State.Loaded.emplace(Path, Api).first->second;
}
