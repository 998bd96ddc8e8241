// Every request object against servers that misbehave: bodies claiming gigabytes, servers that
// accept and never answer or stop after the headers, and redirect loops. Each ends in one event,
// in seconds, within bounded memory.
#include "HttpModule.h"
#include "HttpRequest.h"
#include "HttpRequestAPI.h"
#include "LocalHttpServer.h"
#include "Misc/Paths.h"
#include "PeakMemory.h"
#include "Request.h"
#include "RequestTestSupport.h"
#include "ScopedCVar.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

using namespace RequestTests;

namespace
{
// Short limits keep the tests fast; the defaults are 64 MiB and 120 s.
class HostileServerTest : public testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test waits on a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(Server.IsRunning()); }

    FLocalHttpServer Server;
    FTempFolder Folder;
    FScopedLogCapture Capture;
    // At 1 MiB the 1000-byte body still fits and the 1,000,000-byte one stays just below the limit
    // of 1,048,576, so the stalled case has to end through the low-speed limit instead.
    FScopedCVar BodyLimit{"Http.MaxInMemoryBodyMB", "1"};
    FScopedCVar LowSpeed{"Http.LowSpeedTimeSeconds", "1"};
};

// 10 * 1024^3 bytes, 10 GiB: a client that buffered the whole body could not stay within the 64
// MiB growth the tests allow.
const char* const HugeBody = "/file?size=10737418240";
} // namespace

TEST_F(HostileServerTest, GetOfAHugeBodyStopsAtTheLimitWithStatusZero)
{
    // A peak does not fall again, so the test compares growth since this point; the absolute value
    // would include whatever earlier tests used.
    const int64_t PeakBefore = PeakResidentBytes();
    int32 Events = 0;
    URequest* Request = NewObject<URequest>();
    Request->DownloadedEvent.BindLambda([&Events]() { ++Events; });
    Request->Url = Server.Url(HugeBody);
    Request->Get();
    ASSERT_TRUE(PumpUntil([&] { return Events > 0; }));
    // Runs some more frames after the first event so that a second one would be counted before the
    // check for exactly one.
    PumpFor(20);
    EXPECT_EQ(Events, 1);
    // Going over the limit is reported as no response at all: neither the server's status nor the
    // part of the body already received is handed over.
    EXPECT_EQ(Request->status_code, 0u);
    EXPECT_TRUE(Request->text.empty());
    EXPECT_TRUE(
        AnyLineContains(Capture, "Get: response body of " + Request->Url + " is over the in-memory limit"));
    EXPECT_LT(PeakResidentBytes() - PeakBefore, 64 * MiB);

    // A body within the limit still arrives whole on the same object.
    Request->Url = Server.Url("/file?size=1000");
    Request->Get();
    // Events is still 1 from the first request, so the second completion is the one that makes it
    // 2.
    ASSERT_TRUE(PumpUntil([&] { return Events > 1; }));
    EXPECT_EQ(Request->status_code, 200u);
    EXPECT_EQ(Request->text.size(), 1000u);
}

TEST_F(HostileServerTest, DownloadStopsFollowingARedirectLoopWithAReason)
{
    int32 Events = 0, Progress = 0;
    URequest* Request = NewObject<URequest>();
    Request->DownloadedEvent.BindLambda([&Events]() { ++Events; });
    Request->ProgressEvent.AddLambda([&Progress](float) { ++Progress; });
    const FString Target = Folder.Path("looped.bin");
    // The last argument turns retries off, which keeps the log and the progress count to a single
    // attempt.
    Request->Download(Server.Url("/loop"), Target, false);
    ASSERT_TRUE(PumpUntil([&] { return Events > 0; }));
    PumpFor(20);
    EXPECT_EQ(Events, 1);
    // The status of the last response, the eleventh redirect.
    EXPECT_EQ(Request->status_code, 302u);
    // The number is left open here; the curl message checked next is what identifies the redirect
    // limit.
    EXPECT_TRUE(AnyLineContains(Capture, "FailDetail: Reason=NetworkError(cpr ErrorCode="));
    EXPECT_TRUE(AnyLineContains(Capture, "Maximum (10) redirects followed"));
    // Ten hops report a handful of progress values, not tens of thousands.
    EXPECT_LT(Progress, 200);
    EXPECT_FALSE(FPaths::FileExists(Target));
}

TEST_F(HostileServerTest, ApiStartEndsInTheFailedEventsForEveryMisbehaviour)
{
    // Three ways to go wrong: a body over the limit, no answer at all, and a body that stops after
    // 10 of its 1,000,000 bytes. The last two are ended by the one-second low-speed limit, well
    // inside the 15000 given to PumpUntil.
    for (const FString Path : {FString(HugeBody), FString("/silent"), FString("/file?size=1000000&stall=10")})
    {
        SCOPED_TRACE(Path);
        const int64_t PeakBefore = PeakResidentBytes();
        int32 Completed = 0, Failed = 0;
        bool bCompletedArg = false;
        UHttpRequestAPI* Api = NewObject<UHttpRequestAPI>();
        Api->OnCompletedEvent.BindLambda(
            [&](bool bSucceeded, FString)
            {
                ++Completed;
                bCompletedArg = bSucceeded;
            });
        Api->OnFailedEvent.BindLambda([&](bool, FString) { ++Failed; });
        ASSERT_TRUE(Api->Start(Server.Url(Path), FHttpOptions(), "GET", ""));
        ASSERT_TRUE(PumpUntil([&] { return Completed > 0; }, 0.f, 15000));
        PumpFor(20);
        // A failure fires both delegates, the failed one and the completion with false, once each.
        EXPECT_EQ(Failed, 1);
        EXPECT_EQ(Completed, 1);
        EXPECT_FALSE(bCompletedArg);
        EXPECT_LT(PeakResidentBytes() - PeakBefore, 64 * MiB);
    }
}

TEST_F(HostileServerTest, HttpRequestDownloadFailsWithoutWritingForEveryMisbehaviour)
{
    for (const FString Path : {FString(HugeBody), FString("/silent"), FString("/file?size=1000000&stall=10")})
    {
        SCOPED_TRACE(Path);
        const int64_t PeakBefore = PeakResidentBytes();
        int32 Downloads = 0;
        // Starts as true so that the false checked below must have come from the event.
        bool bDownloaded = true;
        UHttpRequest* Request = NewObject<UHttpRequest>();
        Request->DownloadEvent.BindLambda(
            [&](bool bSucceeded)
            {
                ++Downloads;
                bDownloaded = bSucceeded;
            });
        Request->Download(Server.Url(Path), Folder.Path("saved.bin"));
        ASSERT_TRUE(PumpUntil([&] { return Downloads > 0; }, 0.f, 15000));
        PumpFor(20);
        EXPECT_EQ(Downloads, 1);
        EXPECT_FALSE(bDownloaded);
        // The same path serves each pass, so a partial file left by one misbehaviour would also
        // show up in the next.
        EXPECT_FALSE(FPaths::FileExists(Folder.Path("saved.bin")));
        EXPECT_LT(PeakResidentBytes() - PeakBefore, 64 * MiB);
    }
}
