// UHttpRequest: downloads a URL into memory and saves it (Download), or uploads files as a
// multipart form (Upload), through per-transfer template objects. Single use. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "HttpRequestTypes.h"
#include "Interfaces/IHttpRequest.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/StrongObjectPtr.h"
#include <map>
#include <vector>

DECLARE_DYNAMIC_DELEGATE_OneParam(FHttpRequestCallEvent, bool, Succeeded);

class UHttpRequestTemplate;
DECLARE_DELEGATE_OneParam(FOnHttpTemplateComplete, UHttpRequestTemplate*);

// One transfer of a UHttpRequest.
class UHttpRequestTemplate : public UObject
{
    VELMORA_CLASS(UHttpRequestTemplate, UObject)

    FOnHttpTemplateComplete OnRequestComplete;
    EHttpStatusCode status_code = static_cast<EHttpStatusCode>(0);
    FString Url;
    FString Verb;

protected:
    // Runs the completion once, then lets the object go.
    void Complete();
    // Held from a successful start until the completion has run.
    TStrongObjectPtr<UHttpRequestTemplate> KeepAlive;
};

class UHttpRequestDown : public UHttpRequestTemplate
{
    VELMORA_CLASS(UHttpRequestDown, UHttpRequestTemplate)

    UHttpRequestDown() { Verb = "GET"; }
    void StartDownload(const FString& InUrl);
    void OnDownResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded);
    const std::vector<uint8>& GetDownContent() const { return DownContent; }

protected:
    friend class TClassBuilder<UHttpRequestDown>;
    std::vector<uint8> DownContent;
};

class UHttpRequestUpload : public UHttpRequestTemplate
{
    VELMORA_CLASS(UHttpRequestUpload, UHttpRequestTemplate)

    UHttpRequestUpload() { Verb = "POST"; }
    void StartUpload(const FString& InUrl, const std::vector<FString>& FilePaths);
    void OnUploadResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded);
};

// The multipart form body: one part per readable file, framed by Boundary.
std::vector<uint8> BuildMultipartBody(const FString& Boundary, const std::vector<FString>& FilePaths);
// "---------------------------" and the low 32 bits of Ticks read as a signed number.
FString MakeMultipartBoundary(int64 Ticks);

class UHttpRequest : public UObject
{
    VELMORA_CLASS(UHttpRequest, UObject)

    void Download(FString Url, FString SavePath);
    void Upload(FString Url, std::vector<FString> FilePaths);
    void OnTemplateFinished(UHttpRequestTemplate* Transfer);

    FHttpRequestCallEvent DownloadEvent;
    FHttpRequestCallEvent uploadEvent;

protected:
    friend class TClassBuilder<UHttpRequest>;
    std::map<FString, FString> FileSavePaths;

private:
    TStrongObjectPtr<UHttpRequest> KeepAlive;
};
