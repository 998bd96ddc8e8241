// The engine's HTTP module: requests run on one HTTP thread (a libcurl multi handle) and complete
// on the game thread. Any thread unless a function says otherwise.
#pragma once
#include "CoreTypes.h"
#include "Interfaces/IHttpRequest.h"
#include <memory>

class FHttpManager;

// What every request runs under. Set by the console variables "Http.MaxInMemoryBodyMB" (64) and
// "Http.LowSpeedTimeSeconds" (120); each request takes them when the HTTP thread starts it.
struct FHttpRequestLimits
{
    // A body beyond this fails the request, as a transport error, instead of growing without bound.
    int64 MaxInMemoryBodyBytes = int64(64) << 20;
    // A transfer below this speed for LowSpeedTimeSeconds fails, so a silent server cannot hold a
    // request forever; 0 seconds turns the check off.
    int64 LowSpeedLimitBytesPerSecond = 1024;
    int64 LowSpeedTimeSeconds = 120;
};

class FHttpModule
{
public:
    static FHttpModule& Get();

    // A new request; the HTTP thread starts with the first request processed.
    FHttpRequestPtr CreateRequest();
    // Cancels the running requests without completions and stops the HTTP thread. Later requests
    // start it again. Game thread.
    void Shutdown();
    // Requests handed to the HTTP thread that have not completed yet.
    int32 GetNumActiveRequests() const;
    // The current values of the limits' console variables. Any thread.
    static FHttpRequestLimits GetRequestLimits();

    FHttpManager& GetManager();

    FHttpModule(const FHttpModule&) = delete;
    FHttpModule& operator=(const FHttpModule&) = delete;

private:
    FHttpModule();
    ~FHttpModule();
    std::unique_ptr<FHttpManager> Manager;
};
