// UHttpRequestAPI and UHttpRequest against the local test server: the login cookie, headers,
// outcomes, the synchronous mode, save paths and the multipart upload body.
#include "FreeLocalPort.h"
#include "HttpModule.h"
#include "HttpRequest.h"
#include "HttpRequestAPI.h"
#include "LocalHttpServer.h"
#include "Misc/Paths.h"
#include "RequestTestSupport.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RequestTests;

namespace
{
// What the two delegates of one UHttpRequestAPI reported. The lambdas hold a reference to it, so
// it has to stay in scope until the request has finished.
struct FApiWatch
{
    int32 Completed = 0;
    int32 Failed = 0;
    bool bSucceeded = false;
    FString Data;
    FString FailedData;
};

// Binds the delegates to Watch. With bBindFailed false the failed event stays unbound, which lets
// a test check that the completion alone still reports the outcome.
UHttpRequestAPI* MakeApi(FApiWatch& Watch, bool bBindFailed = true)
{
    UHttpRequestAPI* Api = NewObject<UHttpRequestAPI>();
    Api->OnCompletedEvent.BindLambda(
        [&Watch](bool bSucceeded, FString Data)
        {
            ++Watch.Completed;
            Watch.bSucceeded = bSucceeded;
            Watch.Data = Data;
        });
    if (bBindFailed)
    {
        Api->OnFailedEvent.BindLambda(
            [&Watch](bool, FString Data)
            {
                ++Watch.Failed;
                Watch.FailedData = Data;
            });
    }
    return Api;
}

// The value of a header line in an echoed request, or "<absent>".
FString EchoedHeader(const FString& Echo, const FString& Name)
{
    // The leading line break ties the match to the start of a header line, so "Type" does not
    // match inside "Content-Type"; the comparison is case-sensitive. In "\r\nCookie:
    // sid=abc123\r\n" the value starts after the key and runs to the next line break, giving
    // "sid=abc123".
    const FString Key = "\r\n" + Name + ": ";
    const size_t At = Echo.find(Key);
    if (At == FString::npos)
        return "<absent>";
    const size_t Start = At + Key.size();
    return Echo.substr(Start, Echo.find("\r\n", Start) - Start);
}

// Fixture with a local server, a folder and a log capture for each test. The login cookie is
// static state shared by the API objects, so it is cleared on both sides of a test; a leftover
// cookie would change the headers the next test sees echoed.
class HttpObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Server.IsRunning());
        UHttpRequestAPI::ClearLoginCookie();
    }
    void TearDown() override { UHttpRequestAPI::ClearLoginCookie(); }

    // One asynchronous Start; returns the completion's data.
    FApiWatch Call(const FString& Url, FHttpOptions Options = {}, const FString& Method = "GET",
                   const FString& Content = "")
    {
        // The delegates refer to this local, so the function has to see the completion before it
        // returns a copy.
        FApiWatch Watch;
        UHttpRequestAPI* Api = MakeApi(Watch);
        // EXPECT is needed because gtest's ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_TRUE(Api->Start(Url, Options, Method, Content));
        EXPECT_TRUE(PumpUntil([&] { return Watch.Completed > 0; }));
        PumpFor(20);
        EXPECT_EQ(Watch.Completed, 1);
        return Watch;
    }

    FLocalHttpServer Server;
    FTempFolder Folder;
    FScopedLogCapture Capture;
};
} // namespace

TEST_F(HttpObjectTest, StartSendsJsonWithTheVerbAndBody)
{
    const FApiWatch Watch = Call(Server.Url("/echo/items"), {}, "POST", "{\"名\":1}");
    ASSERT_TRUE(Watch.bSucceeded);
    EXPECT_EQ(Watch.Failed, 0);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(Watch.Data.rfind("POST /echo/items HTTP/1.1\r\n", 0), 0u) << Watch.Data;
    EXPECT_EQ(EchoedHeader(Watch.Data, "Content-Type"), "application/json;charset=utf-8;");
    EXPECT_EQ(EchoedHeader(Watch.Data, "Cookie"), "<absent>");
    // The body is 9 bytes, not 7 characters: the Chinese character takes three bytes in UTF-8, and
    // the other six characters take one each.
    EXPECT_EQ(Watch.Data.substr(Watch.Data.size() - 9), "{\"名\":1}");
}

TEST_F(HttpObjectTest, OptionHeadersAreAddedAndReplaceTheContentType)
{
    FHttpOptions Options;
    // Content-Type is also a default header, so this entry must replace the value sent without
    // options; X-Token is simply added.
    Options.headers = {{"Content-Type", "text/plain"}, {"X-Token", "abc"}};
    const FApiWatch Watch = Call(Server.Url("/echo"), Options);
    EXPECT_EQ(EchoedHeader(Watch.Data, "Content-Type"), "text/plain");
    EXPECT_EQ(EchoedHeader(Watch.Data, "X-Token"), "abc");
}

TEST_F(HttpObjectTest, TheLoginCookieGoesBackOnlyToItsOrigin)
{
    // The server turns "setcookie-sid%3Dabc123" into a Set-Cookie header. The cookie is taken from
    // it because the URL ends in "login", whose case does not matter: LOGIN, Login and login are
    // used in this test.
    Call(Server.Url("/echo/setcookie-sid%3Dabc123/userLOGIN"), {}, "POST", "{}");
    EXPECT_EQ(HttpLoginCookie::GetValue(), "sid=abc123");

    // Any path of the origin that set the cookie gets it back, not just the login path.
    EXPECT_EQ(EchoedHeader(Call(Server.Url("/echo/a")).Data, "Cookie"), "sid=abc123");
    // Another host name for the same server is another origin.
    const FString Other = "http://localhost:" + std::to_string(Server.GetPort()) + "/echo/b";
    EXPECT_EQ(EchoedHeader(Call(Other).Data, "Cookie"), "<absent>");

    UHttpRequestAPI::ClearLoginCookie();
    EXPECT_EQ(EchoedHeader(Call(Server.Url("/echo/c")).Data, "Cookie"), "<absent>");

    // A Login answer without Set-Cookie empties the cookie.
    Call(Server.Url("/echo/setcookie-sid%3Dx/Login"));
    EXPECT_EQ(HttpLoginCookie::GetValue(), "sid=x");
    Call(Server.Url("/echo/login"));
    EXPECT_EQ(HttpLoginCookie::GetValue(), "");
    EXPECT_EQ(EchoedHeader(Call(Server.Url("/echo/d")).Data, "Cookie"), "<absent>");
}

TEST(HttpLoginCookieOrigin, NamesSchemeHostAndPort)
{
    const struct
    {
        const char* Url;
        const char* Origin;
    } Cases[] = {
        {"http://Example.COM/a/Login", "http://example.com:80"},
        {"https://example.com/x", "https://example.com:443"},
        {"HTTP://127.0.0.1:8080/x?y=1", "http://127.0.0.1:8080"},
        {"http://user:pw@host:81/x", "http://host:81"},
        {"http://[::1]:90/x", "http://[::1]:90"},
        {"http://[::1]/x", "http://[::1]:80"},
        {"no-scheme/x", ""},
        {"http:///x", ""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(HttpLoginCookie::OriginOf(Case.Url), Case.Origin) << Case.Url;
}

TEST_F(HttpObjectTest, AFailedExchangeReportsFailureEverywhere)
{
    // Only the completion bound: it fires once with the real outcome and no data.
    FApiWatch Watch;
    UHttpRequestAPI* Api = MakeApi(Watch, false);
    // Nothing listens on the free port, so the connection is refused quickly; Start still returns
    // true, because the request itself was accepted and the failure arrives as an event.
    ASSERT_TRUE(Api->Start("http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x", {}, "GET", ""));
    ASSERT_TRUE(PumpUntil([&] { return Watch.Completed > 0; }));
    PumpFor(20);
    EXPECT_EQ(Watch.Completed, 1);
    EXPECT_FALSE(Watch.bSucceeded);
    EXPECT_EQ(Watch.Data, "");

    FApiWatch Both;
    UHttpRequestAPI* Second = MakeApi(Both);
    ASSERT_TRUE(Second->Start("http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x", {}, "GET", ""));
    ASSERT_TRUE(PumpUntil([&] { return Both.Completed > 0; }));
    EXPECT_EQ(Both.Failed, 1);
    // With the failed event bound, the error text goes there; the completion's data in the case
    // above was empty.
    EXPECT_EQ(Both.FailedData, "ECode_Error");
    EXPECT_FALSE(Both.bSucceeded);

    FApiWatch Refused;
    // An unsupported scheme is turned down by Start itself: it returns false and fires no event,
    // unlike an exchange that fails later.
    EXPECT_FALSE(MakeApi(Refused)->Start("ftp://127.0.0.1/x", {}, "GET", ""));
    FHttpOptions Sync;
    Sync.bSync = true;
    EXPECT_FALSE(MakeApi(Refused)->Start("", Sync, "GET", "")) << "a refused start does not wait";
    // One counter covers both refused starts, the asynchronous and the synchronous one.
    EXPECT_EQ(Refused.Completed, 0);
}

TEST_F(HttpObjectTest, SyncModeWaitsForTheWholeResponse)
{
    FHttpOptions Sync;
    Sync.bSync = true;
    FApiWatch Watch;
    UHttpRequestAPI* Api = MakeApi(Watch);
    // The server holds its answer for 700 ms, so a Start that returned early would leave Completed
    // at 0 in the next check.
    EXPECT_TRUE(Api->Start(Server.Url("/echo/slow?delay=700"), Sync, "GET", ""));
    // The events ran inside Start.
    EXPECT_EQ(Watch.Completed, 1);
    EXPECT_TRUE(Watch.bSucceeded);
    EXPECT_EQ(Watch.Data.rfind("GET /echo/slow?delay=700 HTTP/1.1", 0), 0u) << Watch.Data;
    // Running the queue now would deliver a completion that had also been posted to the game
    // thread.
    PumpFor(50);
    EXPECT_EQ(Watch.Completed, 1) << "no second completion from the game-thread queue";

    // No response at all (code 0) and an error status are failures in this mode.
    for (const FString& Url :
         {"http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x", Server.Url("/echo?status=500")})
    {
        FApiWatch Failed;
        // In this mode true means the request was carried out, not that it succeeded: a refused
        // connection and a 500 both return true and report failure through the events.
        EXPECT_TRUE(MakeApi(Failed)->Start(Url, Sync, "GET", "")) << Url;
        EXPECT_EQ(Failed.Completed, 1) << Url;
        EXPECT_EQ(Failed.Failed, 1) << Url;
        EXPECT_FALSE(Failed.bSucceeded) << Url;
    }
}

TEST_F(HttpObjectTest, TheApiObjectEndsItselfAfterItsResponse)
{
    FApiWatch Watch;
    UHttpRequestAPI* Api = MakeApi(Watch);
    // A weak pointer watches the object without keeping it alive.
    TWeakObjectPtr<UHttpRequestAPI> Weak(Api);
    ASSERT_TRUE(Api->Start(Server.Url("/echo?delay=200"), {}, "GET", ""));
    Api = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            // Collects on each turn of the wait, while the server delays its answer by 200 ms, so
            // an object not kept alive by its running request would be gone before the response.
            CollectGarbage();
            return Watch.Completed > 0;
        }));
    EXPECT_TRUE(Watch.bSucceeded) << "a dropped object still handled its response";
    // Once the response has been handled nothing holds the object, and one more collection must
    // remove it.
    CollectGarbage();
    EXPECT_FALSE(Weak.IsValid());
}

namespace
{
// Counts downloads and uploads separately, so that a test can also show that the other event
// stayed silent. The lambdas refer to it, so it must outlive the request.
struct FRequestWatch
{
    int32 Downloads = 0;
    int32 Uploads = 0;
    bool bDownloaded = false;
    bool bUploaded = false;
};

// Binds both delegates whatever the caller starts, so an event of the wrong kind is counted too.
UHttpRequest* MakeHttpRequest(FRequestWatch& Watch)
{
    UHttpRequest* Request = NewObject<UHttpRequest>();
    Request->DownloadEvent.BindLambda(
        [&Watch](bool bSucceeded)
        {
            ++Watch.Downloads;
            Watch.bDownloaded = bSucceeded;
        });
    Request->uploadEvent.BindLambda(
        [&Watch](bool bSucceeded)
        {
            ++Watch.Uploads;
            Watch.bUploaded = bSucceeded;
        });
    return Request;
}
} // namespace

TEST_F(HttpObjectTest, DownloadSavesToAFileOrIntoAFolder)
{
    // For "/file?size=77" saved into the folder the query is cut off and the file is named "file".
    // The 204 row shows that an empty body with another success status still counts and leaves an
    // empty file.
    const struct
    {
        FString Url;
        FString SavePath;
        FString Expected; // where the body lands
        size_t Size;
    } Cases[] = {
        {Server.Url("/file?size=1234"), Folder.Path("named.dat"), Folder.Path("named.dat"), 1234},
        // A last component without a dot is a folder; the URL's name has its query removed.
        {Server.Url("/file?size=77"), Folder.Path(), Folder.Path("file"), 77},
        {Server.Url("/file?size=0&status=204"), Folder.Path("empty.dat"), Folder.Path("empty.dat"), 0},
    };
    for (const auto& Case : Cases)
    {
        FRequestWatch Watch;
        UHttpRequest* Request = MakeHttpRequest(Watch);
        Request->Download(Case.Url, Case.SavePath);
        ASSERT_TRUE(PumpUntil([&] { return Watch.Downloads > 0; })) << Case.Url;
        EXPECT_TRUE(Watch.bDownloaded) << Case.Url;
        ASSERT_TRUE(FPaths::FileExists(Case.Expected)) << Case.Url;
        // Pattern gives the bytes the server serves for a size, so this checks the content as well
        // as the length.
        EXPECT_EQ(ReadBytes(Case.Expected), Pattern(Case.Size)) << Case.Url;
    }
}

TEST_F(HttpObjectTest, DownloadFailuresFireFalse)
{
    // An ordinary file stands where "blocker/sub.dat" would need a folder, so that save cannot
    // work.
    WriteBytes(Folder.Path("blocker"), {1});
    const struct
    {
        FString Url;
        FString SavePath;
        bool bWarns;
    } Cases[] = {
        {Server.Url("/file?size=10&status=404"), Folder.Path("nf.dat"), false},
        {"http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x.dat", Folder.Path("refused.dat"), false},
        // A URL without a file name cannot name a file in the folder.
        {Server.Url("/echo/"), Folder.Path(), true},
        {Server.Url("/file?size=5"), Folder.Path("blocker/sub.dat"), true},
    };
    for (const auto& Case : Cases)
    {
        FRequestWatch Watch;
        MakeHttpRequest(Watch)->Download(Case.Url, Case.SavePath);
        ASSERT_TRUE(PumpUntil([&] { return Watch.Downloads > 0; })) << Case.Url;
        EXPECT_FALSE(Watch.bDownloaded) << Case.Url;
        // The warning belongs to exchanges that succeeded but could not be saved; a 404 or a
        // refused connection must not log it. The capture spans the whole test, so the URL in the
        // text ties a line to its row.
        EXPECT_EQ(AnyLineContains(Capture, "下载成功" + Case.Url + "，保存失败"), Case.bWarns) << Case.Url;
    }
    EXPECT_FALSE(FPaths::FileExists(Folder.Path("nf.dat")));
    EXPECT_FALSE(FPaths::FileExists(Folder.Path("refused.dat")));
}

// Takes the low 32 bits of the ticks as a signed number and puts it after 27 dashes. 0x7FFFFFFFF
// keeps FFFFFFFF, which is -1, and its minus sign looks like a 28th dash; 0x100000005 loses its
// upper part and gives 5.
TEST(MultipartBoundary, IsTheLowTicksReadSigned)
{
    EXPECT_EQ(MakeMultipartBoundary(0), "---------------------------0");
    EXPECT_EQ(MakeMultipartBoundary(0x1'0000'0005LL), "---------------------------5");
    EXPECT_EQ(MakeMultipartBoundary(0x8000'0000LL), "----------------------------2147483648");
    EXPECT_EQ(MakeMultipartBoundary(0x7'FFFF'FFFFLL), "----------------------------1");
}

TEST_F(HttpObjectTest, UploadBodyIsByteForByteTheFormOfTheReadableFiles)
{
    const FString First = Folder.Path("one.txt");
    const FString Second = Folder.Path("two.bin");
    const std::vector<uint8> FirstBytes = {'h', 'i'};
    // A zero byte, a line break, a byte above ASCII and a pair of dashes: a body built as text, or
    // cut at the zero, would not match.
    const std::vector<uint8> SecondBytes = {0, 13, 10, 255, '-', '-'};
    WriteBytes(First, FirstBytes);
    WriteBytes(Second, SecondBytes);
    // A folder and a missing file cannot be read: they are left out of the form.
    std::filesystem::create_directories(Folder.Path("folder.txt"));
    FRequestWatch Watch;
    UHttpRequest* Request = MakeHttpRequest(Watch);
    // The "record-upload" part of the path makes the server keep the request under the key
    // "upload". The missing file and the folder stand between the readable files, so skipping them
    // must not end the list.
    Request->Upload(Server.Url("/echo/record-upload/files"),
                    {First, Folder.Path("absent.txt"), Folder.Path("folder.txt"), Second});
    ASSERT_TRUE(PumpUntil([&] { return Watch.Uploads > 0; }));
    EXPECT_TRUE(Watch.bUploaded);
    EXPECT_EQ(Watch.Downloads, 0);

    // The upload event carries just a bool, so the sent bytes are fetched back from the server
    // with a second, plain request.
    FHttpRequestPtr Recorded = FHttpModule::Get().CreateRequest();
    Recorded->SetURL(Server.Url("/recorded?key=upload"));
    ASSERT_TRUE(Recorded->ProcessRequest());
    ASSERT_TRUE(PumpUntil([&] { return Recorded->GetResponse() != nullptr; }));
    const FString Echo = Recorded->GetResponse()->GetContentAsString();
    ASSERT_EQ(Echo.rfind("POST /echo/record-upload/files HTTP/1.1\r\n", 0), 0u) << Echo;
    const FString ContentType = EchoedHeader(Echo, "Content-Type");
    // The space before the equals sign is part of the header as sent, so it has to stay in the
    // expected prefix.
    const FString Prefix = "multipart/form-data; boundary =";
    ASSERT_EQ(ContentType.rfind(Prefix, 0), 0u) << ContentType;
    const FString Boundary = ContentType.substr(Prefix.size());
    ASSERT_EQ(Boundary.rfind("---------------------------", 0), 0u);
    const FString Digits = Boundary.substr(27);
    ASSERT_FALSE(Digits.empty());
    // A minus sign is allowed because a negative tick value puts one in front of the digits.
    EXPECT_EQ(Digits.find_first_not_of("-0123456789"), FString::npos) << Boundary;

    FString Expected;
    // Appends one part as it should appear on the wire: a line break before the delimiter, "--" in
    // front of the boundary, the bare file name without its folder, and an empty Content-Type. The
    // bytes go in by iterator, so the zero byte does not cut them short.
    auto Part = [&](const FString& Name, const std::vector<uint8>& Bytes)
    {
        Expected += "\r\n--" + Boundary + "\r\n";
        Expected += "Content-Disposition: form-data;name=\"file[]\";filename=\"" + Name + "\"";
        Expected += "\r\nContent-Type: \r\n\r\n";
        Expected.append(Bytes.begin(), Bytes.end());
    };
    Part("one.txt", FirstBytes);
    Part("two.bin", SecondBytes);
    Expected += "\r\n--" + Boundary + "--\r\n";
    // The first blank line ends the headers, and 4 is its length, "\r\n\r\n". The line breaks that
    // open the first delimiter already belong to the body.
    const size_t BodyStart = Echo.find("\r\n\r\n") + 4;
    EXPECT_EQ(Echo.substr(BodyStart), Expected);
    EXPECT_EQ(EchoedHeader(Echo, "Content-Length"), std::to_string(Expected.size()));
}

TEST_F(HttpObjectTest, UploadWithNoReadableFileSendsOnlyTheClosingLine)
{
    // An unreadable file adds nothing, not even an empty part, so just the closing delimiter is
    // left.
    const std::vector<uint8> Body = BuildMultipartBody("B", {Folder.Path("absent")});
    EXPECT_EQ(FString(Body.begin(), Body.end()), "\r\n--B--\r\n");
    FRequestWatch Watch;
    // An empty file list still sends a request: the false comes from the refused connection, and
    // the event fires once the exchange has ended.
    MakeHttpRequest(Watch)->Upload("http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x", {});
    ASSERT_TRUE(PumpUntil([&] { return Watch.Uploads > 0; }));
    EXPECT_FALSE(Watch.bUploaded) << "a failed exchange";
}
