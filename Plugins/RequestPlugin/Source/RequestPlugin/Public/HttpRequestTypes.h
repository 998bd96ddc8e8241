// Types shared by the HTTP request objects of the scripts.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"
#include <map>

// Where a transfer object stands. A fresh object holds 0, which is none of these.
enum class EHttpStatusCode : uint16
{
    ECode_Process = 100, // handed to the HTTP module
    ECode_Succeed = 200,
    ECode_Error = 400,
};
VELMORA_DECLARE_ENUM(EHttpStatusCode);

struct FHttpOptions
{
    std::map<FString, FString> headers; // extra request headers, name to value
    bool bSync = false;                 // wait for the response inside Start
};
VELMORA_DECLARE_STRUCT(FHttpOptions);
