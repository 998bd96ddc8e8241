// The denoise library, bound at run time from the plugin's binaries folder on first use, so the program
// starts without it and a missing library fails only the denoise that needed it.
#pragma once
#include "CoreTypes.h"
#include "OpenImageDenoise/oidn.h"
#include "OpenImageDenoise/oidn_testing.h"

struct FOpenImageDenoiseApi
{
    decltype(&oidnNewDevice) NewDevice = nullptr;
    decltype(&oidnCommitDevice) CommitDevice = nullptr;
    decltype(&oidnGetDeviceInt) GetDeviceInt = nullptr;
    decltype(&oidnGetDeviceError) GetDeviceError = nullptr;
    decltype(&oidnReleaseDevice) ReleaseDevice = nullptr;
    decltype(&oidnNewFilter) NewFilter = nullptr;
    decltype(&oidnSetSharedFilterImage) SetSharedFilterImage = nullptr;
    decltype(&oidnSetFilterBool) SetFilterBool = nullptr;
    decltype(&oidnSetFilterInt) SetFilterInt = nullptr;
    decltype(&oidnCommitFilter) CommitFilter = nullptr;
    decltype(&oidnExecuteFilter) ExecuteFilter = nullptr;
    decltype(&oidnReleaseFilter) ReleaseFilter = nullptr;

    // Test controls of our build of the library; null in a library without them.
    decltype(&oidnTestSetFailure) TestSetFailure = nullptr;
    decltype(&oidnTestClearFailures) TestClearFailures = nullptr;
    decltype(&oidnTestGetLiveDeviceCount) TestGetLiveDeviceCount = nullptr;
    decltype(&oidnTestGetLiveFilterCount) TestGetLiveFilterCount = nullptr;
    decltype(&oidnTestGetCreatedDeviceCount) TestGetCreatedDeviceCount = nullptr;
    decltype(&oidnTestGetCreatedFilterCount) TestGetCreatedFilterCount = nullptr;
    decltype(&oidnTestGetExecuteCount) TestGetExecuteCount = nullptr;
    decltype(&oidnTestGetParameterLog) TestGetParameterLog = nullptr;
    decltype(&oidnTestClearParameterLog) TestClearParameterLog = nullptr;
};

// The functions of the library at the current path, loading it on the first call for that path. Null when
// the library or one of the twelve functions is missing; OutError then holds the loader's message. Any
// thread.
const FOpenImageDenoiseApi* LoadOpenImageDenoiseLibrary(FString* OutError = nullptr);

// The staged library: <plugin folder>/Binaries/ThirdParty/OpenImageDenoise/Linux/libOpenImageDenoise.so.2,
// the plugin folder found beside the program.
FString GetDefaultOpenImageDenoiseLibraryPath();
// Points later loads at another file (tests and tools); empty restores the default.
void SetOpenImageDenoiseLibraryPath(const FString& Path);
