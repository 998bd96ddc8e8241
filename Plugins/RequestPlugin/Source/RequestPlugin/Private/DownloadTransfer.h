// The transfer adapter under URequest: one libcurl easy handle per transfer, error numbers in the
// transfer library's numbering the diagnostics use, and the pure rules that judge an attempt.
#pragma once
#include "CoreTypes.h"
#include "Request.h"
#include "Templates/Function.h"
#include <vector>

// Transfer error numbers as the diagnostics report them.
namespace ETransferError
{
inline constexpr int32 None = 0;
inline constexpr int32 ConnectionFailure = 1;
inline constexpr int32 HostResolutionFailure = 3;
inline constexpr int32 NetworkReceiveError = 6;
inline constexpr int32 NetworkSendFailure = 7;
inline constexpr int32 OperationTimedOut = 8;
inline constexpr int32 SslConnectError = 10;
inline constexpr int32 SslLocalCertificateError = 11;
inline constexpr int32 SslRemoteCertificateError = 12;
inline constexpr int32 SslCaCertError = 13;
inline constexpr int32 GenericSslError = 14;
inline constexpr int32 UnsupportedProtocol = 15;
inline constexpr int32 UnknownError = 1000;
} // namespace ETransferError

// Maps a libcurl result code to the numbering above.
int32 TransferErrorFromCurlCode(int32 CurlCode);

// The result of one transfer into the temporary file.
struct FDownloadTransferInfo
{
    int64 WrittenBytes = 0;
    bool WriteError = false;
    bool DiscardedBody = false;
    int32 ErrorCode = 0;
    FString ErrorMessage;
    FString PeerIp;
    double ConnectSeconds = 0.0;
    FString LengthFrom = "none";
};

// What one GET left behind; the body goes to OnChunk.
struct FTransferResult
{
    int32 ErrorCode = 0;
    FString ErrorMessage;
    uint32 StatusCode = 0; // 0 when no response arrived
    FString PeerIp;
    double ConnectSeconds = 0.0;
    int64 DownloadedBytes = 0;                        // body bytes received
    std::vector<std::pair<FString, FString>> Headers; // of the final response
};

// Per chunk of body: the chunk and the response code known so far (0 when none yet). Returning
// false aborts the transfer.
using FTransferChunkFunc = TFunction<bool(const uint8* Data, int64 Size, uint32 StatusSoFar)>;
// Per progress report: expected total (0 while unknown) and received bytes.
using FTransferProgressFunc = TFunction<void(int64 Total, int64 Now)>;

// Worker thread: one GET with TLS verification on and the given limits.
FTransferResult PerformTransfer(const FString& Url, const FDownloadTransferLimits& Limits,
                                const FTransferChunkFunc& OnChunk, const FTransferProgressFunc& OnProgress);

// The header's value (names compared without regard to case); false when absent.
bool FindTransferHeader(const FTransferResult& Result, const FString& Name, FString& OutValue);

// Whether an attempt produced a complete file.
bool IsCompleteDownload(uint32 Status, int64 ExpectedBytes, int64 TempFileSize, const FString& SavePath);

// The facts the failure reason is read from.
struct FDownloadFailureFacts
{
    bool bHandleOpen = false;
    FDownloadTransferInfo Info;
    uint32 Status = 0;
    int64 ExpectedBytes = -1;
    int64 TempFileSize = -1;
};
// The first matching reason text for a failed attempt.
FString DescribeDownloadFailure(const FDownloadFailureFacts& Facts);

// Temporary files this process is writing. A second writer of the same file is refused, since
// Linux has no share modes to keep it out. Any thread.
namespace TempFileClaims
{
bool Claim(const FString& TempPath);
void Release(const FString& TempPath);
} // namespace TempFileClaims
