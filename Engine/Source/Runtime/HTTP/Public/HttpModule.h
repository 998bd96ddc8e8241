// The engine's HTTP module: requests run on one HTTP thread (a libcurl multi handle) and complete
// on the game thread. Any thread unless a function says otherwise.
#pragma once
#include "CoreTypes.h"
#include "Interfaces/IHttpRequest.h"
#include <memory>

class FHttpManager;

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

    FHttpManager& GetManager();

    FHttpModule(const FHttpModule&) = delete;
    FHttpModule& operator=(const FHttpModule&) = delete;

private:
    FHttpModule();
    ~FHttpModule();
    std::unique_ptr<FHttpManager> Manager;
};
