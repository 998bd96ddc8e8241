// URequest: fetches one file from a URL onto the local disk for the scripts (Download), or one
// URL's body as text (Get). Transfers run on task-graph workers; every event and every write of
// the reflected fields happens on the game thread, in the order the worker issued them.
// Script-facing functions: game thread.
#pragma once
#include "CoreTypes.h"
#include "Tickable.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/StrongObjectPtr.h"
#include <optional>

// Fired when a download or a Get has finished.
class FOnDownloadedEvent : public TDynamicDelegate<FOnDownloadedEvent, void()>
{
public:
    static constexpr const char* SignatureName = "OnDownloadedEvent__DelegateSignature";
    static constexpr std::array<const char*, 0> ParamNames{};
};

// Progress of a running download, as the received fraction of the announced size.
class FOnProgressEvent : public TDynamicMulticastDelegate<FOnProgressEvent, void(float)>
{
public:
    static constexpr const char* SignatureName = "OnProgressEvent__DelegateSignature";
    static constexpr std::array<const char*, 1> ParamNames{"per"};
};

// Limits of one transfer. The defaults are the product's; tests shorten them.
struct FDownloadTransferLimits
{
    int64 ConnectTimeoutMs = 8000;
    int64 TotalTimeoutMs = 1'800'000;
    int64 LowSpeedLimitBytesPerSecond = 1024;
    int64 LowSpeedTimeSeconds = 120;
};

// Field values a worker hands to the game thread; an empty percentage leaves it as it is.
struct FDownloadAttemptReport
{
    uint32 status_code = 0;
    int64 uploaded_bytes = 0;
    int64 downloaded_bytes = 0;
    int64 downloadTotal_bytes = -1;
    std::optional<float> percentage;
};

class URequest : public UObject
{
    VELMORA_CLASS(URequest, UObject)

    URequest();
    ~URequest() override;

    // Starts one download of _Url into _FilePath (relative paths are taken from the executable's
    // folder) and returns at once; retries transient failures when _Retry is set.
    void Download(FString _Url, FString _FilePath, bool _Retry);
    // Starts one GET of Url and returns at once; the body arrives in text.
    void Get();

    FString Url;
    FString Path;
    FOnDownloadedEvent DownloadedEvent;
    FOnProgressEvent ProgressEvent;
    uint32 status_code = 0;
    FString text;
    int64 uploaded_bytes = 0;
    int64 downloaded_bytes = 0;
    int64 downloadTotal_bytes = -1;
    float percentage = 0.f;

    // Not reflected.
    FDownloadTransferLimits TransferLimits;
    float RetryDelaySeconds = 0.f;
    uint8 DownloadRetryCount = 0;
    uint8 MoveRetryCount = 0;
    bool RetryDownload = false;
    bool bRetryPending = false;

    // The tickable that counts retry delays down; ticks only while a retry is pending.
    class FRetryTicker : public FTickableGameObject
    {
    public:
        explicit FRetryTicker(URequest& InOwner) : Owner(InOwner) {}
        void Tick(float DeltaTime) override;
        bool IsTickable() const override { return Owner.bRetryPending; }
        bool IsTickableWhenPaused() const override { return false; }
        ETickableTickType GetTickableTickType() const override { return ETickableTickType::Conditional; }

    private:
        URequest& Owner;
    };
    FRetryTicker RetryTicker;

    // What a worker reads of the object, copied on the game thread when the work starts.
    struct FAttempt
    {
        FString Url;
        FString Path;
        bool RetryDownload = false;
        uint8 DownloadRetryCount = 0;
        uint8 MoveRetryCount = 0;
        FDownloadTransferLimits Limits;
    };

private:
    FAttempt MakeAttempt() const;
    void RunDownloadTask(FAttempt Attempt);
    // Moves the finished ".temp" onto Path: on the worker after a good transfer, on the game
    // thread for a retry. Everything it changes on the object is posted to the game thread.
    void MoveTempToFinal(FAttempt& Attempt);
    void FinishDownload();
    void FinishGet(uint32 Status, int64 Bytes, FString Body);
    void TickRetry(float DeltaTime);
    // Posts field values for the game thread to copy onto the object.
    void PostPublish(const FDownloadAttemptReport& Report);
    void PostRetry(const FAttempt& Attempt, float DelaySeconds);

    // Holds the object from Download or Get until its finish has run, so a script that drops it
    // does not free it under a running transfer.
    TStrongObjectPtr<URequest> KeepAlive;
};
