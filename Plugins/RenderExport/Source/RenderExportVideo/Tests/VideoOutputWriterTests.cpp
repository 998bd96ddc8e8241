/*
 * Runs the video writer, which takes frames into a bounded queue and encodes them on its own
 * thread, together with the watchdog that looks for a stalled writer. A test creates a writer,
 * waits for bRunning, offers frames and then ends with FinishInput for a complete movie or
 * RequestAbort to drop it. The final state, counters and files are read after bExited, because the
 * thread changes them until then. Console variables for test delays hold the thread in a chosen
 * state long enough to observe it.
 */
#include "LogText.h"
#include "TempFolder.h"
#include "Video/VideoOutputWriter.h"
#include "Video/VideoWriterWatchdog.h"
#include "VideoDecode.h"
#include "VideoFramePattern.h"

#include "HAL/IConsoleManager.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <thread>

namespace
{
// Polls every 2 ms and gives up after the limit, so a hung thread fails a test instead of blocking
// it. The condition is tried first, and one that already holds costs no sleep. The result must be
// checked where later lines rely on the condition.
bool WaitFor(const std::function<bool()>& Condition, double Seconds = 20.0)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Condition())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sets a console variable for one test and puts it back.
constexpr int32 W = 64, H = 32;

// The kernel ends a comm file with a newline, which would spoil an exact comparison of names.
FString TrimmedComm(const std::filesystem::path& Path)
{
    FString Name = FTempFolder::ReadFile(Path.string());
    while (!Name.empty() && (Name.back() == '\n' || Name.back() == '\0'))
        Name.pop_back();
    return Name;
}

// The last number is the queue capacity of three frames, on which the tests of a full queue rely.
// A frame of this size is 64 x 32 x 4 = 8192 bytes.
FVideoOutputConfig MakeConfig(const FTempFolder& Dir)
{
    return {Dir.Path("movie.partial.mp4"), Dir.Path("movie_debug_frames"), W, H, 30, 3};
}

// Waits for bExited as well, since a writer whose encoder fails to open ends without ever running.
// The returned writer can thus be null or already finished, and callers test both the pointer and
// bRunning.
std::unique_ptr<FVideoOutputWriter> StartWriter(const FVideoOutputConfig& Config)
{
    std::unique_ptr<FVideoOutputWriter> Writer = FVideoOutputWriter::Create(Config);
    if (Writer)
        WaitFor([&] { return Writer->bRunning || Writer->bExited; });
    return Writer;
}

// The index is passed to the writer and also drawn into the picture, so the order can be read back
// from the decoded movie.
EEnqueueResult Offer(FVideoOutputWriter& Writer, int32 Index, bool bPng = false)
{
    const std::vector<uint8> Frame = MakePatternFrame(W, H, Index);
    return Writer.EnqueueFrame(Index, Frame, bPng);
}

// Offers frames 0 .. Count-1; false as soon as one is not queued.
bool QueueFrames(FVideoOutputWriter& Writer, int32 Count)
{
    // There is no waiting for room here: with a capacity of three, a larger Count can meet a full
    // queue and fail.
    for (int32 N = 0; N < Count; ++N)
        if (Offer(Writer, N) != EEnqueueResult::Queued)
        {
            ADD_FAILURE() << "frame " << N << " was not queued";
            return false;
        }
    return true;
}

// A running writer of Dir's movie with frames 0 .. Count-1 queued; null, with a failure, otherwise.
std::unique_ptr<FVideoOutputWriter> StartWithFrames(const FTempFolder& Dir, int32 Count)
{
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    if (!Writer || !Writer->bRunning)
    {
        ADD_FAILURE() << "the writer did not start";
        return nullptr;
    }
    // A null result destroys the local writer, which ends its thread before the caller goes on.
    if (!QueueFrames(*Writer, Count))
        return nullptr;
    return Writer;
}

TEST(VideoOutputWriter, OnlyEncodableConfigurationsGetAWriter)
{
    FTempFolder Dir;
    const FVideoOutputConfig Good = MakeConfig(Dir);
    struct FCase
    {
        const char* Name;
        std::function<void(FVideoOutputConfig&)> Change;
        bool bAccepted;
    };
    // Each refused row spoils one field of a good configuration. Of the frame rates tried, 30 and
    // 60 are accepted and 24 is not.
    const FCase Cases[] = {
        {"30 fps", [](FVideoOutputConfig&) {}, true},
        {"60 fps", [](FVideoOutputConfig& C) { C.FrameRate = 60; }, true},
        {"24 fps", [](FVideoOutputConfig& C) { C.FrameRate = 24; }, false},
        {"zero width", [](FVideoOutputConfig& C) { C.Width = 0; }, false},
        {"negative height", [](FVideoOutputConfig& C) { C.Height = -4; }, false},
        {"no movie path", [](FVideoOutputConfig& C) { C.OutputPath.clear(); }, false},
        {"no debug folder", [](FVideoOutputConfig& C) { C.DebugFramesDir.clear(); }, false},
    };
    for (const FCase& C : Cases)
    {
        FVideoOutputConfig Config = Good;
        C.Change(Config);
        EXPECT_EQ(FVideoOutputWriter::AcceptsConfig(Config), C.bAccepted) << C.Name;
        // Create is called for refused configurations only. An accepted one would start a thread
        // and a movie, and the folder could not be empty at the end.
        if (!C.bAccepted)
        {
            EXPECT_EQ(FVideoOutputWriter::Create(Config), nullptr) << C.Name;
        }
    }
    EXPECT_EQ(GetWriterError(nullptr), "视频输出器未创建");
    // A missing writer reads as Failed, so callers can ask for the state without testing the
    // pointer first. Numbers with no state, such as 8, give a name too.
    EXPECT_STREQ(GetWriterStateName(nullptr), "Failed");
    EXPECT_STREQ(GetWriterStateName(uint8(3)), "WaitingDebugWrites");
    EXPECT_STREQ(GetWriterStateName(uint8(8)), "Unknown");
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

TEST(VideoOutputWriter, OutputThreadCarriesItsName)
{
    FTempFolder Dir;
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    // The kernel keeps the first 15 bytes of "RenderExportVideoOutput".
    bool bFound = false;
    // Linux lists the threads of the process here, each with its name in comm. The search has to
    // run while the writer is alive, before FinishInput lets its thread end.
    for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task"))
        bFound |= TrimmedComm(Task.path() / "comm") == "RenderExportVid";
    EXPECT_TRUE(bFound);
    Writer->FinishInput();
}

TEST(VideoOutputWriter, FullQueueRefusesUntilTheThreadTakesAFrame)
{
    FTempFolder Dir;
    // The delay keeps the thread on frame 0 while the test fills the queue; the offers up to the
    // first QueueFull must fit into these 150 ms.
    FScopedCVar Delay("r.RenderExport.Video.Test.WriteDelayMs", 150);
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Ready));
    ASSERT_EQ(Offer(*Writer, 0), EEnqueueResult::Queued);
    // The thread holds frame 0 in its write delay; three more fill the queue.
    ASSERT_TRUE(WaitFor([&] { return Writer->CurrentFrameIndex == 0; }));
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::WritingFrame));
    for (int32 N = 1; N <= 3; ++N)
        EXPECT_EQ(Offer(*Writer, N), EEnqueueResult::Queued) << N;
    // QueueFull is temporary and leaves the writer usable: the same frame is offered again later
    // and accepted. Rejected, seen after FinishInput, is final.
    EXPECT_EQ(Offer(*Writer, 4), EEnqueueResult::QueueFull);
    // Frames 0 to 3 count; the refused offer does not.
    EXPECT_EQ(Writer->EnqueuedTotal.load(), 4);
    ASSERT_TRUE(WaitFor([&] { return Writer->QueuedCount < 3; }));
    EXPECT_EQ(Offer(*Writer, 4), EEnqueueResult::Queued);
    // Ends the input but not the work: frames still in the queue are encoded first, which brings
    // the count to 5.
    Writer->FinishInput();
    EXPECT_EQ(Offer(*Writer, 5), EEnqueueResult::Rejected); // input is over
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Completed));
    EXPECT_TRUE(Writer->IsMovieGood());
    EXPECT_EQ(Writer->EncodedCount.load(), 5);
    EXPECT_FALSE(Writer->bRunning);

    const FDecodedMovie Movie = DecodeMovie(Dir.Path("movie.partial.mp4"));
    ASSERT_EQ(Movie.Frames.size(), 5u);
    // Frame 4 was offered twice and must appear once, in its place.
    for (int32 N = 0; N < 5; ++N)
        EXPECT_EQ(ReadPatternIndex(Movie.Frames[N], W, H), N);
}

TEST(VideoOutputWriter, ShortFrameRejectsForGoodAndKeepsTheFirstText)
{
    FTempFolder Dir;
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    // Extra bytes are fine; only the frame is taken.
    std::vector<uint8> Long = MakePatternFrame(W, H, 0, 100);
    EXPECT_EQ(Writer->EnqueueFrame(0, Long, false), EEnqueueResult::Queued);
    // One byte less than a frame, 8191 instead of 8192.
    const std::vector<uint8> Short(size_t(W) * H * 4 - 1, 0);
    FScopedLogCapture Log;
    EXPECT_EQ(Writer->EnqueueFrame(1, Short, false), EEnqueueResult::Rejected);
    EXPECT_TRUE(Writer->bFailed);
    EXPECT_EQ(Writer->GetError(), "第 1 帧像素不足：给了 8191 字节，需要 8192");
    EXPECT_TRUE(LogHas(Log, "[Video][Output] 第 1 帧像素不足：给了 8191 字节，需要 8192"));
    // This frame is complete, yet it is refused because the failure of frame 1 holds for the rest
    // of the writer's life.
    EXPECT_EQ(Offer(*Writer, 2), EEnqueueResult::Rejected);
    // A later failure is logged, but GetError keeps the first text, which names the cause rather
    // than a consequence.
    Writer->Fail("second");
    EXPECT_TRUE(LogHas(Log, "[Video][Output] second"));
    EXPECT_EQ(GetWriterError(Writer.get()), "第 1 帧像素不足：给了 8191 字节，需要 8192");
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Failed));
    EXPECT_FALSE(Writer->IsMovieGood());
}

TEST(VideoOutputWriter, AbortDropsQueuedFramesAndLeavesNoIndex)
{
    FTempFolder Dir;
    FScopedCVar Delay("r.RenderExport.Video.Test.WriteDelayMs", 100);
    std::unique_ptr<FVideoOutputWriter> Writer = StartWithFrames(Dir, 3);
    ASSERT_TRUE(Writer);
    // The abort has to land while frame 0 is in its write delay and the other two are still
    // queued.
    ASSERT_TRUE(WaitFor([&] { return Writer->CurrentFrameIndex == 0; }));
    Writer->RequestAbort();
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    // An abort is an orderly end, so the state is Completed and bFailed stays false. Completed
    // alone does not mean a good movie; bFinalizedOk tells the two apart.
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Completed));
    EXPECT_FALSE(Writer->bFinalizedOk);
    EXPECT_FALSE(Writer->bFailed);
    EXPECT_LT(Writer->EncodedCount.load(), 3);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("movie.partial.mp4"))); // an abandoned movie is removed
}

TEST(VideoOutputWriter, AbortRightAfterStartLeavesNoFile)
{
    FTempFolder Dir;
    // Create is used directly because StartWriter would wait until the encoder is open. Either
    // order of abort and open must leave no file.
    std::unique_ptr<FVideoOutputWriter> Writer = FVideoOutputWriter::Create(MakeConfig(Dir));
    ASSERT_TRUE(Writer);
    Writer->RequestAbort(); // before or while the encoder opens, depending on the thread
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_FALSE(Writer->bFinalizedOk);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("movie.partial.mp4")));
}

TEST(VideoOutputWriter, EndOfInputWithoutFramesAbandonsTheMovie)
{
    FTempFolder Dir;
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    Writer->FinishInput();
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    // An empty movie counts as abandoned, not as an error, although the encoder itself refuses to
    // finalize without frames.
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Completed));
    EXPECT_FALSE(Writer->bFinalizedOk);
    EXPECT_EQ(Writer->EncodedCount.load(), 0);
}

TEST(VideoOutputWriter, FinalizeDelayShowsFinalizingAndAbortThenWins)
{
    FTempFolder Dir;
    FScopedCVar Delay("r.RenderExport.Video.Test.FinalizeDelayMs", 200);
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    ASSERT_EQ(Offer(*Writer, 0), EEnqueueResult::Queued);
    Writer->FinishInput();
    // The delay keeps Finalizing visible for 200 ms. An abort in that time must still prevent the
    // real finalization, so the request has to be looked at again after the delay.
    ASSERT_TRUE(WaitFor([&] { return Writer->State == uint8(EVideoWriterState::Finalizing); }));
    Writer->RequestAbort();
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Completed));
    EXPECT_FALSE(Writer->bFinalizedOk);
}

TEST(VideoOutputWriter, DebugFramesAreWrittenUnderTheirIndex)
{
    FTempFolder Dir;
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    FScopedLogCapture Log;
    ASSERT_EQ(Offer(*Writer, 7, true), EEnqueueResult::Queued);
    // A negative index is accepted and its picture saved under number 0, as the last check shows.
    // Names have six digits, so 7 becomes Frame_000007.png.
    ASSERT_EQ(Offer(*Writer, -1, true), EEnqueueResult::Queued);
    Writer->FinishInput();
    // The images are read straight after this wait, so the thread may report its exit only once
    // the debug files are complete.
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_TRUE(Writer->IsMovieGood()) << Writer->GetError();
    EXPECT_TRUE(LogHas(Log, "[Video][DebugPNG] -> " + Dir.Path("movie_debug_frames")));
    const cv::Mat Seven = cv::imread(Dir.Path("movie_debug_frames/Frame_000007.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(Seven.empty());
    EXPECT_EQ(Seven.cols, W);
    EXPECT_EQ(Seven.rows, H);
    // PNG is lossless and IMREAD_UNCHANGED keeps the alpha channel, so all four bytes of each
    // pixel can be compared exactly.
    const std::vector<uint8> Pixels(Seven.data, Seven.data + size_t(W) * H * 4);
    EXPECT_EQ(Pixels, MakePatternFrame(W, H, 7));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path("movie_debug_frames/Frame_000000.png")));
}

TEST(VideoOutputWriter, UnopenableMovieEndsFailedWithTheEncoderText)
{
    FTempFolder Dir;
    FVideoOutputConfig Config = MakeConfig(Dir);
    Config.OutputPath = Dir.Path("no/such/folder/movie.partial.mp4");
    std::unique_ptr<FVideoOutputWriter> Writer = FVideoOutputWriter::Create(Config);
    // The configuration is formally valid, so Create succeeds. The file is opened on the thread,
    // and the failure shows up later through the state and the error text.
    ASSERT_NE(Writer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_EQ(Writer->State.load(), uint8(EVideoWriterState::Failed));
    EXPECT_FALSE(Writer->bRunning);
    EXPECT_EQ(Writer->GetError().rfind("Open: MFCreateSinkWriterFromURL (hr=0x", 0), 0u)
        << Writer->GetError();
    EXPECT_EQ(Offer(*Writer, 0), EEnqueueResult::Rejected);
}

TEST(VideoOutputWriter, DestroyingAWritingWriterAbandonsTheMovie)
{
    FTempFolder Dir;
    FScopedCVar Delay("r.RenderExport.Video.Test.WriteDelayMs", 50);
    std::unique_ptr<FVideoOutputWriter> Writer = StartWithFrames(Dir, 3);
    ASSERT_TRUE(Writer);
    // Neither FinishInput nor RequestAbort was called, so the destructor has to end the thread
    // itself. The check below holds for a removed file as well as for one without an index.
    Writer.reset(); // waits for the thread
    EXPECT_FALSE(DecodeMovie(Dir.Path("movie.partial.mp4"), false).bOk);
}
TEST(VideoWriterWatchdog, EachWaitingStateHasItsLimit)
{
    // A limit of 0 means the state is not timed: Ready waits for the caller, and Completed and
    // Failed are final. A number outside the states gets 0 as well.
    const std::pair<EVideoWriterState, double> Cases[] = {
        {EVideoWriterState::Starting, 15.0},     {EVideoWriterState::Ready, 0.0},
        {EVideoWriterState::WritingFrame, 30.0}, {EVideoWriterState::WaitingDebugWrites, 60.0},
        {EVideoWriterState::Finalizing, 60.0},   {EVideoWriterState::Aborting, 60.0},
        {EVideoWriterState::Completed, 0.0},     {EVideoWriterState::Failed, 0.0},
    };
    for (const auto& [State, Seconds] : Cases)
        EXPECT_DOUBLE_EQ(FVideoWriterWatchdog::ThresholdFor(uint8(State)), Seconds)
            << GetWriterStateName(uint8(State));
    EXPECT_DOUBLE_EQ(FVideoWriterWatchdog::ThresholdFor(9), 0.0);
    FVideoWriterWatchdog Watchdog;
    EXPECT_FALSE(Watchdog.Check(nullptr, true));
    EXPECT_FALSE(Watchdog.HasTimedOut());
}

TEST(VideoWriterWatchdog, SlowFrameWriteRaisesOnceAndAbortsTheWriter)
{
    FTempFolder Dir;
    // The write takes 600 ms against a limit of 0.1 s. After the 200 ms sleep the limit has passed
    // and about 400 ms remain, in which the checks below must find the thread still in
    // WritingFrame.
    FScopedCVar Delay("r.RenderExport.Video.Test.WriteDelayMs", 600);
    FScopedCVar Limit("r.RenderExport.Video.WriterTimeout.FrameSeconds", 0.1f);
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    FVideoWriterWatchdog Watchdog;
    EXPECT_FALSE(Watchdog.Check(Writer.get(), true)); // Ready waits on nothing
    ASSERT_EQ(Offer(*Writer, 0), EEnqueueResult::Queued);
    ASSERT_TRUE(WaitFor([&] { return Writer->State == uint8(EVideoWriterState::WritingFrame); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        FScopedCVar Off("r.RenderExport.Video.WriterTimeout.Enabled", 0);
        EXPECT_FALSE(Watchdog.Check(Writer.get(), true)); // only records state when disabled
    }
    // The second argument decides whether a timeout has consequences. With false the result is
    // still true, but no reason is kept and the writer is not aborted.
    EXPECT_TRUE(Watchdog.Check(Writer.get(), false)); // reported, not raised
    EXPECT_FALSE(Watchdog.HasTimedOut());
    EXPECT_FALSE(Writer->bAbortRequested);
    FScopedLogCapture Log;
    EXPECT_TRUE(Watchdog.Check(Writer.get(), true));
    EXPECT_TRUE(Watchdog.HasTimedOut());
    EXPECT_EQ(Watchdog.GetReason().rfind("视频编码器无进展 ", 0), 0u) << Watchdog.GetReason();
    // The elapsed seconds vary from run to run, so just the text around them is compared. The
    // queue is 0 because the thread has already taken frame 0 out of it.
    EXPECT_NE(Watchdog.GetReason().find("s（阶段=WritingFrame 当前帧=0 队列=0，阈值=0.1s）"), FString::npos)
        << Watchdog.GetReason();
    EXPECT_TRUE(Writer->bAbortRequested);
    // A watchdog that has timed out goes on returning true, while the log still holds a single
    // line from the first time.
    EXPECT_TRUE(Watchdog.Check(Writer.get(), true));
    EXPECT_EQ(LogCount(Log, "[Video][Watchdog] "), 1);
    ASSERT_TRUE(WaitFor([&] { return Writer->bExited.load(); }));
    EXPECT_FALSE(Writer->bFinalizedOk);
    EXPECT_EQ(Writer->EncodedCount.load(), 0); // the delayed frame was dropped by the abort
}
TEST(VideoConsoleVariables, RegisteredWithTheirDefaultsAndHelp)
{
    struct FCase
    {
        const char* Name;
        const char* Default;
        const char* Help;
    };
    const FCase Cases[] = {
        {"r.RenderExport.Video.BitsPerPixel", "0.2",
         "视频导出：自动码率 = 宽×高×帧率×本值（bit）。默认 0.20（1080p30≈12Mbps / 4K60≈100Mbps）。"},
        {"r.RenderExport.Video.Test.WriteDelayMs", "0",
         "Test only: delays each encoder write while the writer reports WritingFrame. 0 disables."},
        {"r.RenderExport.Video.Test.FinalizeDelayMs", "0",
         "Test only: delays encoder finalization while the writer reports Finalizing. 0 disables."},
        {"r.RenderExport.Video.WriterTimeout.Enabled", "1",
         "检测视频输出线程长时间没有进展。1=启用，0=仅记录状态。"},
        {"r.RenderExport.Video.WriterTimeout.OpenSeconds", "15",
         "Media Foundation 编码器打开阶段的无进展超时。"},
        {"r.RenderExport.Video.WriterTimeout.FrameSeconds", "30", "单帧 WriteSample 的无进展超时。"},
        {"r.RenderExport.Video.WriterTimeout.DebugSeconds", "60", "调试 PNG 队列收尾的无进展超时。"},
        {"r.RenderExport.Video.WriterTimeout.FinalizeSeconds", "60", "MP4 Finalize/Abort 阶段的无进展超时。"},
    };
    for (const FCase& C : Cases)
    {
        IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(C.Name);
        ASSERT_NE(Variable, nullptr) << C.Name;
        // The current value is compared with the default, so this relies on other tests putting
        // back what they change.
        EXPECT_FLOAT_EQ(Variable->GetFloat(), std::stof(C.Default)) << C.Name;
        // The help text must match exactly; a new wording in the code needs the same change in
        // this table.
        EXPECT_EQ(Variable->GetHelp(), C.Help) << C.Name;
    }
}
TEST(VideoOutputWriter, DetachedWriterEndsOnItsOwnAndIsFreedAfterwards)
{
    FTempFolder Dir;
    FScopedCVar Delay("r.RenderExport.Video.Test.WriteDelayMs", 500);
    std::unique_ptr<FVideoOutputWriter> Writer = StartWriter(MakeConfig(Dir));
    ASSERT_TRUE(Writer && Writer->bRunning);
    ASSERT_EQ(Offer(*Writer, 0), EEnqueueResult::Queued);
    ASSERT_TRUE(WaitFor([&] { return Writer->State == uint8(EVideoWriterState::WritingFrame); }));
    // Detach takes over ownership, and this pointer is the one way left to look at the writer. It
    // is valid until ReapDetachedWriters frees the object and must not be used after the wait
    // below.
    FVideoOutputWriter* Raw = Writer.get();
    const auto Start = std::chrono::steady_clock::now();
    FVideoOutputWriter::Detach(std::move(Writer));
    // The thread has just begun a 500 ms delay, so a join would take well over 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(200)); // no join
    EXPECT_TRUE(Raw->bAbortRequested);
    // The result is the number of detached writers still at work. It is 1 during the delay and
    // drops to 0 once the thread has ended and the writer is freed, so the function has to be
    // called repeatedly.
    EXPECT_EQ(FVideoOutputWriter::ReapDetachedWriters(), 1);
    ASSERT_TRUE(WaitFor([&] { return FVideoOutputWriter::ReapDetachedWriters() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("movie.partial.mp4"))); // nobody else is left to remove it
}
} // namespace
