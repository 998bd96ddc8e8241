/*
 * Gives the process its single HTTP module, which creates requests and leaves shutdown and the
 * active count to the one manager it owns. Limits are read from the console variables on every
 * call, so a new setting reaches whichever request asks next.
 */
#include "HttpModule.h"

#include "CurlHttp.h"

#include "HAL/ConsoleAutoObjects.h"

#include <algorithm>

namespace
{
TAutoConsoleVariable<int32> CVarMaxInMemoryBodyMB(
    "Http.MaxInMemoryBodyMB", 64,
    "Largest response body, in MiB, that a request keeps in memory (URequest Get, UHttpRequestAPI, "
    "UHttpRequest Download); a larger body fails the request. At least 1.");
TAutoConsoleVariable<int32> CVarLowSpeedTimeSeconds(
    "Http.LowSpeedTimeSeconds", 120,
    "A request that receives fewer than 1024 bytes a second for this many seconds fails (a server that "
    "accepts and never answers, or stops mid-body). 0 turns the check off.");
} // namespace

FHttpModule::FHttpModule() : Manager(std::make_unique<FHttpManager>()) {}

// Defined here because the header only forward-declares FHttpManager, and unique_ptr needs the
// complete type to delete it.
FHttpModule::~FHttpModule() = default;

FHttpModule& FHttpModule::Get()
{
    static FHttpModule Module;
    return Module;
}

FHttpRequestPtr FHttpModule::CreateRequest()
{
    return std::make_shared<FCurlHttpRequest>();
}

void FHttpModule::Shutdown()
{
    Manager->Shutdown();
}

int32 FHttpModule::GetNumActiveRequests() const
{
    return Manager->GetNumActiveRequests();
}

FHttpManager& FHttpModule::GetManager()
{
    return *Manager;
}

FHttpRequestLimits FHttpModule::GetRequestLimits()
{
    FHttpRequestLimits Limits;
    // Widening to int64 before the shift matters: 4096 MiB is 4294967296 bytes, past int32.
    // Settings below 1 count as 1.
    Limits.MaxInMemoryBodyBytes = int64(std::max(CVarMaxInMemoryBodyMB.GetValueOnAnyThread(), 1)) << 20;
    Limits.LowSpeedTimeSeconds = std::max(CVarLowSpeedTimeSeconds.GetValueOnAnyThread(), 0);
    return Limits;
}
