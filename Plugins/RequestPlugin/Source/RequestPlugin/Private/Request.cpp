/*
 * Fetches a URL to disk or into a string on a task-graph worker and hands the outcome back to the
 * object through tasks queued for the game thread. A download runs from Download to
 * RunDownloadTask, which writes under a temporary name beside the target, then to MoveTempToFinal,
 * and ends in FinishDownload. A failed step may instead post a retry, which the ticker counts down
 * and TickRetry starts. Download workers read an FAttempt copy instead of the live fields, and the
 * order in which tasks are queued decides what a script sees when DownloadedEvent fires. Get is a
 * shorter path with no file, retry or progress.
 */
#include "Request.h"

#include "Async/TaskGraphInterfaces.h"
#include "DownloadTransfer.h"
#include "HAL/PlatformFile.h"
#include "HAL/PlatformFileManager.h"
#include "HAL/PlatformProcess.h"
#include "HAL/ProcessTemporaries.h"
#include "HttpModule.h"
#include "Logging/LogMacros.h"
#include "Misc/Paths.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"
#include <cmath>

VELMORA_REGISTER_CLASS(URequest, "RequestPlugin")
{
    // The strings are the names scripts bind to, so a C++ member can be renamed freely only while
    // its string stays the same. Retry counters and transfer limits are not registered here.
    Class.Property("Url", &URequest::Url)
        .Property("Path", &URequest::Path)
        .Property("DownloadedEvent", &URequest::DownloadedEvent)
        .Property("ProgressEvent", &URequest::ProgressEvent, EPropertyFlags::Assignable)
        .Property("status_code", &URequest::status_code)
        .Property("text", &URequest::text)
        .Property("uploaded_bytes", &URequest::uploaded_bytes)
        .Property("downloaded_bytes", &URequest::downloaded_bytes)
        .Property("downloadTotal_bytes", &URequest::downloadTotal_bytes)
        .Property("percentage", &URequest::percentage);
    Class.Function("Download", &URequest::Download, {"_Url", "_FilePath", "_Retry"});
    Class.Function("Get", &URequest::Get);
}

namespace
{
// Both limits count retries, not tries: a download is transferred at most four times, and a
// finished temporary file is moved at most six times.
constexpr uint8 MaxDownloadRetries = 3;
constexpr uint8 MaxMoveRetries = 5;
constexpr float MoveRetryDelaySeconds = 3.0f;

IPlatformFile& PlatformFile()
{
    return FPlatformFileManager::Get().GetPlatformFile();
}

// Keeps an empty value visible in the log lines, where it would otherwise leave a blank field.
FString OrUnknown(const FString& Text)
{
    return Text.empty() ? FString("?") : Text;
}

int32 Flag(bool bValue)
{
    return bValue ? 1 : 0;
}
} // namespace

// The ticker stores a reference to an object still under construction. That works because
// bRetryPending, which IsTickable reads, is declared before RetryTicker and so is already
// initialised.
URequest::URequest() : RetryTicker(*this) {}

URequest::~URequest() = default;

URequest::FAttempt URequest::MakeAttempt() const
{
    // The values are matched to FAttempt's fields by position. The two retry counters are
    // neighbours of the same type, so swapping them would still compile.
    return FAttempt{Url, Path, RetryDownload, DownloadRetryCount, MoveRetryCount, TransferLimits};
}

// Serves both the script's first call and a retry from TickRetry. It leaves the retry counters
// alone, which is how the count of earlier failures reaches the next attempt.
void URequest::Download(FString _Url, FString _FilePath, bool _Retry)
{
    KeepAlive.Reset(this);
    Url = _Url;
    const FString BaseDir = FPlatformProcess::BaseDir();
    const FString Cwd = FPlatformProcess::GetCurrentWorkingDirectory();
    FString Resolved = _FilePath;
    // The base folder may itself be relative, and is then anchored at the working directory. With
    // Cwd "/srv/app", BaseDir "bin" and input "data/a.zip", the result is
    // "/srv/app/bin/data/a.zip". A retry passes the stored Path back in, already resolved.
    if (FPaths::IsRelative(_FilePath))
    {
        const FString Base = FPaths::IsRelative(BaseDir) ? FPaths::Combine(Cwd, BaseDir) : BaseDir;
        Resolved = FPaths::Combine(Base, _FilePath);
    }
    // Collapsing ".." gives different spellings of one target the same Path, and therefore the
    // same temporary name, which is the key the claim in RunDownloadTask uses.
    FPaths::CollapseRelativeDirectories(Resolved);
    FPaths::NormalizeFilename(Resolved);
    Path = Resolved;
    RetryDownload = _Retry;
    UE_LOG(LogTemp, Warning,
           "[DownloadDiag] PathResolve: InputRelative=%d / FinalRelative=%d / FinalLen=%d / Input=%s / "
           "Final=%s / "
           "BaseDir=%s / Cwd=%s / Url=%s",
           Flag(FPaths::IsRelative(_FilePath)), Flag(FPaths::IsRelative(Path)),
           static_cast<int32>(Path.size()), _FilePath, Path, BaseDir, Cwd, Url);
    // MakeAttempt is evaluated here, on the calling thread, before the task is queued, so the
    // worker never reads fields the game thread may be changing.
    AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
              [this, Attempt = MakeAttempt()]() mutable { RunDownloadTask(std::move(Attempt)); });
}

// Captures the report by value, because the worker goes on changing its own copy while earlier
// ones wait in the queue.
void URequest::PostPublish(const FDownloadAttemptReport& Report)
{
    AsyncTask(ENamedThreads::GameThread,
              [this, Report]()
              {
                  status_code = Report.status_code;
                  uploaded_bytes = Report.uploaded_bytes;
                  downloaded_bytes = Report.downloaded_bytes;
                  downloadTotal_bytes = Report.downloadTotal_bytes;
                  if (Report.percentage)
                  {
                      percentage = *Report.percentage;
                  }
              });
}

void URequest::PostRetry(const FAttempt& Attempt, float DelaySeconds)
{
    // The counters travel with the delay because TickRetry chooses between a new download and a
    // new move by looking at them. bRetryPending is set last, once the values it lets the ticker
    // use are in place.
    AsyncTask(ENamedThreads::GameThread,
              [this, DelaySeconds, Download = Attempt.DownloadRetryCount, Move = Attempt.MoveRetryCount]()
              {
                  DownloadRetryCount = Download;
                  MoveRetryCount = Move;
                  RetryDelaySeconds = DelaySeconds;
                  bRetryPending = true;
              });
}

// Makes one attempt: prepares the folder, claims and opens the temporary file, transfers, then
// judges the file by status and size. It ends in a move, a posted retry or a posted finish, and
// exactly one of these must happen or the object stays held by KeepAlive.
void URequest::RunDownloadTask(FAttempt Attempt)
{
    IPlatformFile& File = PlatformFile();
    FDownloadAttemptReport Report;
    // Clears what an earlier attempt left on the object: status 0, byte counts 0, total -1. The
    // percentage is empty in this report, so the old one stays until the first progress call.
    PostPublish(Report);

    const FString BaseDir = FPlatformProcess::BaseDir();
    const FString PathDir = FPaths::GetPath(Attempt.Path);
    bool DirReady = File.DirectoryExists(PathDir.c_str());
    if (!DirReady)
    {
        File.CreateDirectoryTree(PathDir.c_str());
        // The folder is looked up again rather than relying on the creation call. The result is
        // only logged; a missing folder shows up later as a file that cannot be opened.
        DirReady = File.DirectoryExists(PathDir.c_str());
    }
    const bool bRelative = FPaths::IsRelative(Attempt.Path);
    // Writing under another name keeps a partial download from ever standing at the final path.
    // MoveTempToFinal builds the same name again, so the suffix must match there.
    const FString SaveTemp = Attempt.Path + ".temp";
    UE_LOG(LogTemp, Warning,
           "[DownloadDiag] Prepare: DirReady=%d / DirExists=%d / IsRelativePath=%d / RetryDownload=%d / "
           "BaseDir=%s / "
           "PathDir=%s / SavePath=%s / SaveTemp=%s / Url=%s",
           Flag(DirReady), Flag(File.DirectoryExists(PathDir.c_str())), Flag(bRelative),
           Flag(Attempt.RetryDownload), BaseDir, PathDir, Attempt.Path, SaveTemp, Attempt.Url);

    // The temporary file is this attempt's alone while it writes: another download of the same
    // target in this process is refused, and a leftover of an ended process is replaced.
    const bool bClaimed = TempFileClaims::Claim(SaveTemp);
    std::unique_ptr<IFileHandle> Handle;
    if (bClaimed)
    {
        // Temporaries of killed runs in this folder go first. This one's name is fixed, so a marker
        // beside it tells later runs whose it is while it exists.
        ProcessTemporaries::RemoveStale(PathDir);
        File.OpenWrite(ProcessTemporaries::OwnerMarkerPath(SaveTemp).c_str());
        Handle = File.OpenWriteExclusive(SaveTemp.c_str());
        // The exclusive open fails when the file already exists. Holding the claim means no other
        // download in this process is writing it, so it is deleted and the open is tried once
        // more.
        if (!Handle && File.FileExists(SaveTemp.c_str()) && File.DeleteFile(SaveTemp.c_str()))
        {
            Handle = File.OpenWriteExclusive(SaveTemp.c_str());
        }
    }
    // Remembered separately because Handle is reset after the transfer, while later steps still
    // need to know whether this attempt owned the file.
    const bool bHandleOpen = Handle != nullptr;
    UE_LOG(LogTemp, Warning, "[DownloadDiag] OpenWrite: HandleOpen=%d / SaveTemp=%s / Url=%s",
           Flag(bHandleOpen), SaveTemp, Attempt.Url);

    FDownloadTransferInfo Info;
    if (Handle)
    {
        // TransferToTempFile
        Info = FDownloadTransferInfo();
        float Percentage = 0.f;
        // Returning false ends the transfer, true lets it go on. The lambda holds locals by
        // reference, so it must not be called after PerformTransfer returns.
        FTransferChunkFunc WriteChunk = [&](const uint8* Data, int64 Size, uint32 StatusSoFar)
        {
            if (!Handle)
            {
                Info.WriteError = true;
                return false;
            }
            if (Size == 0)
            {
                return true;
            }
            // Status 0 is let through along with 200; any other status, 206 included, has its body
            // dropped. Returning true lets the transfer run to its end.
            if (StatusSoFar != 0 && StatusSoFar != 200)
            {
                // Error pages are not written to disk.
                Info.DiscardedBody = true;
                return true;
            }
            if (!Handle->Write(Data, Size))
            {
                Info.WriteError = true;
                return false;
            }
            Info.WrittenBytes += Size;
            return true;
        };
        FTransferProgressFunc ReportProgress = [&](int64 Total, int64 Now)
        {
            // Guards the division when no size is known. With 256 of 1024 bytes received the
            // fraction is 0.25; with a total of 0 the fraction stays 0 and only the byte count
            // moves.
            if (Total != 0)
            {
                Percentage = static_cast<float>(Now) / static_cast<float>(Total);
                Report.downloaded_bytes = Now;
                // Only the first positive total is kept, as a fallback for a response without a
                // usable Content-Length.
                if (Total > 0 && Report.downloadTotal_bytes < 0)
                {
                    Report.downloadTotal_bytes = Total;
                }
            }
            else
            {
                Percentage = 0.f;
                Report.downloaded_bytes = Now;
            }
            Report.percentage = Percentage;
            PostPublish(Report);
            // In effect this skips only a fraction of exactly 1, since the nearest float below it
            // is already about 6e-8 away. Completion is thus announced by DownloadedEvent, while
            // the percentage field still receives the 1.
            if (std::fabs(1.0f - Percentage) > 1e-8f)
            {
                AsyncTask(ENamedThreads::GameThread,
                          [this, Percentage]()
                          {
                              if (!ProgressEvent.GetInvocationList().empty())
                              {
                                  ProgressEvent.Broadcast(Percentage);
                              }
                          });
            }
        };
        const FTransferResult Result =
            PerformTransfer(Attempt.Url, Attempt.Limits, WriteChunk, ReportProgress);
        // Queued behind the progress broadcasts of this transfer, so listeners receive those
        // before they are removed.
        AsyncTask(ENamedThreads::GameThread, [this]() { ProgressEvent.Clear(); });
        Report.status_code = Result.StatusCode;
        Info.ErrorCode = Result.ErrorCode;
        Info.ErrorMessage = Result.ErrorMessage;
        Info.PeerIp = Result.PeerIp;
        Info.ConnectSeconds = Result.ConnectSeconds;
        if (Report.status_code == 200)
        {
            FString Length;
            int64 Parsed = 0;
            // For a 200 the header's length replaces the total seen during progress. If it is
            // missing or does not parse, the progress total stands, and if there was none the
            // value remains -1.
            if (FindTransferHeader(Result, "Content-Length", Length) &&
                StringUtils::TryParseInt64(StringUtils::TrimStartAndEnd(Length), Parsed))
            {
                Report.downloadTotal_bytes = Parsed;
                Info.LengthFrom = "header";
            }
            else if (Report.downloadTotal_bytes >= 0)
            {
                Info.LengthFrom = "progress";
            }
        }
        else
        {
            // The size of an error page must not be reported as the size of the file.
            Report.downloadTotal_bytes = -1;
        }
        UE_LOG(LogTemp, Warning,
               "[DownloadDiag] Response: Status=%d / ErrorCode=%d / ErrorMessage=%s / DownloadedBytes=%lld / "
               "WrittenBytes=%lld / WriteError=%d / DiscardedBody=%d / ExpectedBytes=%lld / LengthFrom=%s / "
               "PeerIp=%s / ConnectMs=%.0f / Url=%s",
               Report.status_code, Info.ErrorCode, Info.ErrorMessage, Result.DownloadedBytes,
               Info.WrittenBytes, Flag(Info.WriteError), Flag(Info.DiscardedBody), Report.downloadTotal_bytes,
               Info.LengthFrom, OrUnknown(Info.PeerIp), Info.ConnectSeconds * 1000.0, Attempt.Url);
        // The file is closed before its size is read and before it is moved or deleted.
        Handle.reset();
        PostPublish(Report);
    }

    // Without a handle the size is -1, so a file belonging to another download is never measured
    // as this one's.
    const int64 TempFileSize = bHandleOpen ? File.FileSize(SaveTemp.c_str()) : -1;
    const bool TempExists = bHandleOpen && File.FileExists(SaveTemp.c_str());
    UE_LOG(
        LogTemp, Warning,
        "[DownloadDiag] TempAfterDownload: Exists=%d / FileSize=%lld / WrittenBytes=%lld / WriteError=%d / "
        "ExpectedBytes=%lld / Status=%d / SaveTemp=%s / Url=%s",
        Flag(TempExists), TempFileSize, Info.WrittenBytes, Flag(Info.WriteError), Report.downloadTotal_bytes,
        Report.status_code, SaveTemp, Attempt.Url);

    if (bHandleOpen &&
        IsCompleteDownload(Report.status_code, Report.downloadTotal_bytes, TempFileSize, Attempt.Path))
    {
        UE_LOG(LogTemp, Warning, "下载成功: %d / FileSize：%lld / downloadTotal_bytes : %lld, Url = %s",
               Report.status_code, TempFileSize, Report.downloadTotal_bytes, Attempt.Url);
        // Cleared in the attempt as well as on the object, because a failed move posts the
        // attempt's counters. Were this still above 0, TickRetry would download again instead of
        // repeating just the move.
        Attempt.DownloadRetryCount = 0;
        AsyncTask(ENamedThreads::GameThread, [this]() { DownloadRetryCount = 0; });
        // The claim and the owner marker are still held here; MoveTempToFinal gives them up when
        // it is done with the file.
        MoveTempToFinal(Attempt);
        return;
    }

    FDownloadFailureFacts Facts;
    Facts.bHandleOpen = bHandleOpen;
    Facts.Info = Info;
    Facts.Status = Report.status_code;
    Facts.ExpectedBytes = Report.downloadTotal_bytes;
    Facts.TempFileSize = TempFileSize;
    const FString Reason = DescribeDownloadFailure(Facts);
    UE_LOG(LogTemp, Warning,
           "下载失败: %s / Status=%d / FileSize：%lld / WrittenBytes：%lld / downloadTotal_bytes : %lld, Url "
           "= %s, "
           "retryDownload = %d",
           Reason, Report.status_code, TempFileSize, Info.WrittenBytes, Report.downloadTotal_bytes,
           Attempt.Url, static_cast<int32>(Attempt.DownloadRetryCount));
    UE_LOG(LogTemp, Warning,
           "[DownloadDiag] FailDetail: Reason=%s / DiscardedBody=%d / LengthFrom=%s / ErrorCode=%d / "
           "ErrorMessage=%s / "
           "PeerIp=%s / ConnectMs=%.0f / TempExists=%d / DirReady=%d / DirExists=%d / IsRelativePath=%d / "
           "HandleOpen=%d / WriteError=%d / WrittenBytes=%lld / TempFileSize=%lld / ExpectedBytes=%lld / "
           "Status=%d / "
           "BaseDir=%s / SavePath=%s / SaveTemp=%s / Url=%s",
           Reason, Flag(Info.DiscardedBody), Info.LengthFrom, Info.ErrorCode, Info.ErrorMessage,
           OrUnknown(Info.PeerIp), Info.ConnectSeconds * 1000.0, Flag(TempExists), Flag(DirReady),
           Flag(File.DirectoryExists(PathDir.c_str())), Flag(bRelative), Flag(bHandleOpen),
           Flag(Info.WriteError), Info.WrittenBytes, TempFileSize, Report.downloadTotal_bytes,
           Report.status_code, BaseDir, Attempt.Path, SaveTemp, Attempt.Url);

    // Only this attempt's own temporary file is removed, never another download's.
    const bool bDeleted = bHandleOpen && File.DeleteFile(SaveTemp.c_str());
    UE_LOG(LogTemp, Warning, "[DownloadDiag] DeleteTemp: Deleted=%d / SaveTemp=%s / Url=%s", Flag(bDeleted),
           SaveTemp, Attempt.Url);
    // The claim goes last, after the temporary file and its marker, so another download cannot
    // take the name while they are being removed. An attempt that was refused the claim must not
    // release it, since it belongs to someone else.
    if (bClaimed)
    {
        File.DeleteFile(ProcessTemporaries::OwnerMarkerPath(SaveTemp).c_str());
        TempFileClaims::Release(SaveTemp);
    }

    if (Attempt.RetryDownload)
    {
        // The whole 4xx range ends the download at once, even with retries left. Other failures,
        // including status 0 from a refused claim or an unopened file, may be retried.
        if (Report.status_code >= 400 && Report.status_code <= 499)
        {
            UE_LOG(LogTemp, Warning, "[DownloadDiag] NoRetry: Status=%d 是永久性失败,不重试 / Url=%s",
                   Report.status_code, Attempt.Url);
        }
        else if (++Attempt.DownloadRetryCount <= MaxDownloadRetries)
        {
            UE_LOG(LogTemp, Warning, "retryDownload:[%d] / %s",
                   static_cast<int32>(Attempt.DownloadRetryCount), Attempt.Url);
            // The wait grows with each failure: 3, 6, then 9 seconds. The fourth failure raises
            // the count to 4 and falls through to the finish.
            PostRetry(Attempt, 3.0f * Attempt.DownloadRetryCount);
            return;
        }
        else
        {
            AsyncTask(ENamedThreads::GameThread,
                      [this, Count = Attempt.DownloadRetryCount]() { DownloadRetryCount = Count; });
        }
    }
    if (Report.status_code == 200)
    {
        // A 200 whose file failed the size test is no success.
        Report.status_code = 0;
    }
    PostPublish(Report);
    // Queued after the final publish, so the fields hold the end result when the event fires.
    AsyncTask(ENamedThreads::GameThread, [this]() { FinishDownload(); });
}

// Either moves the temporary file into place or settles the failure. A retry comes back through
// TickRetry with a fresh FAttempt, so the counter survives only by being posted to the object.
void URequest::MoveTempToFinal(FAttempt& Attempt)
{
    IPlatformFile& File = PlatformFile();
    const FString SaveTemp = Attempt.Path + ".temp";
    const bool bTempExists = File.FileExists(SaveTemp.c_str());
    UE_LOG(LogTemp, Warning,
           "[DownloadDiag] MoveFilePrepare: TempExists=%d / TempFileSize=%lld / SavePath=%s / SaveTemp=%s / "
           "Url=%s",
           Flag(bTempExists), File.FileSize(SaveTemp.c_str()), Attempt.Path, SaveTemp, Attempt.Url);
    if (bTempExists)
    {
        // The destination is the first argument and the source the second.
        const bool bMoved = File.MoveFile(Attempt.Path.c_str(), SaveTemp.c_str());
        UE_LOG(
            LogTemp, Warning,
            "[DownloadDiag] MoveFileResult: Moved=%d / FinalExists=%d / FinalFileSize=%lld / SavePath=%s / "
            "SaveTemp=%s / Url=%s",
            Flag(bMoved), Flag(File.FileExists(Attempt.Path.c_str())), File.FileSize(Attempt.Path.c_str()),
            Attempt.Path, SaveTemp, Attempt.Url);
        if (!bMoved)
        {
            // The counter rises only when retries are enabled, because the test stops at
            // RetryDownload otherwise. Returning early keeps the temporary file, its marker and
            // the claim for the next try 3 seconds later.
            if (Attempt.RetryDownload && ++Attempt.MoveRetryCount <= MaxMoveRetries)
            {
                UE_LOG(LogTemp, Warning, "retry MoveFile:[%d] / %s",
                       static_cast<int32>(Attempt.MoveRetryCount), Attempt.Path);
                PostRetry(Attempt, MoveRetryDelaySeconds);
                return;
            }
            // The old file stays; the download failed, so say so and leave no temporary file.
            const bool bDeleted = File.DeleteFile(SaveTemp.c_str());
            UE_LOG(LogTemp, Warning, "[DownloadDiag] DeleteTemp: Deleted=%d / SaveTemp=%s / Url=%s",
                   Flag(bDeleted), SaveTemp, Attempt.Url);
            AsyncTask(ENamedThreads::GameThread,
                      [this, Count = Attempt.MoveRetryCount]()
                      {
                          MoveRetryCount = Count;
                          // The 200 published after the transfer is overwritten before
                          // FinishDownload runs, so the script does not take a failed move for a
                          // success.
                          status_code = 0;
                      });
        }
    }
    else
    {
        UE_LOG(LogTemp, Warning,
               "[DownloadDiag] MoveFileSkipped: TempNotFound / SavePath=%s / SaveTemp=%s / Url=%s",
               Attempt.Path, SaveTemp, Attempt.Url);
        // Nothing was moved into place, so the download did not succeed.
        AsyncTask(ENamedThreads::GameThread, [this]() { status_code = 0; });
    }
    // Reached after a successful move, after giving up, and when the temporary file is missing;
    // only the retry path skips it.
    File.DeleteFile(ProcessTemporaries::OwnerMarkerPath(SaveTemp).c_str());
    TempFileClaims::Release(SaveTemp);
    AsyncTask(ENamedThreads::GameThread, [this]() { FinishDownload(); });
}

// The event runs while KeepAlive still holds the object, so its handler can read the fields.
// Letting go comes last, as the object may have no other holder and its members must not be
// touched afterwards.
void URequest::FinishDownload()
{
    DownloadedEvent.ExecuteIfBound();
    bRetryPending = false;
    MarkAsGarbage();
    KeepAlive.Reset();
}

void URequest::FRetryTicker::Tick(float DeltaTime)
{
    Owner.TickRetry(DeltaTime);
}

// Called while bRetryPending is set. With a delay of 3 seconds and ticks of 0.5, the sixth tick
// brings the remainder to 0 and starts the retry.
void URequest::TickRetry(float DeltaTime)
{
    RetryDelaySeconds -= DeltaTime;
    if (RetryDelaySeconds > 0.f)
    {
        return;
    }
    // Cleared before the work starts, so later ticks do not launch the same retry again.
    bRetryPending = false;
    // The download counter is tested first. A move retry is reached because a successful transfer
    // has set that counter to 0.
    if (DownloadRetryCount > 0)
    {
        Download(Url, Path, RetryDownload);
    }
    else if (MoveRetryCount > 0)
    {
        FAttempt Attempt = MakeAttempt();
        // This move runs on the game thread, unlike the first try. The object's changes are still
        // posted, so they apply after this call returns.
        MoveTempToFinal(Attempt);
    }
}

// Takes no arguments: Url must be set beforehand. It is copied with the limits before the task
// starts, so changing the field afterwards does not affect the running request.
void URequest::Get()
{
    KeepAlive.Reset(this);
    AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
              [this, Target = Url, Limits = TransferLimits,
               MaxBodyBytes = FHttpModule::GetRequestLimits().MaxInMemoryBodyBytes]()
              {
                  FString Body;
                  bool bOverLimit = false;
                  // The status argument is ignored here, so unlike in a download the body of an
                  // error response is kept and reaches text.
                  const FTransferResult Result = PerformTransfer(
                      Target, Limits,
                      [&Body, &bOverLimit, MaxBodyBytes](const uint8* Data, int64 Size, uint32)
                      {
                          // The text goes to the script whole, so a body past the limit ends the
                          // transfer rather than growing until memory runs out.
                          if (static_cast<int64>(Body.size()) + Size > MaxBodyBytes)
                          {
                              bOverLimit = true;
                              return false;
                          }
                          Body.append(reinterpret_cast<const char*>(Data), static_cast<size_t>(Size));
                          return true;
                      },
                      [](int64, int64) {});
                  uint32 Status = Result.StatusCode;
                  if (bOverLimit)
                  {
                      UE_LOG(LogTemp, Warning,
                             "Get: response body of %s is over the in-memory limit of %lld bytes", Target,
                             static_cast<long long>(MaxBodyBytes));
                      // A cut-off body is dropped entirely and the status becomes 0, so the script
                      // gets no partial text under a success status. The downloaded byte count is
                      // still reported.
                      Body.clear();
                      Body.shrink_to_fit();
                      Status = 0;
                  }
                  // The lambda is mutable so that the body can be moved out of its capture instead
                  // of being copied.
                  AsyncTask(ENamedThreads::GameThread,
                            [this, Status, Bytes = Result.DownloadedBytes, Body = std::move(Body)]() mutable
                            { FinishGet(Status, Bytes, std::move(Body)); });
              });
}

// Fills the fields before firing the event and releases KeepAlive last, for the same reason as
// FinishDownload. It does not mark the object as garbage.
void URequest::FinishGet(uint32 Status, int64 Bytes, FString Body)
{
    status_code = Status;
    downloaded_bytes = Bytes;
    text = std::move(Body);
    DownloadedEvent.ExecuteIfBound();
    KeepAlive.Reset();
}
