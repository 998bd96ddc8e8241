// The libcurl implementation behind the HTTP module's interfaces.
#pragma once
#include "HttpModule.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"
#include <atomic>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class FCurlHttpResponse : public IHttpResponse
{
public:
    int32 GetResponseCode() const override { return ResponseCode; }
    const std::vector<uint8>& GetContent() const override { return Content; }
    FString GetContentAsString() const override;
    FString GetHeader(const FString& HeaderName) const override;
    FString GetURL() const override { return Url; }

    FString Url;
    int32 ResponseCode = 0;
    std::vector<uint8> Content;
    std::vector<std::pair<FString, FString>> Headers; // in arrival order
};

class FCurlHttpRequest : public IHttpRequest, public std::enable_shared_from_this<FCurlHttpRequest>
{
public:
    void SetURL(const FString& URL) override { Url = URL; }
    void SetVerb(const FString& InVerb) override { Verb = InVerb; }
    void SetHeader(const FString& HeaderName, const FString& HeaderValue) override;
    void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) override;
    void SetContentAsString(const FString& ContentString) override;
    void SetContent(const std::vector<uint8>& ContentPayload) override { Content = ContentPayload; }
    bool ProcessRequest() override;
    FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return CompleteDelegate; }
    FString GetURL() const override { return Url; }
    FString GetVerb() const override { return Verb.empty() ? FString("GET") : Verb; }
    FString GetHeader(const FString& HeaderName) const override;
    FHttpResponsePtr GetResponse() const override;

    // HTTP thread: the easy handle for this request, set up from its fields.
    CURL* MakeEasyHandle();
    // HTTP thread: publishes the response and posts the completion to the game thread.
    void Finish(CURLcode Result);
    // HTTP thread: drops the easy handle without a completion.
    void Abandon();

    static bool HasSupportedScheme(const FString& Url);

private:
    static size_t OnBody(char* Data, size_t Size, size_t Count, void* User);
    static size_t OnHeaderLine(char* Data, size_t Size, size_t Count, void* User);
    void ReleaseHandle();

    FString Url;
    FString Verb;
    std::vector<std::pair<FString, FString>> Headers;
    std::vector<uint8> Content;
    FHttpRequestCompleteDelegate CompleteDelegate;
    bool bStarted = false;

    CURL* Easy = nullptr;
    curl_slist* HeaderList = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::shared_ptr<FCurlHttpResponse> Pending;
    int64 MaxBodyBytes = 0;

    mutable std::mutex ResponseMutex;
    FHttpResponsePtr Response;
};

// Owns the HTTP thread and its multi handle.
class FHttpManager
{
public:
    FHttpManager();
    ~FHttpManager();
    // Any thread.
    void AddRequest(std::shared_ptr<FCurlHttpRequest> Request);
    // Cancels running requests without completions and joins the thread.
    void Shutdown();
    int32 GetNumActiveRequests() const { return ActiveRequests.load(); }

private:
    void Run();

    std::mutex Mutex;
    std::deque<std::shared_ptr<FCurlHttpRequest>> Incoming;
    bool bStopping = false;
    std::thread Thread;
    CURLM* Multi = nullptr;
    std::atomic<int32> ActiveRequests{0};
};
