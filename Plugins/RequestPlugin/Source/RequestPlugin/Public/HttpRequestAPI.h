// UHttpRequestAPI: one request with a JSON content type for the scripts, with the process-wide
// login cookie. Single use: it begins its own destruction once it has handled its response.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "HttpRequestTypes.h"
#include "Interfaces/IHttpRequest.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/StrongObjectPtr.h"

class UHttpRequestAPI : public UObject
{
    VELMORA_CLASS(UHttpRequestAPI, UObject)

    DECLARE_DYNAMIC_DELEGATE_TwoParams(FHttpRequestCallEvent, bool, Succeeded, FString, Data);

    // Sends one request; false when the HTTP module refused it, or (bSync) when no response came.
    bool Start(FString _url, FHttpOptions opt, FString method, FString content);
    // Forgets the login cookie.
    static void ClearLoginCookie();

    FHttpRequestCallEvent OnCompletedEvent;
    FHttpRequestCallEvent OnFailedEvent;

    void OnApiResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded);

protected:
    FString JsonContent;

private:
    friend class TClassBuilder<UHttpRequestAPI>;
    // Held from Start until the response has been handled.
    TStrongObjectPtr<UHttpRequestAPI> KeepAlive;
};

// The login cookie and the origin ("scheme://host:port") whose Login response set it.
namespace HttpLoginCookie
{
FString GetValue();
FString GetOrigin();
// The origin of a URL in lower case with an explicit port; empty when the URL has none.
FString OriginOf(const FString& Url);
} // namespace HttpLoginCookie
