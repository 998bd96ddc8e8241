/*
 * Runs one blocking libcurl GET and judges what came of it. PerformTransfer streams the body to
 * the caller's chunk function while the headers, status, error number and connection facts collect
 * in an FTransferResult. The completeness rule and the failure description are pure functions over
 * such facts and touch neither network nor disk. Separately, a process-wide set of claimed
 * temporary paths, guarded by a mutex, keeps two writers off one file: claim before writing,
 * release afterwards.
 */
#include "DownloadTransfer.h"

#include "String/Printf.h"
#include "String/StringUtils.h"
#include <curl/curl.h>
#include <mutex>
#include <set>

// Several libcurl codes share one number, so the mapping cannot be reversed.
int32 TransferErrorFromCurlCode(int32 CurlCode)
{
    switch (static_cast<CURLcode>(CurlCode))
    {
    case CURLE_OK:
        return ETransferError::None;
    case CURLE_COULDNT_CONNECT:
        return ETransferError::ConnectionFailure;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ETransferError::HostResolutionFailure;
    case CURLE_OPERATION_TIMEDOUT:
        return ETransferError::OperationTimedOut;
    case CURLE_RECV_ERROR:
    // An OnChunk that returns false also ends up here, because libcurl reports the refused chunk
    // as a write error.
    case CURLE_WRITE_ERROR:
        return ETransferError::NetworkReceiveError;
    case CURLE_SEND_ERROR:
        return ETransferError::NetworkSendFailure;
    case CURLE_SSL_CONNECT_ERROR:
        return ETransferError::SslConnectError;
    case CURLE_SSL_CERTPROBLEM:
        return ETransferError::SslLocalCertificateError;
    case CURLE_PEER_FAILED_VERIFICATION:
        return ETransferError::SslRemoteCertificateError;
    case CURLE_SSL_CACERT_BADFILE:
        return ETransferError::SslCaCertError;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
        return ETransferError::GenericSslError;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ETransferError::UnsupportedProtocol;
    // Takes in every code without a case of its own, such as the one for too many redirects.
    default:
        return ETransferError::UnknownError;
    }
}

namespace
{
constexpr long ReceiveBufferBytes = 256 * 1024;
constexpr long MaxRedirects = 10;

// Meant to be a function-local static: the language then runs the constructor once, even when
// several threads start their first transfer together.
struct FCurlGlobal
{
    FCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Borrowed pointers into PerformTransfer's frame. They stay valid because curl_easy_perform
// returns only after the last callback.
struct FTransferContext
{
    CURL* Easy = nullptr;
    const FTransferChunkFunc* OnChunk = nullptr;
    const FTransferProgressFunc* OnProgress = nullptr;
    FTransferResult* Result = nullptr;
};

size_t OnBody(char* Data, size_t Size, size_t Count, void* User)
{
    auto* Context = static_cast<FTransferContext*>(User);
    const size_t Bytes = Size * Count;
    long Code = 0;
    // The status is read for each chunk, so OnChunk can tell an error page from file data before
    // it stores anything.
    curl_easy_getinfo(Context->Easy, CURLINFO_RESPONSE_CODE, &Code);
    // Anything but the full count makes libcurl abort with a write error.
    return (*Context->OnChunk)(reinterpret_cast<const uint8*>(Data), static_cast<int64>(Bytes),
                               static_cast<uint32>(Code))
               ? Bytes
               : 0;
}

size_t OnHeaderLine(char* Data, size_t Size, size_t Count, void* User)
{
    auto* Context = static_cast<FTransferContext*>(User);
    const size_t Bytes = Size * Count;
    // The data is not null-terminated, hence the explicit length. Trimming removes the line
    // ending, which leaves the closing blank line empty.
    const std::string_view Line = StringUtils::TrimEnd(std::string_view(Data, Bytes));
    if (Line.starts_with("HTTP/"))
    {
        // Each response in a redirect chain starts with its own status line. After a 302 followed
        // by a 200, only the headers of the 200 remain.
        Context->Result->Headers.clear();
    }
    else if (const size_t Colon = Line.find(':'); Colon != std::string_view::npos)
    {
        // Splits at the first colon only, so a value such as 10:20:30 stays whole. Lines without a
        // colon are skipped.
        Context->Result->Headers.emplace_back(FString(StringUtils::TrimEnd(Line.substr(0, Colon))),
                                              FString(StringUtils::TrimStart(Line.substr(Colon + 1))));
    }
    // Skipped lines must be reported as consumed too, or libcurl aborts the transfer.
    return Bytes;
}

// OnProgress is called without a check for being set, as is OnChunk, so both must be callable.
int OnProgressReport(void* User, curl_off_t DownloadTotal, curl_off_t DownloadNow, curl_off_t, curl_off_t)
{
    auto* Context = static_cast<FTransferContext*>(User);
    (*Context->OnProgress)(static_cast<int64>(DownloadTotal), static_cast<int64>(DownloadNow));
    return 0; // never cancels
}
} // namespace

// Blocks until the transfer ends. Status, peer address and byte count are filled in after a
// failure as well, so the diagnostics can use them.
FTransferResult PerformTransfer(const FString& Url, const FDownloadTransferLimits& Limits,
                                const FTransferChunkFunc& OnChunk, const FTransferProgressFunc& OnProgress)
{
    static FCurlGlobal Global;
    FTransferResult Result;
    CURL* Easy = curl_easy_init();
    if (!Easy)
    {
        Result.ErrorCode = ETransferError::UnknownError;
        Result.ErrorMessage = "curl_easy_init failed";
        return Result;
    }
    FTransferContext Context{Easy, &OnChunk, &OnProgress, &Result};
    // libcurl writes here during the transfer, so the buffer has to outlive it. It starts zeroed,
    // and an empty first byte later means that no detail was given.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
    // Keeps libcurl from using signals for its timeouts, which is not workable in a process with
    // many threads.
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect loop otherwise runs until the header size cap, posting progress all the way.
    curl_easy_setopt(Easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate's name matches the host, beyond having a valid
    // chain.
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.ConnectTimeoutMs));
    curl_easy_setopt(Easy, CURLOPT_TIMEOUT_MS, static_cast<long>(Limits.TotalTimeoutMs));
    // The two low-speed options work as a pair: a transfer slower than the limit for the whole
    // period is ended and reported as a timeout, just like the total time limit.
    curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(Limits.LowSpeedLimitBytesPerSecond));
    curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Limits.LowSpeedTimeSeconds));
    // Larger reads mean fewer disk writes and fewer progress reports posted to the game thread.
    curl_easy_setopt(Easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Context);
    curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(Easy, CURLOPT_HEADERDATA, &Context);
    // Progress reporting is off by default, and without this the callback below would not run.
    curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &OnProgressReport);
    curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, &Context);

    const CURLcode Code = curl_easy_perform(Easy);
    Result.ErrorCode = TransferErrorFromCurlCode(Code);
    if (Code != CURLE_OK)
    {
        Result.ErrorMessage = ErrorBuffer[0] ? FString(ErrorBuffer) : FString(curl_easy_strerror(Code));
    }
    // Stays 0 when no response arrived.
    long Status = 0;
    curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status);
    Result.StatusCode = static_cast<uint32>(Status);
    char* PrimaryIp = nullptr;
    // The string belongs to the handle, so it must be copied before curl_easy_cleanup.
    if (curl_easy_getinfo(Easy, CURLINFO_PRIMARY_IP, &PrimaryIp) == CURLE_OK && PrimaryIp)
    {
        Result.PeerIp = PrimaryIp;
    }
    double ConnectTime = 0.0;
    // Remains 0 when no connection was made. DescribeDownloadFailure relies on this to split
    // timeouts into two kinds.
    curl_easy_getinfo(Easy, CURLINFO_CONNECT_TIME, &ConnectTime);
    Result.ConnectSeconds = ConnectTime;
    curl_off_t Downloaded = 0;
    curl_easy_getinfo(Easy, CURLINFO_SIZE_DOWNLOAD_T, &Downloaded);
    Result.DownloadedBytes = static_cast<int64>(Downloaded);
    curl_easy_cleanup(Easy);
    return Result;
}

bool FindTransferHeader(const FTransferResult& Result, const FString& Name, FString& OutValue)
{
    // The first match wins when a header is repeated. OutValue is left untouched when there is
    // none.
    for (const auto& [Key, Value] : Result.Headers)
    {
        if (StringUtils::Equals(Key, Name, ESearchCase::IgnoreCase))
        {
            OutValue = Value;
            return true;
        }
    }
    return false;
}

bool IsCompleteDownload(uint32 Status, int64 ExpectedBytes, int64 TempFileSize, const FString& SavePath)
{
    // A negative expected size means unknown, and an attempt that cannot be measured does not
    // count as complete.
    if (Status != 200 || ExpectedBytes < 0)
    {
        return false;
    }
    if (ExpectedBytes == 0)
    {
        // An empty file is accepted only for this extension, and the size on disk is not
        // consulted.
        return StringUtils::EndsWith(SavePath, ".uimp", ESearchCase::IgnoreCase);
    }
    return TempFileSize == ExpectedBytes;
}

// The order of the tests matters, since each one assumes the earlier ones passed: write handle,
// transfer error, HTTP status, and finally the disk and size checks for a 200.
FString DescribeDownloadFailure(const FDownloadFailureFacts& Facts)
{
    const FDownloadTransferInfo& Info = Facts.Info;
    const FString PeerIp = Info.PeerIp.empty() ? FString("?") : Info.PeerIp;
    const FString ConnectFailed =
        Printf("ConnectFailed(连不上服务器,PeerIp=%s:地址不通/端口未开/DNS 指向旧机)", PeerIp);
    if (!Facts.bHandleOpen)
    {
        return "OpenWriteFailed(写句柄打不开:目录不可写/路径解析不一致/长路径)";
    }
    switch (Info.ErrorCode)
    {
    case ETransferError::None:
        break;
    case ETransferError::HostResolutionFailure:
        return "DnsFailed(域名解析失败:DNS 不可用/网络断开)";
    case ETransferError::ConnectionFailure:
        return ConnectFailed;
    case ETransferError::OperationTimedOut:
        // A timeout after connecting is a stall, and 0.05 seconds is shown as 50ms. With no
        // connect time the server was never reached, so the text is the same as for a refused
        // connection.
        if (Info.ConnectSeconds > 0.0)
        {
            return Printf("TransferStalled(连上了(握手%.0fms)但传输被中断:%s)", Info.ConnectSeconds * 1000.0,
                          Info.ErrorMessage);
        }
        return ConnectFailed;
    default:
        return Printf("NetworkError(cpr ErrorCode=%d:%s)", Info.ErrorCode, Info.ErrorMessage);
    }
    // Tested before the general 4xx range, which would otherwise take it.
    if (Facts.Status == 404)
    {
        return "NotFound404(服务器上没有这个文件:资源没发布/发布到了另一棵资源树)";
    }
    if (Facts.Status >= 500)
    {
        return Printf(
            "HttpServerError%u(服务器处理出错:URL 里带未 percent-encode 的非 ASCII 字符会命中这一类)",
            Facts.Status);
    }
    if (Facts.Status >= 400 && Facts.Status <= 499)
    {
        return Printf("HttpClientError%u(请求本身的问题:签名过期/无权限)", Facts.Status);
    }
    if (Facts.Status == 200)
    {
        if (Info.WriteError)
        {
            return "WriteToDiskFailed(磁盘写入失败:空间/权限/句柄)";
        }
        if (Facts.ExpectedBytes < 0)
        {
            return "ContentLengthUnknown(响应头没给 Content-Length,无法做尺寸校验)";
        }
        // The sizes agree although the attempt was judged a failure, so no cause is left to name.
        // A 200 with zero bytes expected and zero on disk, for a path without the special
        // extension, ends here.
        if (Facts.TempFileSize == Facts.ExpectedBytes)
        {
            return "Unknown";
        }
        return "SizeMismatch(落盘大小与期望不符)";
    }
    return Printf("HttpStatus%u(非预期状态码)", Facts.Status);
}

namespace
{
struct FTempFileClaimSet
{
    std::mutex Mutex;
    std::set<FString> Paths;
};
// Built on first use and shared by all threads. Paths may be touched only while Mutex is held.
FTempFileClaimSet& GetClaims()
{
    static FTempFileClaimSet Claims;
    return Claims;
}
} // namespace

bool TempFileClaims::Claim(const FString& TempPath)
{
    FTempFileClaimSet& Claims = GetClaims();
    std::lock_guard Lock(Claims.Mutex);
    // False when the path is already claimed. Paths are compared as exact text, so callers must
    // spell a file the same way each time.
    return Claims.Paths.insert(TempPath).second;
}

void TempFileClaims::Release(const FString& TempPath)
{
    FTempFileClaimSet& Claims = GetClaims();
    std::lock_guard Lock(Claims.Mutex);
    // Ownership is not checked, so only the caller whose Claim returned true may release.
    // Releasing an unknown path does nothing.
    Claims.Paths.erase(TempPath);
}
