// URequest against the local test server: complete files, every failure kind, retries driven by
// tick deltas, the never-replacing move, progress, paths, and the object's lifetime.
#include "DownloadTransfer.h"
#include "FreeLocalPort.h"
#include "HAL/PlatformFileManager.h"
#include "HAL/PlatformProcess.h"
#include "LocalHttpServer.h"
#include "Misc/Paths.h"
#include "Misc/SecureHash.h"
#include "Request.h"
#include "RequestTestSupport.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace RequestTests;

namespace
{
// What one URequest reported. Status is copied inside the event, and its odd start value cannot be
// mistaken for the 0 of a failure or for an HTTP status. The delegates keep a reference, so it
// must outlive the request.
struct FDownloadWatch
{
    int32 Events = 0;
    uint32 Status = 12345;
    std::vector<float> Progress;
    bool bProgressAfterEvent = false;
};

// Request is captured as a raw pointer in its own delegate, which keeps nothing alive; it is valid
// there because the delegate runs on the object itself. With bWatchProgress false no progress
// listener is added.
URequest* MakeRequest(FDownloadWatch& Watch, bool bWatchProgress = true)
{
    URequest* Request = NewObject<URequest>();
    Request->DownloadedEvent.BindLambda(
        [&Watch, Request]()
        {
            ++Watch.Events;
            Watch.Status = Request->status_code;
        });
    if (bWatchProgress)
    {
        Request->ProgressEvent.AddLambda(
            [&Watch](float Per)
            {
                Watch.Progress.push_back(Per);
                // The |= keeps the flag set once a progress call has come after the event,
                // whatever follows.
                Watch.bProgressAfterEvent |= Watch.Events > 0;
            });
    }
    return Request;
}

// The name a download writes to before the move: "a.bin" becomes "a.bin.temp", in the same folder
// as the target.
FString TempOf(const FString& Path)
{
    return Path + ".temp";
}

// Fixture with a server, a folder and a log capture for each test. The capture collects over the
// whole test, so line counts add up across the downloads a test runs.
class RequestDownloadTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Server.IsRunning()); }

    // Starts a download and runs frames (with DeltaSeconds of game time each) until its event.
    void RunDownload(URequest* Request, const FDownloadWatch& Watch, const FString& Url, const FString& Path,
                     bool bRetry, float DeltaSeconds = 0.f)
    {
        Request->Download(Url, Path, bRetry);
        // A failed ASSERT here leaves just this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(PumpUntil([&] { return Watch.Events > 0; }, DeltaSeconds, 60000));
        // Extra frames after the event give a second event, a late progress call or an unwanted
        // retry the chance to show up.
        PumpFor(50, DeltaSeconds);
    }

    FLocalHttpServer Server;
    FTempFolder Folder;
    FScopedLogCapture Capture;
};
} // namespace

TEST_F(RequestDownloadTest, CompleteFileArrivesWhole)
{
    FDownloadWatch Watch;
    URequest* Request = MakeRequest(Watch);
    // Neither "sub" nor "dir" exists yet, so the download has to create both.
    const FString Target = Folder.Path("sub/dir/model.bin");
    // 3,145,745 bytes: large enough to arrive in many pieces, and the extra 17 leave an uneven
    // last one.
    const size_t Size = 3 * 1024 * 1024 + 17;
    RunDownload(Request, Watch, Server.Url("/file?size=" + std::to_string(Size)), Target, true);

    EXPECT_EQ(Watch.Events, 1);
    EXPECT_EQ(Watch.Status, 200u);
    EXPECT_EQ(Request->Path, Target);
    // Both counters are read after the object has finished, so they must keep their last values.
    EXPECT_EQ(Request->downloadTotal_bytes, static_cast<int64>(Size));
    EXPECT_EQ(Request->downloaded_bytes, static_cast<int64>(Size));
    EXPECT_EQ(Request->uploaded_bytes, 0);
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
    const std::vector<uint8> Bytes = ReadBytes(Target);
    ASSERT_EQ(Bytes.size(), Size);
    // The digest comes from the server, computed over what it serves.
    FDownloadWatch ShaWatch;
    URequest* Sha = MakeRequest(ShaWatch, false);
    Sha->Url = Server.Url("/sha?size=" + std::to_string(Size));
    Sha->Get();
    ASSERT_TRUE(PumpUntil([&] { return ShaWatch.Events > 0; }));
    // Comparing digests checks the file against the server's own view, without relying on the
    // Pattern helper.
    EXPECT_EQ(FSHA256::HashBuffer(Bytes.data(), Bytes.size()).ToString(), Sha->text);

    // Progress stays below 1.0, arrives before the event, and the listeners are gone afterwards.
    EXPECT_FALSE(Watch.Progress.empty());
    for (float Per : Watch.Progress)
    {
        EXPECT_GE(Per, 0.f);
        EXPECT_LT(Per, 1.f);
    }
    EXPECT_FALSE(Watch.bProgressAfterEvent);
    // The listeners are removed at the end, so the lambda that refers to Watch cannot be called
    // later.
    EXPECT_TRUE(Request->ProgressEvent.GetInvocationList().empty());
    EXPECT_TRUE(Request->IsGarbage()) << "a finished URequest lets itself go";
    EXPECT_TRUE(Capture.Contains(Printf(
        "下载成功: 200 / FileSize：%lld / downloadTotal_bytes : %lld, Url = %s", static_cast<int64>(Size),
        static_cast<int64>(Size), Server.Url("/file?size=" + std::to_string(Size)))));
}

TEST_F(RequestDownloadTest, EmptyUimpSucceedsInAnyCaseOtherEmptyFilesFail)
{
    for (const char* Name : {"a.uimp", "b.UIMP", "c.UiMp"})
    {
        FDownloadWatch Watch;
        const FString Target = Folder.Path(Name);
        // The server announces a length of zero, so expected and received sizes agree at 0 and the
        // extension alone decides.
        RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?length=zero"), Target, false);
        EXPECT_EQ(Watch.Status, 200u) << Name;
        EXPECT_TRUE(FPaths::FileExists(Target)) << Name;
        EXPECT_TRUE(ReadBytes(Target).empty()) << Name;
        EXPECT_FALSE(FPaths::FileExists(TempOf(Target))) << Name;
    }
    FDownloadWatch Watch;
    const FString Target = Folder.Path("d.bin");
    // One game second passes per frame, so the retry waits of 3, 6 and 9 seconds cost 18 frames
    // instead of 18 real seconds.
    RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?length=zero"), Target, true, 1.0f);
    EXPECT_EQ(Watch.Events, 1);
    EXPECT_EQ(Watch.Status, 0u) << "a 200 whose file fails the size test reads 0";
    EXPECT_FALSE(FPaths::FileExists(Target));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
    // One first attempt and three retries. The reason is Unknown because 0 of 0 bytes is no size
    // mismatch and the length is known.
    EXPECT_EQ(CountLinesStartingWith(Capture, "[DownloadDiag] FailDetail: Reason=Unknown / "), 4)
        << "four attempts in all";
}

TEST_F(RequestDownloadTest, SizeProblemsAreNamedAndLeaveNothing)
{
    // The first two bodies arrive without a transfer error and are turned down by the size rules.
    // In the third curl itself reports the missing 100 bytes as a partial file, which is numbered
    // 1000.
    const struct
    {
        const char* Query;
        const char* Reason;
    } Cases[] = {
        {"/file?size=5000&length=absent", "ContentLengthUnknown(响应头没给 Content-Length,无法做尺寸校验)"},
        {"/file?size=5000&length=chunkedwrong", "SizeMismatch(落盘大小与期望不符)"},
        // The connection closes 100 bytes short of the announced length.
        {"/file?size=5000&length=long", "NetworkError(cpr ErrorCode=1000:"},
    };
    for (const auto& Case : Cases)
    {
        FDownloadWatch Watch;
        const FString Target = Folder.Path("size.bin");
        RunDownload(MakeRequest(Watch), Watch, Server.Url(Case.Query), Target, false);
        // The responses carried status 200, but a file that failed its checks must not be reported
        // with a success status.
        EXPECT_EQ(Watch.Status, 0u) << Case.Query;
        EXPECT_TRUE(AnyLineContains(Capture, FString("FailDetail: Reason=") + Case.Reason)) << Case.Query;
        EXPECT_FALSE(FPaths::FileExists(Target)) << Case.Query;
        EXPECT_FALSE(FPaths::FileExists(TempOf(Target))) << Case.Query;
    }
}

TEST_F(RequestDownloadTest, NotFoundIsNotRetried)
{
    FDownloadWatch Watch;
    const FString Target = Folder.Path("missing.bin");
    const FString Url = Server.Url("/file?size=10&status=404");
    RunDownload(MakeRequest(Watch), Watch, Url, Target, true, 1.0f);
    // At 5 game seconds per frame a retry waiting its first 3 seconds would start in the next
    // frame, so a wrongly scheduled one is caught here.
    PumpFor(200, 5.0f);
    EXPECT_EQ(Watch.Events, 1);
    EXPECT_EQ(Watch.Status, 404u);
    EXPECT_TRUE(Capture.Contains("[DownloadDiag] NoRetry: Status=404 是永久性失败,不重试 / Url=" + Url));
    // This line is logged once per attempt, so its count is the number of attempts.
    EXPECT_EQ(CountLinesStartingWith(Capture, "[DownloadDiag] PathResolve:"), 1);
    EXPECT_FALSE(FPaths::FileExists(Target));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
}

TEST_F(RequestDownloadTest, ServiceUnavailableIsTriedFourTimesThreeSixNineSecondsApart)
{
    FDownloadWatch Watch;
    URequest* Request = MakeRequest(Watch);
    // 503 counts as temporary, unlike the 404 above, so the retries are used up before the event
    // fires.
    const FString Url = Server.Url("/file?size=10&status=503");
    Request->Download(Url, Folder.Path("busy.bin"), true);
    // Game time passes only in frames; add up the game time ticked while a retry was pending
    // before each new attempt started.
    constexpr float Delta = 0.25f;
    // The length of each wait in game time. The step of 0.25 is exact in binary, so 12, 24 and 36
    // ticks add up to 3, 6 and 9 without rounding error.
    std::vector<float> Waits;
    float Pending = 0.f;
    // Starts at 1 so that the log line of the first attempt does not record a wait.
    int Attempts = 1;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Watch.Events == 0 && std::chrono::steady_clock::now() < Deadline)
    {
        // Tasks and ticks are run by hand here, in this order, because the pending flag has to be
        // read between them.
        ProcessGameThreadTasks();
        // Read before the tick, since the tick that uses up the wait also starts the new attempt;
        // reading afterwards would miss the last step and give 2.75 instead of 3.
        if (Request->bRetryPending)
            Pending += Delta;
        FTickableGameObject::TickObjects(Delta, false);
        const int Now = CountLinesStartingWith(Capture, "[DownloadDiag] PathResolve:");
        if (Now > Attempts)
        {
            Attempts = Now;
            Waits.push_back(Pending);
            Pending = 0.f;
        }
        ::poll(nullptr, 0, 1);
    }
    PumpFor(100, Delta);
    EXPECT_EQ(Watch.Events, 1);
    EXPECT_EQ(Watch.Status, 503u);
    EXPECT_EQ(Attempts, 4);
    // ASSERT, because the next lines index the vector.
    ASSERT_EQ(Waits.size(), 3u);
    EXPECT_FLOAT_EQ(Waits[0], 3.f);
    EXPECT_FLOAT_EQ(Waits[1], 6.f);
    EXPECT_FLOAT_EQ(Waits[2], 9.f);
    for (int Count = 1; Count <= 3; ++Count)
        EXPECT_TRUE(Capture.Contains(Printf("retryDownload:[%d] / %s", Count, Url)));
    // The listeners go away after a final failure as well as after a success.
    EXPECT_TRUE(Request->ProgressEvent.GetInvocationList().empty());
}

TEST_F(RequestDownloadTest, ErrorBodiesNeverReachTheDisk)
{
    FDownloadWatch Watch;
    const FString Target = Folder.Path("error.bin");
    RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?size=20000&status=500"), Target, false);
    EXPECT_EQ(Watch.Status, 500u);
    // For an error status the body is discarded as it arrives, so nothing is written, and the
    // expected size stays at -1 although the server sent 20000 bytes.
    EXPECT_TRUE(
        AnyLineContains(Capture, "WrittenBytes=0 / WriteError=0 / DiscardedBody=1 / ExpectedBytes=-1"));
    // The temporary file is opened before the status is known, so an empty one exists even for a
    // 500 and has to be deleted.
    EXPECT_TRUE(AnyLineContains(Capture, "[DownloadDiag] DeleteTemp: Deleted=1"));
    EXPECT_FALSE(FPaths::FileExists(Target));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
}

TEST_F(RequestDownloadTest, AnExistingTargetIsKeptAndTheDownloadReportsFailure)
{
    const FString Target = Folder.Path("kept.bin");
    const std::vector<uint8> Old = {'o', 'l', 'd'};
    WriteBytes(Target, Old);
    // The first pass gives up after one failed move, the second goes through the move retries;
    // neither may touch the old file.
    for (bool bRetry : {false, true})
    {
        FDownloadWatch Watch;
        RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?size=100"), Target, bRetry, 0.5f);
        EXPECT_EQ(Watch.Events, 1);
        // The transfer itself ended with 200, but the status has to describe the file at the
        // target, which is still the old one.
        EXPECT_EQ(Watch.Status, 0u) << "the new file did not arrive";
        EXPECT_EQ(ReadBytes(Target), Old);
        EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
    }
    // With retries the move was tried six times in all.
    for (int Count = 1; Count <= 5; ++Count)
        EXPECT_TRUE(Capture.Contains(Printf("retry MoveFile:[%d] / %s", Count, Target)));
    EXPECT_FALSE(Capture.Contains(Printf("retry MoveFile:[6] / %s", Target)));
    // One move in the pass without retries, then one plus five repeats in the other.
    EXPECT_EQ(CountLinesStartingWith(Capture, "[DownloadDiag] MoveFileResult: Moved=0"), 1 + 6);
}

TEST_F(RequestDownloadTest, RelativeAndBackslashPathsResolveUnderTheExecutableFolder)
{
    FString Relative = Folder.Path("rel/file.bin");
    // Written relative to the executable's folder, so the result lands in the test folder only if
    // the download resolves it from there and not from the working directory.
    ASSERT_TRUE(FPaths::MakePathRelativeTo(Relative, FPlatformProcess::BaseDir()));
    ASSERT_TRUE(FPaths::IsRelative(Relative));
    // Mixes the separators: "\x\.." cancels out, which leaves "back/file.bin" under the folder.
    FString Backslashed = Folder.Path() + "\\x\\..\\back\\file.bin";

    FDownloadWatch Watch;
    URequest* Request = MakeRequest(Watch);
    RunDownload(Request, Watch, Server.Url("/file?size=64"), Relative, false);
    // Path holds the resolved absolute name, not the string that was passed in.
    EXPECT_EQ(Request->Path, Folder.Path("rel/file.bin"));
    EXPECT_EQ(ReadBytes(Folder.Path("rel/file.bin")), Pattern(64));

    FDownloadWatch Second;
    URequest* Other = MakeRequest(Second);
    RunDownload(Other, Second, Server.Url("/file?size=65"), Backslashed, false);
    EXPECT_EQ(Other->Path, Folder.Path("back/file.bin"));
    EXPECT_EQ(Other->Path.find(".."), FString::npos);
    EXPECT_EQ(Other->Path.find('\\'), FString::npos);
    EXPECT_EQ(ReadBytes(Folder.Path("back/file.bin")), Pattern(65));
}

TEST_F(RequestDownloadTest, AStallIsAbortedByTheLowSpeedLimit)
{
    FDownloadWatch Watch;
    URequest* Request = MakeRequest(Watch);
    // Set on this one object before Download, so it applies to this transfer without changing a
    // setting that other requests share.
    Request->TransferLimits.LowSpeedTimeSeconds = 1;
    const FString Target = Folder.Path("stalled.bin");
    RunDownload(Request, Watch, Server.Url("/file?size=100000&stall=100"), Target, false);
    EXPECT_EQ(Watch.Status, 0u);
    // The server had accepted the connection and sent 100 bytes, so error code 8 reads as a stall
    // and not as a failure to connect.
    EXPECT_TRUE(AnyLineContains(Capture, "FailDetail: Reason=TransferStalled(连上了(握手"));
    EXPECT_TRUE(AnyLineContains(Capture, "ErrorCode=8 /"));
    EXPECT_FALSE(FPaths::FileExists(Target));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
}

TEST_F(RequestDownloadTest, ARefusedConnectionIsAConnectFailure)
{
    FDownloadWatch Watch;
    const FString Target = Folder.Path("refused.bin");
    RunDownload(MakeRequest(Watch), Watch, "http://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/x",
                Target, false);
    EXPECT_EQ(Watch.Status, 0u);
    // The text stops at the address because whether one is known for a refused connection is not
    // what the test checks.
    EXPECT_TRUE(AnyLineContains(Capture, "FailDetail: Reason=ConnectFailed(连不上服务器,PeerIp="));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
}

TEST_F(RequestDownloadTest, AnUncreatableFolderIsAnOpenWriteFailure)
{
    // A plain file takes the place of the parent folder, so creating "plain/sub" must fail.
    WriteBytes(Folder.Path("plain"), {1});
    FDownloadWatch Watch;
    const FString Target = Folder.Path("plain/sub/file.bin");
    RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?size=10"), Target, false);
    EXPECT_EQ(Watch.Status, 0u);
    EXPECT_TRUE(AnyLineContains(Capture, "FailDetail: Reason=OpenWriteFailed("));
    // The log tells the folder problem apart from other causes of the same OpenWriteFailed reason.
    EXPECT_TRUE(AnyLineContains(Capture, "[DownloadDiag] Prepare: DirReady=0"));
}

TEST_F(RequestDownloadTest, TwoDownloadsToOneTargetDoNotShareATemporaryFile)
{
    const FString Target = Folder.Path("shared.bin");
    FDownloadWatch First;
    URequest* Slow = MakeRequest(First);
    // The delay keeps the first transfer open, and its temporary file in use, while the second one
    // starts.
    Slow->Download(Server.Url("/file?size=300&delay=1500"), Target, false);
    // Without this wait it would be left open which of the two gets the temporary file first.
    ASSERT_TRUE(PumpUntil([&] { return AnyLineContains(Capture, "OpenWrite: HandleOpen=1"); }));
    FDownloadWatch Second;
    URequest* Fast = MakeRequest(Second);
    Fast->Download(Server.Url("/file?size=200"), Target, false);
    ASSERT_TRUE(PumpUntil([&] { return First.Events > 0 && Second.Events > 0; }));
    // The second download fails at once instead of waiting for the name or writing into the
    // other's file.
    EXPECT_EQ(Second.Status, 0u);
    EXPECT_TRUE(AnyLineContains(Capture, "FailDetail: Reason=OpenWriteFailed("));
    EXPECT_EQ(First.Status, 200u);
    // 300 bytes belong to the first request; 200, or a mixture, would mean the second one had
    // reached the target or the temporary file.
    EXPECT_EQ(ReadBytes(Target), Pattern(300));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
}

TEST_F(RequestDownloadTest, ALeftoverTemporaryFileOfAnEndedRunIsReplaced)
{
    const FString Target = Folder.Path("leftover.bin");
    // Longer than the new body and filled with another value, so appending to it, or writing over
    // its start without cutting it, would give a wrong file.
    WriteBytes(TempOf(Target), std::vector<uint8>(5000, 9));
    FDownloadWatch Watch;
    RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?size=100"), Target, false);
    EXPECT_EQ(Watch.Status, 200u);
    EXPECT_EQ(ReadBytes(Target), Pattern(100));
}

TEST_F(RequestDownloadTest, ADroppedRequestLivesUntilItsEventHasRun)
{
    FDownloadWatch Watch;
    URequest* Request = MakeRequest(Watch);
    TWeakObjectPtr<URequest> Weak(Request);
    const FString Target = Folder.Path("alive.bin");
    Request->Download(Server.Url("/file?size=1000&delay=300"), Target, false);
    // Drops the test's pointer, so from here on just the running download can keep the object
    // alive.
    Request = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            // Collecting on each turn covers the 300 ms in which the server has not answered yet,
            // when an unprotected object would disappear.
            CollectGarbage();
            return Watch.Events > 0;
        }));
    EXPECT_EQ(Watch.Status, 200u);
    EXPECT_EQ(ReadBytes(Target), Pattern(1000));
    CollectGarbage();
    EXPECT_FALSE(Weak.IsValid()) << "collected once finished";
}

TEST_F(RequestDownloadTest, GetHandsTheBodyOverAsTextAndStaysUsable)
{
    FDownloadWatch Watch;
    URequest* Request = MakeRequest(Watch, false);
    Request->Url = Server.Url("/echo/hello");
    Request->Get();
    ASSERT_TRUE(PumpUntil([&] { return Watch.Events > 0; }));
    EXPECT_EQ(Watch.Status, 200u);
    EXPECT_EQ(Request->text.rfind("GET /echo/hello HTTP/1.1\r\n", 0), 0u) << Request->text;
    // For Get the counter equals the length of the text, since the whole body is kept in memory.
    EXPECT_EQ(Request->downloaded_bytes, static_cast<int64>(Request->text.size()));
    // Get leaves the object usable for another request, whereas a finished Download lets it go.
    EXPECT_FALSE(Request->IsGarbage());

    // A stalled body is cut by the same low-speed limit as a download.
    Request->TransferLimits.LowSpeedTimeSeconds = 1;
    Request->Url = Server.Url("/file?size=100000&stall=10");
    Request->Get();
    ASSERT_TRUE(PumpUntil([&] { return Watch.Events > 1; }));
    // The bytes that came before the stall are still handed over, so a caller cannot take nonempty
    // text as proof of a whole body.
    EXPECT_EQ(Request->text.size(), 10u);
}

TEST_F(RequestDownloadTest, BadUrlsAndUntrustedServersAreNetworkErrors)
{
    // The flag makes this second server speak TLS with a self-signed certificate.
    FLocalHttpServer Untrusted(true);
    ASSERT_TRUE(Untrusted.IsRunning());
    // The numbers come from the mapping of curl codes: 15 for an unsupported protocol, 12 for a
    // certificate that fails verification, 10 for a failed handshake, and 1000 here for a URL that
    // cannot be parsed.
    const struct
    {
        FString Url;
        const char* Reason;
    } Cases[] = {
        {"http://[::1", "NetworkError(cpr ErrorCode=1000:"},
        {"gopherx://127.0.0.1/x", "NetworkError(cpr ErrorCode=15:"},
        // Certificates are verified: a self-signed one is refused.
        {Untrusted.Url("/file?size=10"), "NetworkError(cpr ErrorCode=12:"},
        // TLS spoken to a plain server fails its handshake.
        {"https://127.0.0.1:" + std::to_string(Server.GetPort()) + "/file?size=10",
         "NetworkError(cpr ErrorCode=10:"},
    };
    for (const auto& Case : Cases)
    {
        FDownloadWatch Watch;
        const FString Target = Folder.Path("bad.bin");
        RunDownload(MakeRequest(Watch), Watch, Case.Url, Target, false);
        EXPECT_EQ(Watch.Status, 0u) << Case.Url;
        EXPECT_TRUE(AnyLineContains(Capture, FString("FailDetail: Reason=") + Case.Reason)) << Case.Url;
        EXPECT_FALSE(FPaths::FileExists(Target)) << Case.Url;
        EXPECT_FALSE(FPaths::FileExists(TempOf(Target))) << Case.Url;
    }
}

namespace
{
// A platform-file layer over the disk that can fail the writes of one file, or make one file read
// as absent to existence tests (as if removed between the size check and the move).
class FFaultyPlatformFile : public IPlatformFile
{
public:
    // Compared as a whole string, so it must be spelled exactly as the download passes the path.
    FString FailWritesOf;
    FString HideFile;

    // Keeps the layer below without owning it and fails on null, since the calls are forwarded to
    // it unchecked.
    bool Initialize(IPlatformFile* Inner, const char*) override { return (Lower = Inner) != nullptr; }
    IPlatformFile* GetLowerLevel() override { return Lower; }
    void SetLowerLevel(IPlatformFile* NewLower) override { Lower = NewLower; }
    const char* GetName() const override { return "FaultyTestLayer"; }
    // Just the existence test lies. FileSize still reaches the disk, so the size check passes and
    // the file seems to vanish right before the move.
    bool FileExists(const char* F) override { return F != HideFile && Lower->FileExists(F); }
    int64 FileSize(const char* F) override { return Lower->FileSize(F); }
    bool DeleteFile(const char* F) override { return Lower->DeleteFile(F); }
    bool MoveFile(const char* To, const char* From) override { return Lower->MoveFile(To, From); }
    bool MoveFileReplace(const char* To, const char* From) override
    {
        return Lower->MoveFileReplace(To, From);
    }
    FFileTimePoint GetTimeStamp(const char* F) override { return Lower->GetTimeStamp(F); }
    bool SetTimeStamp(const char* F, FFileTimePoint T) override { return Lower->SetTimeStamp(F, T); }
    std::unique_ptr<IFileHandle> OpenRead(const char* F) override { return Lower->OpenRead(F); }
    // Both ways of opening for writing go through Wrap, so the fault applies whichever one the
    // download uses.
    std::unique_ptr<IFileHandle> OpenWrite(const char* F, bool bAppend, bool bAllowRead) override
    {
        return Wrap(F, Lower->OpenWrite(F, bAppend, bAllowRead));
    }
    std::unique_ptr<IFileHandle> OpenWriteExclusive(const char* F) override
    {
        return Wrap(F, Lower->OpenWriteExclusive(F));
    }
    bool DirectoryExists(const char* D) override { return Lower->DirectoryExists(D); }
    bool CreateDirectory(const char* D) override { return Lower->CreateDirectory(D); }
    bool DeleteDirectory(const char* D) override { return Lower->DeleteDirectory(D); }
    bool IterateDirectory(const char* D, const FDirectoryVisitorFunc& V) override
    {
        return Lower->IterateDirectory(D, V);
    }

private:
    // Owns a real open handle and forwards everything but Write. The file therefore exists on
    // disk, and the code under test has a temporary file to clean up.
    class FFailingHandle : public IFileHandle
    {
    public:
        explicit FFailingHandle(std::unique_ptr<IFileHandle> InInner) : Inner(std::move(InInner)) {}
        int64 Tell() override { return Inner->Tell(); }
        bool Seek(int64 Position) override { return Inner->Seek(Position); }
        bool SeekFromEnd(int64 Offset) override { return Inner->SeekFromEnd(Offset); }
        bool Read(uint8* Destination, int64 Bytes) override { return Inner->Read(Destination, Bytes); }
        bool Write(const uint8*, int64) override { return false; }
        bool Flush(bool bFull) override { return Inner->Flush(bFull); }
        int64 Size() override { return Inner->Size(); }

    private:
        std::unique_ptr<IFileHandle> Inner;
    };

    std::unique_ptr<IFileHandle> Wrap(const char* F, std::unique_ptr<IFileHandle> Handle)
    {
        // A null handle is passed on as null, so a failed open stays a failed open and does not
        // turn into a failing write.
        if (Handle && F == FailWritesOf)
            return std::make_unique<FFailingHandle>(std::move(Handle));
        return Handle;
    }

    IPlatformFile* Lower = nullptr;
};

// Stacks the layer for one test and puts the disk back even when an assertion ends it early.
struct FScopedFaultyLayer
{
    FScopedFaultyLayer()
    {
        // Puts the layer straight on the physical file system; other files keep working as usual.
        Layer.Initialize(&FPlatformFileManager::GetPhysicalPlatformFile(), "");
        FPlatformFileManager::Get().SetPlatformFile(Layer);
    }
    ~FScopedFaultyLayer()
    {
        // Runs on an early return too, before the Layer member is destroyed, so the manager is not
        // left pointing at a dead object.
        FPlatformFileManager::Get().SetPlatformFile(FPlatformFileManager::GetPhysicalPlatformFile());
    }
    FFaultyPlatformFile Layer;
};
} // namespace

TEST_F(RequestDownloadTest, AFailedDiskWriteAbortsTheTransfer)
{
    FScopedFaultyLayer Faulty;
    const FString Target = Folder.Path("unwritable.bin");
    // The fault is on the temporary name, because that is the file the body is written to; the
    // target is touched only by the move.
    Faulty.Layer.FailWritesOf = TempOf(Target);
    FDownloadWatch Watch;
    RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?size=50000"), Target, false);
    EXPECT_EQ(Watch.Status, 0u);
    // The write callback's abort arrives as a receive error, which the table names first.
    EXPECT_TRUE(AnyLineContains(Capture, "FailDetail: Reason=NetworkError(cpr ErrorCode=6:"));
    // The reason text names the receive error, so these fields are what show that the disk was the
    // cause.
    EXPECT_TRUE(AnyLineContains(Capture, "WrittenBytes=0 / WriteError=1"));
    EXPECT_FALSE(FPaths::FileExists(Target));
    EXPECT_FALSE(FPaths::FileExists(TempOf(Target)));
}

TEST_F(RequestDownloadTest, ATemporaryFileGoneBeforeTheMoveIsNoSuccess)
{
    FScopedFaultyLayer Faulty;
    const FString Target = Folder.Path("vanished.bin");
    // The transfer and its size check go through; the fault shows at the existence test before the
    // move.
    Faulty.Layer.HideFile = TempOf(Target);
    FDownloadWatch Watch;
    RunDownload(MakeRequest(Watch), Watch, Server.Url("/file?size=10"), Target, false);
    // This line is logged when the size check passes, before the move, so it does not prove that
    // the file reached its target.
    EXPECT_TRUE(AnyLineContains(Capture, "下载成功: 200"));
    EXPECT_TRUE(AnyLineContains(Capture, "[DownloadDiag] MoveFileSkipped: TempNotFound"));
    EXPECT_EQ(Watch.Status, 0u) << "nothing was moved into place";
    EXPECT_FALSE(FPaths::FileExists(Target));
    // The hidden file is still on disk; std::filesystem deletes it directly, past the layer that
    // reports it as absent.
    std::filesystem::remove(TempOf(Target));
}
