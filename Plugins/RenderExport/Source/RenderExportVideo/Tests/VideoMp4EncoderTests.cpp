/*
 * Checks the rate and time arithmetic of the MP4 encoder without a file, then encodes real movies
 * into a temporary folder and decodes them again to judge the result. A movie goes through Open,
 * one WriteFrame per picture and Finalize; Close instead gives it up and leaves a file that does
 * not decode. Refusals are judged by the return value, the text of GetLastError and what is left
 * on disk. Pattern frames carry their index in the picture, so a decoded movie shows which frame
 * came out where.
 */
#include "Encoders/Mp4Encoder.h"
#include "LogText.h"
#include "TempFolder.h"
#include "VideoDecode.h"
#include "VideoFramePattern.h"

#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace
{
// One input and its expected rates in bits per second. BitRate 0 asks for a rate derived from the
// picture size, frame rate and BitsPerPixel; another value is taken as the wanted mean, and
// BitsPerPixel then plays no part.
struct FRateCase
{
    int32 Width, Height, FrameRate, BitRate;
    float BitsPerPixel;
    int32 Mean, Peak;
};

TEST(Mp4EncoderRules, BitRatesFollowPixelsPerSecondWithinTheLimits)
{
    // The first row is 1920 x 1080 x 30 x 0.20 = 12'441'600, with a peak of 1.5 times that. The
    // mean is held between 4 and 240 Mbps and the peak stops at 240 too. In the second row 0.20f
    // lies slightly above 0.2, which gives the extra 1 in the mean; its peak fits a
    // single-precision product, where neighbouring values are 16 apart.
    const FRateCase Cases[] = {
        {1920, 1080, 30, 0, 0.20f, 12'441'600, 18'662'400},
        {3840, 2160, 60, 0, 0.20f, 99'532'801, 149'299'200},
        {64, 64, 30, 0, 0.20f, 4'000'000, 6'000'000}, // floor
        {1920, 1080, 30, 500'000'000, 0.20f, 240'000'000, 240'000'000},
        {1920, 1080, 30, 1'000'000, 0.20f, 4'000'000, 6'000'000},
        {1920, 1080, 30, 200'000'000, 0.20f, 200'000'000, 240'000'000}, // peak limited alone
        {1920, 1080, 30, 0, 0.001f, 4'000'000, 6'000'000},              // per-pixel floor 0.01
        {7680, 4320, 60, 0, 1.0f, 240'000'000, 240'000'000},
    };
    for (const FRateCase& C : Cases)
    {
        const FMp4BitRates Rates =
            FMp4Encoder::ResolveBitRates(C.Width, C.Height, C.FrameRate, C.BitRate, C.BitsPerPixel);
        EXPECT_EQ(Rates.Mean, C.Mean)
            << C.Width << "x" << C.Height << "@" << C.FrameRate << " B=" << C.BitRate;
        EXPECT_EQ(Rates.Peak, C.Peak)
            << C.Width << "x" << C.Height << "@" << C.FrameRate << " B=" << C.BitRate;
    }
}

// A frame starts at N x 10'000'000 / rate, rounded down, and lasts until the next start. At 30 fps
// the starts are 0, 333'333, 666'666 and 1'000'000, so the third frame takes the spare tick.
TEST(Mp4EncoderRules, TimeStampsAreWholeTicksOfTheFramePeriod)
{
    EXPECT_EQ(FMp4Encoder::FrameTime(0, 60), 0);
    EXPECT_EQ(FMp4Encoder::FrameTime(1, 60), 166'666);
    EXPECT_EQ(FMp4Encoder::FrameTime(2, 60), 333'333);
    EXPECT_EQ(FMp4Encoder::FrameDuration(0, 60), 166'666);
    EXPECT_EQ(FMp4Encoder::FrameDuration(1, 60), 166'667);
    EXPECT_EQ(FMp4Encoder::FrameDuration(2, 60), 166'667);
    EXPECT_EQ(FMp4Encoder::FrameDuration(0, 30), 333'333);
    EXPECT_EQ(FMp4Encoder::FrameDuration(1, 30), 333'333);
    EXPECT_EQ(FMp4Encoder::FrameDuration(2, 30), 333'334);
    // The durations add up exactly, so N frames last N / rate.
    int64 Sum = 0;
    // Thirty groups of three frames last 1'000'000 ticks each, 30'000'000 in all. A fixed 333'333
    // per frame would end 30 ticks early, and the gap would grow with the movie.
    for (int64 N = 0; N < 90; ++N)
        Sum += FMp4Encoder::FrameDuration(N, 30);
    EXPECT_EQ(Sum, 3 * FMp4Encoder::TicksPerSecond);
}

// One refused Open. Error is the exact text of GetLastError; the log line has the same text behind
// its prefix.
struct FOpenCase
{
    const char* Name;
    int32 Width, Height, FrameRate;
    bool bEmptyPath;
    const char* Error;
};

TEST(Mp4Encoder, RefusedConfigurationsCreateNothing)
{
    // Each row breaks a single rule, so the message can only come from that rule. The width -2 is
    // even, which makes its sign the reason for the refusal.
    const FOpenCase Cases[] = {
        {"odd width", 1921, 1080, 30, false, "Open: 尺寸非法 1921x1080（必须为正且是偶数）"},
        {"zero height", 1920, 0, 30, false, "Open: 尺寸非法 1920x0（必须为正且是偶数）"},
        {"negative", -2, 64, 30, false, "Open: 尺寸非法 -2x64（必须为正且是偶数）"},
        {"fps 0", 64, 64, 0, false, "Open: 帧率非法 0"},
        {"fps negative", 64, 64, -5, false, "Open: 帧率非法 -5"},
        {"empty path", 64, 64, 30, true, "Open: 输出路径是空的"},
    };
    for (const FOpenCase& C : Cases)
    {
        // A new folder and encoder per case keep an earlier error or file out of the next result.
        // The folder must still be empty at the end, so the refusal has to come before the file is
        // created.
        FTempFolder Dir;
        FMp4Encoder Encoder;
        FScopedLogCapture Log;
        const FString Path = Dir.Path("out.mp4");
        EXPECT_FALSE(Encoder.Open({C.bEmptyPath ? FString() : Path, C.Width, C.Height, C.FrameRate, 0}))
            << C.Name;
        EXPECT_EQ(Encoder.GetLastError(), C.Error) << C.Name;
        EXPECT_TRUE(LogHas(Log, FString("[Video][MP4] ") + C.Error)) << C.Name;
        EXPECT_FALSE(Encoder.IsOpen()) << C.Name;
        EXPECT_TRUE(std::filesystem::is_empty(Dir.Path())) << C.Name;
    }
}

TEST(Mp4Encoder, OpenTwiceKeepsTheOpenMovie)
{
    FTempFolder Dir;
    FMp4Encoder Encoder;
    ASSERT_TRUE(Encoder.Open({Dir.Path("a.mp4"), 64, 64, 30, 0})) << Encoder.GetLastError();
    // The second Open fails and sets the error text but must not touch the first movie: b.mp4 is
    // not created, and a.mp4 still takes a frame and finalizes.
    EXPECT_FALSE(Encoder.Open({Dir.Path("b.mp4"), 64, 64, 30, 0}));
    EXPECT_EQ(Encoder.GetLastError(), "Open: 已经开着了");
    EXPECT_TRUE(Encoder.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("b.mp4")));
    const std::vector<uint8> Frame = MakePatternFrame(64, 64, 1);
    EXPECT_TRUE(Encoder.WriteFrame(Frame.data(), int64(Frame.size())));
    EXPECT_TRUE(Encoder.Finalize()) << Encoder.GetLastError();
    EXPECT_EQ(DecodeMovie(Dir.Path("a.mp4"), false).Frames.size(), 1u);
}

TEST(Mp4Encoder, UnopenableFileReportsTheCreationStepWithItsCode)
{
    FTempFolder Dir;
    FMp4Encoder Encoder;
    EXPECT_FALSE(Encoder.Open({Dir.Path("missing/folder/out.mp4"), 64, 64, 30, 0}));
    // rfind from position 0 can match at the start only, so a result of 0 means the text begins
    // with this prefix. The digits of the code are left open.
    EXPECT_EQ(Encoder.GetLastError().rfind("Open: MFCreateSinkWriterFromURL (hr=0x", 0), 0u)
        << Encoder.GetLastError();
    EXPECT_FALSE(Encoder.IsOpen());
}

TEST(Mp4Encoder, PathsAreAlwaysFiles)
{
    FTempFolder Dir;
    // FFmpeg reads "pipe:1" as standard output, while the encoder has to create a file of that
    // name. The name must be passed bare for this, so the working directory moves into the
    // temporary folder.
    const std::filesystem::path Previous = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path());
    FMp4Encoder Encoder;
    const bool bOpened = Encoder.Open({"pipe:1", 64, 64, 30, 0});
    if (bOpened)
    {
        const std::vector<uint8> Frame = MakePatternFrame(64, 64, 0);
        EXPECT_TRUE(Encoder.WriteFrame(Frame.data(), int64(Frame.size())));
        EXPECT_TRUE(Encoder.Finalize());
    }
    // The working directory belongs to the whole process and is restored before the ASSERT, which
    // would leave the test at once. For the same reason the block above uses EXPECT.
    std::filesystem::current_path(Previous);
    ASSERT_TRUE(bOpened) << Encoder.GetLastError();
    EXPECT_EQ(DecodeMovie(Dir.Path("pipe:1"), false).Frames.size(), 1u);
}

TEST(Mp4Encoder, WriteAndFinalizeRefusals)
{
    FTempFolder Dir;
    FMp4Encoder Encoder;
    // A frame takes 4 bytes per pixel, here 64 x 32 x 4 = 8192.
    const std::vector<uint8> Frame = MakePatternFrame(64, 32, 3);
    EXPECT_FALSE(Encoder.WriteFrame(Frame.data(), int64(Frame.size())));
    EXPECT_EQ(Encoder.GetLastError(), "WriteFrame: 编码器没开");
    EXPECT_TRUE(Encoder.Finalize()); // closed: nothing to do
    Encoder.Close();                 // closed: nothing to do

    ASSERT_TRUE(Encoder.Open({Dir.Path("w.mp4"), 64, 32, 30, 0}));
    // The stated size is far more than enough, so the null pointer alone can cause the refusal.
    EXPECT_FALSE(Encoder.WriteFrame(nullptr, 1 << 20));
    EXPECT_EQ(Encoder.GetLastError(), "WriteFrame: 像素指针是空的");
    EXPECT_FALSE(Encoder.WriteFrame(Frame.data(), int64(Frame.size()) - 1));
    EXPECT_EQ(Encoder.GetLastError(), "WriteFrame: 像素不够（给了 8191 字节，64x32 需要 8192）");
    EXPECT_EQ(Encoder.GetFramesWritten(), 0);
    EXPECT_TRUE(Encoder.IsOpen()); // a refused frame leaves the movie open
    FScopedLogCapture Log;
    // Both refused frames were left out of the count, so Finalize finds an empty movie. It fails
    // and closes the encoder all the same; no Close is needed afterwards.
    EXPECT_FALSE(Encoder.Finalize());
    EXPECT_EQ(Encoder.GetLastError(), "Finalize: 一帧都没写");
    EXPECT_FALSE(Encoder.IsOpen());
    // No index was written, so nothing can play the file.
    EXPECT_FALSE(DecodeMovie(Dir.Path("w.mp4"), false).bOk);
}

TEST(Mp4Encoder, AbandonedMovieHasNoIndex)
{
    FTempFolder Dir;
    FMp4Encoder Encoder;
    ASSERT_TRUE(Encoder.Open({Dir.Path("c.mp4"), 64, 64, 30, 0}));
    for (int32 N = 0; N < 5; ++N)
    {
        const std::vector<uint8> Frame = MakePatternFrame(64, 64, N);
        ASSERT_TRUE(Encoder.WriteFrame(Frame.data(), int64(Frame.size())));
    }
    FScopedLogCapture Log;
    // Close does not finalize. The five frames stay on disk, but without the moov box a player
    // cannot locate them, hence the file exists and still fails to decode.
    Encoder.Close();
    EXPECT_TRUE(LogHas(Log, "[Video][MP4] 放弃封装（已写 5 帧，文件没有 moov，播不了）："));
    EXPECT_FALSE(Encoder.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(Dir.Path("c.mp4")));
    EXPECT_FALSE(DecodeMovie(Dir.Path("c.mp4"), false).bOk);
    // The object opens again for a new movie, counting from zero.
    ASSERT_TRUE(Encoder.Open({Dir.Path("d.mp4"), 64, 64, 60, 0}));
    EXPECT_EQ(Encoder.GetFramesWritten(), 0);
    EXPECT_TRUE(Encoder.GetLastError().empty());
    const std::vector<uint8> Frame = MakePatternFrame(64, 64, 0);
    ASSERT_TRUE(Encoder.WriteFrame(Frame.data(), int64(Frame.size())));
    ASSERT_TRUE(Encoder.Finalize());
    EXPECT_EQ(DecodeMovie(Dir.Path("d.mp4"), false).Frames.size(), 1u);
}

TEST(Mp4Encoder, MovieCarriesTheProfileTagsAndFramesInOrder)
{
    FTempFolder Dir;
    constexpr int32 W = 1280, H = 720, Count = 48;
    const FString Path = Dir.Path("movie.mp4");
    FMp4Encoder Encoder;
    FScopedLogCapture Log;
    ASSERT_TRUE(Encoder.Open({Path, W, H, 30, 0})) << Encoder.GetLastError();
    // 1280 x 720 x 30 x 0.20 = 5'529'600, logged as 5.5 Mbps; the peak of 8'294'400 becomes 8.3.
    EXPECT_TRUE(LogHas(Log, "[Video][MP4] 开封装 1280x720 @30fps 码率≈5.5Mbps(峰值≈8.3) -> " + Path));
    for (int32 N = 0; N < Count; ++N)
    {
        // Extra bytes past the frame must be ignored.
        const std::vector<uint8> Frame = MakePatternFrame(W, H, N, N % 2 ? 4096 : 0);
        ASSERT_TRUE(Encoder.WriteFrame(Frame.data(), int64(Frame.size()))) << Encoder.GetLastError();
    }
    EXPECT_EQ(Encoder.GetFramesWritten(), Count);
    ASSERT_TRUE(Encoder.Finalize()) << Encoder.GetLastError();
    EXPECT_TRUE(LogHas(Log, "[Video][MP4] 封装完成 48 帧（1.60s @30fps）-> " + Path));

    const FDecodedMovie Movie = DecodeMovie(Path);
    ASSERT_TRUE(Movie.bOk);
    EXPECT_EQ(Movie.Codec, "h264");
    EXPECT_EQ(Movie.Profile, "High");
    EXPECT_EQ(Movie.PixelFormat, "yuv420p");
    EXPECT_EQ(Movie.Width, W);
    EXPECT_EQ(Movie.Height, H);
    // Two frames of reordering: packets are stored in decoding order, which differs from the order
    // of display.
    EXPECT_EQ(Movie.HasBFrames, 2);
    EXPECT_EQ(Movie.Primaries, AVCOL_PRI_BT709);
    // The curve is tagged as sRGB while primaries and matrix are BT.709. A player converts colours
    // by these tags, so a change here shifts the picture even if the samples stay the same.
    EXPECT_EQ(Movie.Transfer, AVCOL_TRC_IEC61966_2_1);
    EXPECT_EQ(Movie.Matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(Movie.Range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(Movie.FrameRate.num, 30);
    EXPECT_EQ(Movie.FrameRate.den, 1);
    EXPECT_EQ(Movie.StreamTimeBase.num, 1);
    // One unit of the stream is one encoder tick, which lets packet times be compared with
    // FrameTime without conversion.
    EXPECT_EQ(Movie.StreamTimeBase.den, 10'000'000);
    EXPECT_NEAR(Movie.DurationSeconds, 1.6, 1e-3);
    ASSERT_EQ(Movie.Frames.size(), size_t(Count));
    // Presentation times are the frame starts in 100 ns ticks.
    std::vector<int64> Pts = Movie.PacketPts;
    // Sorting turns decoding order into display order. Subtracting the first time below removes
    // any constant offset of the stream.
    std::sort(Pts.begin(), Pts.end());
    for (int32 N = 0; N < Count; ++N)
        EXPECT_EQ(Pts[N] - Pts[0], FMp4Encoder::FrameTime(N, 30)) << N;
    for (int32 N = 0; N < Count; ++N)
    {
        const std::vector<uint8>& Frame = Movie.Frames[N];
        EXPECT_EQ(ReadPatternIndex(Frame, W, H), N) << "frame " << N;
        const FPatternColor Want = PatternColor(N);
        // A block well inside the picture, columns 320 to 959 and rows 450 to 629, is averaged per
        // channel in the order B, G, R. The margin of 6 allows for lossy coding and the conversion
        // to YUV and back.
        const int32 X0 = W / 4, Y0 = H * 5 / 8, BW = W / 2, BH = H / 4;
        EXPECT_NEAR(MeanChannel(Frame, W, X0, Y0, BW, BH, 0), Want.B, 6.0) << "frame " << N;
        EXPECT_NEAR(MeanChannel(Frame, W, X0, Y0, BW, BH, 1), Want.G, 6.0) << "frame " << N;
        EXPECT_NEAR(MeanChannel(Frame, W, X0, Y0, BW, BH, 2), Want.R, 6.0) << "frame " << N;
    }
}

TEST(Mp4Encoder, AutomaticRateReadsBitsPerPixelAtEveryOpen)
{
    IConsoleVariable* Variable =
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Video.BitsPerPixel");
    ASSERT_NE(Variable, nullptr);
    EXPECT_FLOAT_EQ(Variable->GetFloat(), 0.20f);
    FTempFolder Dir;
    // Ten times the default gives a rate that cannot be mistaken for the 5.5 Mbps of the default
    // and is still below the upper limit.
    Variable->Set(2.0f);
    FMp4Encoder Encoder;
    FScopedLogCapture Log;
    ASSERT_TRUE(Encoder.Open({Dir.Path("r.mp4"), 1280, 720, 30, 0}));
    // The variable is shared by the whole process, so the default returns at once. The open movie
    // has already taken its rate.
    Variable->Set(0.20f);
    // 1280 x 720 x 30 x 2.0 bits.
    EXPECT_TRUE(LogHas(Log, "码率≈55.3Mbps(峰值≈82.9)"));
    Encoder.Close();
}
} // namespace
