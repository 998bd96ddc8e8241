/*
 * Runs the image sequence muxer from Open through AddImageFile to Finalize or Abort, with real
 * files in a temporary folder. Pattern frames carry their index in black and white blocks, are
 * encoded as images and fed in; the finished movie is decoded and the indices read back, which
 * proves order and content despite lossy compression. Failures are checked by return value, last
 * error, log line and what is left on disk. Frames go to a temporary movie that reaches the output
 * path only when Finalize succeeds, so an older output must survive any failure.
 */
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "LogText.h"
#include "TempFolder.h"
#include "Video/ImageSequenceMuxer.h"
#include "VideoDecode.h"
#include "VideoFramePattern.h"

#include "UObject/Class.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
// The Mat wraps the caller's pixels without copying, hence the const_cast; encoding only reads
// them. Rows must be tightly packed, Width * 4 bytes each.
std::vector<uint8> EncodeImage(const std::vector<uint8>& Bgra, int32 Width, int32 Height,
                               const char* Extension)
{
    const cv::Mat Image(Height, Width, CV_8UC4, const_cast<uint8*>(Bgra.data()));
    std::vector<uint8> Bytes;
    cv::imencode(Extension, Image, Bytes, {cv::IMWRITE_JPEG_QUALITY, 98});
    return Bytes;
}

// The unnamed stream closes at the end of the statement, so the file is complete before the muxer
// reads it.
void WriteBytes(const FString& Path, const std::vector<uint8>& Bytes)
{
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Extension chooses the encoding and Name only the file name, so a test can make the two disagree.
FString WritePatternFile(const FTempFolder& Dir, const FString& Name, int32 Width, int32 Height, int32 Index,
                         const char* Extension = ".png")
{
    const FString Path = Dir.Path(Name);
    WriteBytes(Path, EncodeImage(MakePatternFrame(Width, Height, Index), Width, Height, Extension));
    return Path;
}

// Sorted because directory iteration has no fixed order; subfolders are listed too, but not
// entered.
std::vector<FString> FilesIn(const FString& Folder)
{
    std::vector<FString> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

TEST(ImageSequenceMuxer, FramesFromFilesBecomeOneMovieInOrder)
{
    FTempFolder Dir;
    constexpr int32 W = 128, H = 64;
    FScopedLogCapture Log;
    // The "out" folder is not made by the test, so Open has to create it, and ".MOV" has to turn
    // into ".mp4".
    URenderExportImageSequenceMuxer* Muxer =
        URenderExportImageSequenceMuxer::Open(Dir.Path("out/clip.MOV"), W, H, 30, 0);
    ASSERT_NE(Muxer, nullptr);
    // Rooting keeps the garbage collector from destroying the object while the movie is open;
    // Finalize and Abort release it.
    EXPECT_TRUE(Muxer->IsRooted());
    EXPECT_TRUE(Muxer->IsOpen());
    EXPECT_EQ(Muxer->GetOutputPath(), Dir.Path("out/clip.mp4"));
    // The temporary movie sits beside the output under the output's base name.
    const FString Temp = Muxer->GetTempPath();
    EXPECT_EQ(std::filesystem::path(Temp).parent_path().string(), Dir.Path("out"));
    const FString TempName = std::filesystem::path(Temp).filename().string();
    // "clip.<process id>-<32 hex digits>.partial.mp4"
    const FString Process = std::to_string(::getpid()) + "-";
    // Checked with ASSERT because the substr calls below rely on this length. For process 4321 it
    // is 5 + 5 + 32 + 12 = 54.
    ASSERT_EQ(TempName.size(),
              FString("clip.").size() + Process.size() + 32 + FString(".partial.mp4").size());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(TempName.rfind("clip." + Process, 0), 0u);
    EXPECT_EQ(TempName.substr(TempName.size() - 12), ".partial.mp4");
    for (char C : TempName.substr(5 + Process.size(), 32))
        EXPECT_TRUE(std::isdigit((unsigned char)C) || (C >= 'A' && C <= 'F')) << TempName;
    EXPECT_TRUE(LogHas(Log, "[SeqMux] 开封装 128x64 @30fps -> " + Dir.Path("out/clip.mp4")));

    // The pattern has eight bits, so indices must stay below 256 to be read back unambiguously.
    constexpr int32 Count = 12;
    for (int32 N = 0; N < Count; ++N)
    {
        // Frame 5 is a JPEG under a PNG name: the bytes decide.
        const FString Path = N == 5 ? WritePatternFile(Dir, "f5.png", W, H, N, ".jpg")
                                    : WritePatternFile(Dir, "f" + std::to_string(N) + ".png", W, H, N);
        EXPECT_TRUE(Muxer->AddImageFile(Path)) << Muxer->GetLastError();
        EXPECT_EQ(Muxer->GetFramesWritten(), N + 1);
    }
    EXPECT_TRUE(Muxer->Finalize()) << Muxer->GetLastError();
    EXPECT_FALSE(Muxer->IsRooted());
    EXPECT_FALSE(Muxer->IsOpen());
    // The written count drops back to 0 once closed; the total of 12 is found only in the log
    // line.
    EXPECT_EQ(Muxer->GetFramesWritten(), 0);
    EXPECT_TRUE(LogHas(Log, "[SeqMux] 收尾 成功：封进 12 帧，丢 0 帧 -> " + Dir.Path("out/clip.mp4")));
    // Nothing else may remain, which shows that the temporary movie is gone as well.
    EXPECT_EQ(FilesIn(Dir.Path("out")), std::vector<FString>{"clip.mp4"});

    const FDecodedMovie Movie = DecodeMovie(Dir.Path("out/clip.mp4"));
    ASSERT_TRUE(Movie.bOk);
    EXPECT_EQ(Movie.Width, W);
    EXPECT_EQ(Movie.Height, H);
    ASSERT_EQ(Movie.Frames.size(), size_t(Count));
    // Each bit is the average of a block compared with 128, far from both 20 and 235, so
    // compression noise does not change the index.
    for (int32 N = 0; N < Count; ++N)
        EXPECT_EQ(ReadPatternIndex(Movie.Frames[N], W, H), N);
    // A second Finalize answers the first result and does nothing else.
    EXPECT_TRUE(Muxer->Finalize());
}

TEST(ImageSequenceMuxer, BadFilesAreSkippedCountedAndTheMovieGoesOn)
{
    FTempFolder Dir;
    constexpr int32 W = 64, H = 32;
    URenderExportImageSequenceMuxer* Muxer =
        URenderExportImageSequenceMuxer::Open(Dir.Path("m.mp4"), W, H, 30, 0);
    ASSERT_NE(Muxer, nullptr);
    const std::vector<uint8> Png = EncodeImage(MakePatternFrame(W, H, 1), W, H, ".png");
    // 40 bytes hold the 8-byte signature and the 25-byte header chunk but no usable image data, so
    // the file is recognised as PNG and fails in decoding.
    std::vector<uint8> Truncated(Png.begin(), Png.begin() + 40);
    // Seven bytes, one short of the full PNG signature.
    WriteBytes(Dir.Path("short.png"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A});
    WriteBytes(Dir.Path("text.png"), {'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'});
    WriteBytes(Dir.Path("broken.png"), Truncated);
    WriteBytes(Dir.Path("frame.bmp"), EncodeImage(MakePatternFrame(W, H, 2), W, H, ".bmp"));
    // A valid image two pixels too wide, so it decodes and is refused for its size alone.
    WritePatternFile(Dir, "big.png", W + 2, H, 3);
    struct FCase
    {
        FString File;
        FString Error;
    };
    // The cases fail at successive stages: reading the file, recognising the format, decoding,
    // comparing the size.
    const FCase Cases[] = {
        {"missing.png", "读不到文件 '" + Dir.Path("missing.png") + "'。"},
        {"short.png", "认不出图片格式（只支持 PNG/JPEG/BMP）：'" + Dir.Path("short.png") + "'。"},
        {"text.png", "认不出图片格式（只支持 PNG/JPEG/BMP）：'" + Dir.Path("text.png") + "'。"},
        {"broken.png", "SetCompressed 失败（文件坏了？）：'" + Dir.Path("broken.png") + "'。"},
        {"big.png", "尺寸不符：'" + Dir.Path("big.png") + "' 是 66x32，封装器要 64x32。"},
    };
    int32 Skipped = 0;
    for (const FCase& C : Cases)
    {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the
        // check.
        FScopedLogCapture Log;
        EXPECT_FALSE(Muxer->AddImageFile(Dir.Path(C.File))) << C.File;
        EXPECT_EQ(Muxer->GetLastError(), C.Error) << C.File;
        EXPECT_TRUE(LogHas(Log, "[SeqMux] " + C.Error)) << C.File;
        EXPECT_EQ(Muxer->GetSkippedFrames(), ++Skipped) << C.File;
        EXPECT_EQ(Muxer->GetFramesWritten(), 0) << C.File;
        EXPECT_TRUE(Muxer->IsOpen()) << C.File;
    }
    // A BMP (recognised by its bytes) goes in like a PNG.
    EXPECT_TRUE(Muxer->AddImageFile(Dir.Path("frame.bmp"))) << Muxer->GetLastError();
    // Still 5: a good frame neither adds to the skipped count nor resets it.
    EXPECT_EQ(Muxer->GetSkippedFrames(), Skipped);
    EXPECT_TRUE(Muxer->AddImageFile(WritePatternFile(Dir, "good.png", W, H, 4)));
    FScopedLogCapture Log;
    EXPECT_TRUE(Muxer->Finalize());
    EXPECT_TRUE(LogHas(Log, "[SeqMux] 有 " + std::to_string(Skipped) +
                                " 帧没进去（读不到 / 解不开 / 尺寸不符），成片会短这么多帧。"));
    const FDecodedMovie Movie = DecodeMovie(Dir.Path("m.mp4"));
    // Skipped files leave no gap or filler frame: seven files were offered, and frames 2 and 4
    // follow each other directly.
    ASSERT_EQ(Movie.Frames.size(), 2u);
    EXPECT_EQ(ReadPatternIndex(Movie.Frames.front(), W, H), 2);
    EXPECT_EQ(ReadPatternIndex(Movie.Frames.back(), W, H), 4);

    // Closed: refused, not counted.
    EXPECT_FALSE(Muxer->AddImageFile(Dir.Path("good.png")));
    EXPECT_EQ(Muxer->GetLastError(), "封装器已经关了（Finalize/Abort 之后不能再喂）。");
    // Unlike the written count, the skipped count can still be read after Finalize.
    EXPECT_EQ(Muxer->GetSkippedFrames(), Skipped);
}

// 1919 rounds down to 1918, but 1 would round down to 0, so the height is raised to the smallest
// even size, 2.
TEST(ImageSequenceMuxer, OddSizesRoundDownToEven)
{
    FTempFolder Dir;
    FScopedLogCapture Log;
    URenderExportImageSequenceMuxer* Muxer =
        URenderExportImageSequenceMuxer::Open(Dir.Path("e.mp4"), 1919, 1, 30, 0);
    ASSERT_NE(Muxer, nullptr);
    EXPECT_TRUE(LogHas(Log, "[SeqMux] Open: 尺寸 1919x1 落到偶数 1918x2。"));
    // Images must match the corrected size, not the one asked for.
    EXPECT_TRUE(Muxer->AddImageFile(WritePatternFile(Dir, "a.png", 1918, 2, 0)));
    EXPECT_TRUE(Muxer->Finalize());
    // Only the stream's size matters here, so no pixels are converted. If the movie could not be
    // read, both would be 0 and the checks would fail.
    const FDecodedMovie Movie = DecodeMovie(Dir.Path("e.mp4"), false);
    EXPECT_EQ(Movie.Width, 1918);
    EXPECT_EQ(Movie.Height, 2);
}

TEST(ImageSequenceMuxer, OpenRefusalsReturnNullAndLeaveNothing)
{
    FTempFolder Dir;
    {
        FScopedLogCapture Log;
        EXPECT_EQ(URenderExportImageSequenceMuxer::Open("", 64, 64, 30, 0), nullptr);
        EXPECT_TRUE(LogHas(Log, "[SeqMux] Open: 输出路径是空的。"));
    }
    {
        // A plain file stands where a parent folder is needed, so the directory cannot be created.
        Dir.Write("file", "x");
        FScopedLogCapture Log;
        EXPECT_EQ(URenderExportImageSequenceMuxer::Open(Dir.Path("file/sub/a.mp4"), 64, 64, 30, 0), nullptr);
        EXPECT_TRUE(LogHas(Log, "[SeqMux] Open: 建不出目录 '" + Dir.Path("file/sub") + "'。"));
    }
    EXPECT_EQ(FilesIn(Dir.Path()), std::vector<FString>{"file"});
}

TEST(ImageSequenceMuxer, FailedFinalizeOrPublishKeepsTheExistingOutput)
{
    FTempFolder Dir;
    Dir.Write("keep.mp4", "old movie");
    {
        URenderExportImageSequenceMuxer* Muxer =
            URenderExportImageSequenceMuxer::Open(Dir.Path("keep.mp4"), 64, 64, 30, 0);
        ASSERT_NE(Muxer, nullptr);
        // Open creates the temporary movie at once, before any frame arrives, so even an empty run
        // has something to clean up.
        EXPECT_TRUE(std::filesystem::exists(Muxer->GetTempPath()));
        EXPECT_FALSE(Muxer->Finalize());
        EXPECT_EQ(Muxer->GetLastError(), "Finalize: 一帧都没写");
        EXPECT_FALSE(std::filesystem::exists(Muxer->GetTempPath()));
        // The first result is remembered, so a repeated call after a failure must fail too.
        EXPECT_FALSE(Muxer->Finalize());
        Muxer->Abort(); // after Finalize: nothing
        EXPECT_FALSE(Muxer->IsRooted());
    }
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("keep.mp4")), "old movie");

    // A directory at the output path cannot be replaced.
    std::filesystem::create_directories(Dir.Path("busy.mp4/inner"));
    // Open does not object to the directory at the output path; the conflict shows up when
    // Finalize tries to move the movie there.
    URenderExportImageSequenceMuxer* Muxer =
        URenderExportImageSequenceMuxer::Open(Dir.Path("busy.mp4"), 64, 64, 30, 0);
    ASSERT_NE(Muxer, nullptr);
    // One frame is needed, or Finalize would already fail for having none and never reach the
    // publishing step.
    EXPECT_TRUE(Muxer->AddImageFile(WritePatternFile(Dir, "a.png", 64, 64, 0)));
    FScopedLogCapture Log;
    EXPECT_FALSE(Muxer->Finalize());
    EXPECT_EQ(Muxer->GetLastError(),
              "MP4 已封装，但无法提交到最终路径（文件是否正被占用？）：" + Dir.Path("busy.mp4"));
    EXPECT_TRUE(LogHas(Log, "[SeqMux] 收尾 失败：封进 1 帧，丢 0 帧 -> "));
    EXPECT_FALSE(std::filesystem::exists(Muxer->GetTempPath()));
    // The directory in the way must keep its content.
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path("busy.mp4/inner")));
}

TEST(ImageSequenceMuxer, AbortDeletesTheTemporaryMovieOnly)
{
    FTempFolder Dir;
    Dir.Write("a.mp4", "old movie");
    URenderExportImageSequenceMuxer* Muxer =
        URenderExportImageSequenceMuxer::Open(Dir.Path("a.mp4"), 64, 64, 30, 0);
    ASSERT_NE(Muxer, nullptr);
    EXPECT_TRUE(Muxer->AddImageFile(WritePatternFile(Dir, "f.png", 64, 64, 0)));
    FScopedLogCapture Log;
    Muxer->Abort();
    // Two lines are expected under different prefixes, and both report the one frame written
    // before the count is cleared.
    EXPECT_TRUE(LogHas(Log, "[SeqMux] 放弃封装（临时文件已清理）：已写 1 帧 -> " + Dir.Path("a.mp4")));
    EXPECT_TRUE(LogHas(Log, "[Video][MP4] 放弃封装（已写 1 帧"));
    EXPECT_FALSE(Muxer->IsRooted());
    EXPECT_FALSE(Muxer->IsOpen());
    EXPECT_EQ(Muxer->GetFramesWritten(), 0);
    // Finalize after Abort must fail and must not bring the movie back; the folder listing below
    // confirms it.
    EXPECT_FALSE(Muxer->Finalize());
    // f.png is the test's own input, written to the same folder; the temporary movie is what must
    // be missing.
    EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<FString>{"a.mp4", "f.png"}));
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("a.mp4")), "old movie");
}

TEST(ImageSequenceMuxer, IsReflectedForScripts)
{
    // Scripts find these functions by name at run time, so renaming one or dropping its reflection
    // would still compile here and fail only in this lookup.
    UClass* Class = URenderExportImageSequenceMuxer::StaticClass();
    ASSERT_NE(Class, nullptr);
    for (const char* Name : {"Abort", "AddImageFile", "Finalize", "GetFramesWritten", "GetLastError",
                             "GetOutputPath", "IsOpen", "Open"})
        EXPECT_NE(Class->FindFunctionByName(Name), nullptr) << Name;
}
} // namespace
