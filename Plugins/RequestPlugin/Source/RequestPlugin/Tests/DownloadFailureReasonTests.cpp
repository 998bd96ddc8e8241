// The pure rules under URequest: error numbering, the success test and the failure reasons.
#include "DownloadTransfer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

// Fixes the numbers that end up in the "cpr ErrorCode=" text of the failure reasons. The mapping
// is not one to one: a receive error and the write callback's abort both give 6, and
// CURLE_PARTIAL_FILE and CURLE_GOT_NOTHING both give 1000, so a number alone does not lead back to
// one curl code.
TEST(TransferErrorNumbering, MapsLibcurlResults)
{
    const struct
    {
        CURLcode Curl;
        int32 Expected;
    } Cases[] = {
        {CURLE_OK, 0},
        {CURLE_COULDNT_CONNECT, 1},
        {CURLE_COULDNT_RESOLVE_HOST, 3},
        {CURLE_RECV_ERROR, 6},
        {CURLE_WRITE_ERROR, 6}, // the write callback's abort
        {CURLE_SEND_ERROR, 7},
        {CURLE_OPERATION_TIMEDOUT, 8},
        {CURLE_SSL_CONNECT_ERROR, 10},
        {CURLE_SSL_CERTPROBLEM, 11},
        {CURLE_PEER_FAILED_VERIFICATION, 12},
        {CURLE_SSL_CACERT_BADFILE, 13},
        {CURLE_SSL_CIPHER, 14},
        {CURLE_UNSUPPORTED_PROTOCOL, 15},
        {CURLE_PARTIAL_FILE, 1000},
        {CURLE_GOT_NOTHING, 1000},
    };
    for (const auto& Case : Cases)
    {
        // EXPECT rather than ASSERT lets the remaining rows run after a wrong one, and the curl
        // text names the row that failed.
        EXPECT_EQ(TransferErrorFromCurlCode(Case.Curl), Case.Expected) << curl_easy_strerror(Case.Curl);
    }
}

// A download counts as complete when the status is exactly 200 and the expected size equals the
// temporary file's size. An expected size of -1 matches nothing, and 0 == 0 passes just for the
// .uimp extension, in either case; 206 fails even with 10 of 10 bytes.
TEST(DownloadSuccessTest, NeedsStatus200AndAKnownMatchingSize)
{
    const struct
    {
        uint32 Status;
        int64 Expected;
        int64 TempSize;
        const char* Path;
        bool bComplete;
    } Cases[] = {
        {200, 10, 10, "/d/a.bin", true},  {200, 10, 9, "/d/a.bin", false},  {200, -1, 10, "/d/a.bin", false},
        {200, 0, 0, "/d/a.uimp", true},   {200, 0, 0, "/d/a.UImp", true},   {200, 0, 0, "/d/a.bin", false},
        {206, 10, 10, "/d/a.bin", false}, {404, 10, 10, "/d/a.bin", false},
    };
    for (const auto& Case : Cases)
    {
        EXPECT_EQ(IsCompleteDownload(Case.Status, Case.Expected, Case.TempSize, Case.Path), Case.bComplete)
            << Case.Status << " " << Case.Expected << " " << Case.TempSize << " " << Case.Path;
    }
}

TEST(DownloadFailureReason, FirstMatchingRowWins)
{
    // Builds a base case with an open handle, leaving ExpectedBytes and TempFileSize at their
    // struct defaults. The NoLength row depends on that default being read as an unknown length.
    auto Facts = [](int32 ErrorCode, double ConnectSeconds, uint32 Status)
    {
        FDownloadFailureFacts Result;
        Result.bHandleOpen = true;
        Result.Info.ErrorCode = ErrorCode;
        Result.Info.ErrorMessage = "message";
        // Error code 8 is split by this value: 0.0126 s means the connection was made, so the
        // reason is TransferStalled with 12.6 ms rounded to 13, while 0 turns the same code into
        // ConnectFailed.
        Result.Info.ConnectSeconds = ConnectSeconds;
        Result.Info.PeerIp = "10.0.0.7";
        Result.Status = Status;
        return Result;
    };
    // Carries error code 3, which alone reads DnsFailed, so the row shows that a handle that did
    // not open is tested before the error code.
    FDownloadFailureFacts Closed = Facts(3, 0, 0);
    Closed.bHandleOpen = false;
    FDownloadFailureFacts NoPeer = Facts(1, 0, 0);
    NoPeer.Info.PeerIp.clear();
    // The error code stays 0 because a nonzero one would be named as a network error first, and
    // the known length keeps ContentLengthUnknown from applying.
    FDownloadFailureFacts WriteFailed = Facts(0, 0.1, 200);
    WriteFailed.Info.WriteError = true;
    WriteFailed.ExpectedBytes = 10;
    FDownloadFailureFacts NoLength = Facts(0, 0.1, 200);
    // Status 200 with 0 of 0 bytes fits none of the named reasons and falls through to "Unknown",
    // which is also what an empty file other than .uimp reports after a real download.
    FDownloadFailureFacts SameSize = Facts(0, 0.1, 200);
    SameSize.ExpectedBytes = 0;
    SameSize.TempFileSize = 0;
    FDownloadFailureFacts Mismatch = Facts(0, 0.1, 200);
    Mismatch.ExpectedBytes = 10;
    Mismatch.TempFileSize = 4;

    const struct
    {
        FDownloadFailureFacts In;
        const char* Expected;
    } Cases[] = {
        {Closed, "OpenWriteFailed(写句柄打不开:目录不可写/路径解析不一致/长路径)"},
        {Facts(3, 0, 0), "DnsFailed(域名解析失败:DNS 不可用/网络断开)"},
        {Facts(1, 0, 0), "ConnectFailed(连不上服务器,PeerIp=10.0.0.7:地址不通/端口未开/DNS 指向旧机)"},
        {NoPeer, "ConnectFailed(连不上服务器,PeerIp=?:地址不通/端口未开/DNS 指向旧机)"},
        {Facts(8, 0.0126, 200), "TransferStalled(连上了(握手13ms)但传输被中断:message)"},
        {Facts(8, 0, 0), "ConnectFailed(连不上服务器,PeerIp=10.0.0.7:地址不通/端口未开/DNS 指向旧机)"},
        {Facts(6, 0.1, 200), "NetworkError(cpr ErrorCode=6:message)"},
        {Facts(1000, 0.1, 200), "NetworkError(cpr ErrorCode=1000:message)"},
        {Facts(0, 0.1, 404), "NotFound404(服务器上没有这个文件:资源没发布/发布到了另一棵资源树)"},
        {Facts(0, 0.1, 503),
         "HttpServerError503(服务器处理出错:URL 里带未 percent-encode 的非 ASCII 字符会命中这一类)"},
        {Facts(0, 0.1, 403), "HttpClientError403(请求本身的问题:签名过期/无权限)"},
        {WriteFailed, "WriteToDiskFailed(磁盘写入失败:空间/权限/句柄)"},
        {NoLength, "ContentLengthUnknown(响应头没给 Content-Length,无法做尺寸校验)"},
        {SameSize, "Unknown"},
        {Mismatch, "SizeMismatch(落盘大小与期望不符)"},
        {Facts(0, 0.1, 302), "HttpStatus302(非预期状态码)"},
        {Facts(0, 0, 0), "HttpStatus0(非预期状态码)"},
    };
    for (const auto& Case : Cases)
    {
        EXPECT_EQ(DescribeDownloadFailure(Case.In), Case.Expected);
    }
}

TEST(TempFileClaims, ASecondClaimIsRefusedUntilReleased)
{
    // Nothing creates this file: a claim is held on the path string, not on something found on
    // disk.
    const FString Path = "/nowhere/claims-test.bin.temp";
    ASSERT_TRUE(TempFileClaims::Claim(Path));
    EXPECT_FALSE(TempFileClaims::Claim(Path));
    // A path that merely starts with a claimed one is a separate claim.
    EXPECT_TRUE(TempFileClaims::Claim(Path + "2"));
    TempFileClaims::Release(Path);
    TempFileClaims::Release(Path + "2");
    EXPECT_TRUE(TempFileClaims::Claim(Path));
    // Claims live outside the test body, so one left behind would make the first Claim fail if the
    // test were repeated in the same process.
    TempFileClaims::Release(Path);
}
