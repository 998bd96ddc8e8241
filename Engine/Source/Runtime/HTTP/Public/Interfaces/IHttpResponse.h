// A finished HTTP exchange as the HTTP module hands it out: read-only, any thread.
#pragma once
#include "CoreTypes.h"
#include <memory>
#include <vector>

class IHttpResponse
{
public:
    virtual ~IHttpResponse() = default;
    // The status of the response; 0 when no response arrived.
    virtual int32 GetResponseCode() const = 0;
    virtual const std::vector<uint8>& GetContent() const = 0;
    // The body read as UTF-8 text.
    virtual FString GetContentAsString() const = 0;
    // The value of a response header (names compared without regard to case), or empty. Repeated
    // headers are joined with ", ".
    virtual FString GetHeader(const FString& HeaderName) const = 0;
    virtual FString GetURL() const = 0;
};

using FHttpResponsePtr = std::shared_ptr<IHttpResponse>;
