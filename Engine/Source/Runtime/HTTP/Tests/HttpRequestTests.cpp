// The HTTP module against the local test server: set-up, bodies, headers, completion on the game
// thread, failures, limits against misbehaving servers, and shut-down.
#include "Async/TaskGraphInterfaces.h"
#include "FreeLocalPort.h"
#include "HttpModule.h"
#include "LocalHttpServer.h"
#include "PeakMemory.h"
#include "ScopedCVar.h"
#include "ThreadingBase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace
{
// Runs the game-thread queue until Done holds or the time is over.
bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 10000)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Done is tested before the clock, so a condition that already holds succeeds whatever the
    // timeout.
    while (!Done())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        // The test thread is the game thread, so completions run only when it drains the queue
        // here; sleeping alone would wait for ever. The poll call below has no descriptors and
        // just sleeps 2 ms between rounds.
        ProcessGameThreadTasks();
        ::poll(nullptr, 0, 2);
    }
    return true;
}

// What one completion delivered. Calls is counted apart from bCalled so that a second completion
// can be noticed.
struct FCompletion
{
    bool bCalled = false;
    bool bSucceeded = false;
    bool bOnGameThread = false;
    int32 Calls = 0;
    FHttpResponsePtr Response;
};

// Out is captured by reference, so it must outlive the request's completion, or the request must
// have been cancelled by then.
void Track(const FHttpRequestPtr& Request, FCompletion& Out)
{
    Request->OnProcessRequestComplete().BindLambda(
        [&Out](FHttpRequestPtr, FHttpResponsePtr Response, bool bSucceeded)
        {
            Out.bCalled = true;
            ++Out.Calls;
            Out.bSucceeded = bSucceeded;
            Out.bOnGameThread = IsInGameThread();
            Out.Response = Response;
        });
}

// A port on 127.0.0.1 that nothing listens on (bound, then released).
std::vector<uint8> Pattern(size_t Size)
{
    // Byte values start 7, 38, 69 and repeat only after 256 positions because 31 is odd, so a lost
    // or shifted piece of a body shows up unless its length is a multiple of 256. Tests compare
    // what /file sends with this.
    std::vector<uint8> Bytes(Size);
    for (size_t Index = 0; Index < Size; ++Index)
        Bytes[Index] = static_cast<uint8>((Index * 31 + 7) % 256);
    return Bytes;
}

class HttpRequestTest : public testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(Server.IsRunning()); }
    FLocalHttpServer Server;
};
} // namespace

TEST(HttpRequestStart, RefusesEmptyUrlsUnsupportedSchemesAndASecondStart)
{
    // The last two look almost right: one has a host but no scheme, the other has the scheme but a
    // single slash. Both must be refused before anything reaches the HTTP thread.
    for (const char* Url : {"", "ftp://127.0.0.1/x", "file:///etc/hostname", "127.0.0.1/x", "http:/x"})
    {
        FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
        Request->SetURL(Url);
        EXPECT_FALSE(Request->ProcessRequest()) << Url;
        EXPECT_EQ(Request->GetResponse(), nullptr) << Url;
    }
}

TEST_F(HttpRequestTest, GetsABodyAndCompletesOnTheGameThreadOnce)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Server.Url("/file?size=70000"));
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    // The refusal depends on the request having been started, not on its having finished, so it
    // holds while the first exchange is still running.
    EXPECT_FALSE(Request->ProcessRequest()) << "a request serves one exchange";

    // The response is published before the completion runs, so a waiter off the queue sees it.
    ASSERT_TRUE(PumpUntil([&] { return Request->GetResponse() != nullptr; }, 10000) || Done.bCalled);
    // The wait above may end as soon as the response is published, with the completion still
    // queued, so the completion needs its own wait.
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    // One more drain gives a wrongly posted second completion the chance to run; without it the
    // count of 1 would prove less.
    ProcessGameThreadTasks();
    EXPECT_EQ(Done.Calls, 1);
    EXPECT_TRUE(Done.bSucceeded);
    EXPECT_TRUE(Done.bOnGameThread);
    ASSERT_NE(Done.Response, nullptr);
    // Compares pointers: the delegate must receive the very object that GetResponse returns, not
    // an equal copy.
    EXPECT_EQ(Done.Response, Request->GetResponse());
    EXPECT_EQ(Done.Response->GetResponseCode(), 200);
    EXPECT_EQ(Done.Response->GetContent(), Pattern(70000));
    EXPECT_EQ(Done.Response->GetHeader("content-LENGTH"), "70000");
    EXPECT_EQ(Done.Response->GetHeader("X-Absent"), "");
}

TEST_F(HttpRequestTest, PublishesTheResponseBeforeTheGameThreadRuns)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Server.Url("/file?size=10"));
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This loop sleeps without draining the game-thread queue, so a response seen here can only
    // have been published by the HTTP thread itself.
    while (!Request->GetResponse() && std::chrono::steady_clock::now() < Deadline)
        ::poll(nullptr, 0, 2);
    ASSERT_NE(Request->GetResponse(), nullptr);
    EXPECT_EQ(Request->GetResponse()->GetResponseCode(), 200);
    EXPECT_FALSE(Done.bCalled) << "the completion waits for the game-thread queue";
    // Drains the queue before Done goes out of scope, because the pending completion still refers
    // to it.
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
}

TEST_F(HttpRequestTest, SendsVerbHeadersAndUtf8Body)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Server.Url("/echo"));
    Request->SetVerb("PUT");
    Request->SetHeader("X-Replaced", "first");
    // Same header in another case, so it must replace the value. The echo is expected to carry the
    // spelling given first, X-Replaced, with the value given last.
    Request->SetHeader("x-replaced", "second");
    // Appending to a header that does not exist yet creates it with no leading separator; the
    // second call then makes it "a, b".
    Request->AppendToHeader("X-Joined", "a");
    Request->AppendToHeader("X-JOINED", "b");
    Request->SetContentAsString("名字=值");
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    ASSERT_TRUE(Done.bSucceeded);
    const FString Echo = Done.Response->GetContentAsString();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(Echo.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u) << Echo;
    EXPECT_NE(Echo.find("X-Replaced: second\r\n"), FString::npos) << Echo;
    EXPECT_EQ(Echo.find("first"), FString::npos) << Echo;
    EXPECT_NE(Echo.find("X-Joined: a, b\r\n"), FString::npos) << Echo;
    // The body has three Chinese characters of 3 UTF-8 bytes each and one '=', so 3 * 3 + 1 = 10
    // bytes. A count of characters would give 4.
    EXPECT_NE(Echo.find("Content-Length: 10\r\n"), FString::npos) << Echo;
    EXPECT_EQ(Echo.substr(Echo.size() - 10), "名字=值");
}

TEST_F(HttpRequestTest, SendsBinaryContentWithPost)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Server.Url("/echo"));
    Request->SetVerb("POST");
    // Starts with a zero byte and ends in CR LF, so code that treats the body as a C string or as
    // text lines would damage it.
    const std::vector<uint8> Bytes = {0, 1, 2, 255, 0, 13, 10};
    Request->SetContent(Bytes);
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    const std::vector<uint8>& Echo = Done.Response->GetContent();
    // The echo is the request's head followed by its body, so the last 7 bytes are compared. This
    // check must come first, or the iterator arithmetic below could step before the start.
    ASSERT_GE(Echo.size(), Bytes.size());
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Echo.end() - Bytes.size()));
    EXPECT_EQ(Done.Response->GetContentAsString().rfind("POST /echo", 0), 0u);
}

TEST_F(HttpRequestTest, ErrorStatusesAreResponsesNotFailures)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Server.Url("/missing"));
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    // Success means that a response arrived, not that the server was content; callers must look at
    // the code to notice a 404.
    EXPECT_TRUE(Done.bSucceeded);
    EXPECT_EQ(Done.Response->GetResponseCode(), 404);
    EXPECT_EQ(Done.Response->GetContentAsString(), "not here");
}

TEST(HttpRequestFailure, RefusedConnectionCompletesWithoutSuccessAndCodeZero)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL("http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x");
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    EXPECT_FALSE(Done.bSucceeded);
    // Even a failed exchange hands over a response object, so completions can read its code
    // without a null check.
    ASSERT_NE(Done.Response, nullptr);
    EXPECT_EQ(Done.Response->GetResponseCode(), 0);
    EXPECT_TRUE(Done.Response->GetContent().empty());
}

TEST_F(HttpRequestTest, ShutdownCancelsRunningRequestsWithoutCompletionsAndCanRestart)
{
    FHttpRequestPtr Slow = FHttpModule::Get().CreateRequest();
    // The 3000 ms delay keeps this request running while Shutdown is called.
    Slow->SetURL(Server.Url("/file?size=10&delay=3000"));
    FCompletion SlowDone;
    Track(Slow, SlowDone);
    ASSERT_TRUE(Slow->ProcessRequest());
    // The count already includes the request when ProcessRequest returns, without waiting for the
    // HTTP thread to pick it up. Exactly 1 also requires that no earlier test left a request
    // running.
    EXPECT_EQ(FHttpModule::Get().GetNumActiveRequests(), 1);
    FHttpModule::Get().Shutdown();
    EXPECT_EQ(FHttpModule::Get().GetNumActiveRequests(), 0);

    FHttpRequestPtr Next = FHttpModule::Get().CreateRequest();
    Next->SetURL(Server.Url("/file?size=5"));
    FCompletion NextDone;
    Track(Next, NextDone);
    // Processing a request after Shutdown has to start the HTTP thread again.
    ASSERT_TRUE(Next->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return NextDone.bCalled; }));
    EXPECT_TRUE(NextDone.bSucceeded);
    // Checked after the queue was drained for Next, so a completion posted for the cancelled
    // request would have had its chance to run.
    EXPECT_FALSE(SlowDone.bCalled);
    EXPECT_EQ(Slow->GetResponse(), nullptr);
}

TEST(HttpRequestFailure, AnUntrustedCertificateIsRefused)
{
    FLocalHttpServer Untrusted(true);
    ASSERT_TRUE(Untrusted.IsRunning());
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Untrusted.Url("/file?size=10"));
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    EXPECT_FALSE(Done.bSucceeded);
    // A refused certificate ends the exchange during the TLS handshake, before any HTTP status, so
    // the outcome looks like a refused connection.
    EXPECT_EQ(Done.Response->GetResponseCode(), 0);
    EXPECT_TRUE(Done.Response->GetContent().empty());
}

TEST_F(HttpRequestTest, MisbehavingServersEndInOneFailedCompletionInBoundedTimeAndMemory)
{
    // Short limits keep the test fast; the defaults are 64 MiB and 120 s.
    FScopedCVar BodyLimit("Http.MaxInMemoryBodyMB", "1");
    // Both limits have to be in place before ProcessRequest, since a request takes them when the
    // HTTP thread starts it.
    FScopedCVar LowSpeed("Http.LowSpeedTimeSeconds", "1");
    // The first two cases overrun the body limit, once with the length announced and once where
    // only counting the arriving bytes can tell. The next two go quiet, before and after the
    // headers. The last never reaches a final answer.
    const struct
    {
        const char* Name;
        std::string Path;
    } Cases[] = {{"a body claiming 10 GB", "/file?size=10737418240"},
                 {"a body without a length", "/file?size=10737418240&length=absent"},
                 {"accepts and never answers", "/silent"},
                 {"headers, then nothing", "/file?size=1000000&stall=10"},
                 {"endless redirects", "/loop"}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Taken anew for each case, so the check below counts only the growth of the peak during
        // that case.
        const int64_t PeakBefore = PeakResidentBytes();
        FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
        Request->SetURL(Server.Url(Case.Path));
        FCompletion Done;
        Track(Request, Done);
        ASSERT_TRUE(Request->ProcessRequest());
        // 15 s leaves ample room for the 1 s low-speed limit, yet still fails the test if a
        // request hangs.
        ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }, 15000));
        ProcessGameThreadTasks();
        EXPECT_EQ(Done.Calls, 1);
        EXPECT_FALSE(Done.bSucceeded);
        ASSERT_NE(Done.Response, nullptr);
        // Bytes received before the failure must not be handed out as if they were a whole body.
        EXPECT_TRUE(Done.Response->GetContent().empty());
        EXPECT_LT(PeakResidentBytes() - PeakBefore, 64 * MiB);
    }
}

TEST_F(HttpRequestTest, ABodyAtTheLimitIsKept)
{
    FScopedCVar BodyLimit("Http.MaxInMemoryBodyMB", "1");
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    // 1048576 is 1 << 20, exactly the 1 MiB limit. The limit is inclusive: only a body beyond it
    // fails.
    Request->SetURL(Server.Url("/file?size=1048576"));
    FCompletion Done;
    Track(Request, Done);
    ASSERT_TRUE(Request->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Done.bCalled; }));
    EXPECT_TRUE(Done.bSucceeded);
    EXPECT_EQ(Done.Response->GetContent(), Pattern(1048576));
}
