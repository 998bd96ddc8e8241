// One HTTP request of the HTTP module. Set it up, then ProcessRequest; the completion runs on the
// game thread. A request is used for one exchange. Setters: the thread that owns the request,
// before ProcessRequest. GetResponse: any thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Interfaces/IHttpResponse.h"
#include <memory>
#include <vector>

class IHttpRequest;
using FHttpRequestPtr = std::shared_ptr<IHttpRequest>;

// (request, response, whether a response arrived). The response is the one GetResponse gives: its
// code is 0 when none arrived.
DECLARE_DELEGATE_ThreeParams(FHttpRequestCompleteDelegate, FHttpRequestPtr, FHttpResponsePtr, bool);

class IHttpRequest
{
public:
    virtual ~IHttpRequest() = default;

    virtual void SetURL(const FString& URL) = 0;
    virtual void SetVerb(const FString& Verb) = 0; // "GET" when never set
    // Replaces any value the header had.
    virtual void SetHeader(const FString& HeaderName, const FString& HeaderValue) = 0;
    // Adds to the header's value, joined to an existing one with ", ".
    virtual void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) = 0;
    // The body as UTF-8 text.
    virtual void SetContentAsString(const FString& ContentString) = 0;
    virtual void SetContent(const std::vector<uint8>& ContentPayload) = 0;

    // Hands the request to the HTTP thread. False (and no completion) for an empty URL, a scheme
    // other than http or https, or a request that was already started.
    virtual bool ProcessRequest() = 0;
    virtual FHttpRequestCompleteDelegate& OnProcessRequestComplete() = 0;

    virtual FString GetURL() const = 0;
    virtual FString GetVerb() const = 0;
    virtual FString GetHeader(const FString& HeaderName) const = 0;
    // Null until the exchange has ended; then the response, published before the completion is
    // posted. A request that got no response has a response whose code is 0.
    virtual FHttpResponsePtr GetResponse() const = 0;
};
