// The image write queue: files read back as written, refusals that leave the disk alone, fences.
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "ImageWriteQueue.h"
#include "TempFolder.h"

#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
// Runs real tasks through the module's shared write queue and inspects the files they leave in a
// temporary folder. MakeTask builds a predictable image, Enqueue returns a future, and waiting on
// that future makes it possible to look at the disk without racing the workers. The last test
// checks ordering through the futures alone, then drains the queue with Flush.
IImageWriteQueue& Queue()
{
    return FModuleManager::LoadModuleChecked<IImageWriteQueueModule>("ImageWriteQueue").GetWriteQueue();
}

// The same size gives the same pixels on each call, so a test can rebuild what it queued after the
// task itself has been moved away.
std::unique_ptr<FImageWriteTask> MakeTask(const FString& Path, int32 W, int32 H,
                                          EImageFormat Format = EImageFormat::PNG)
{
    auto Task = std::make_unique<FImageWriteTask>();
    Task->Filename = Path;
    Task->Format = Format;
    std::vector<FColor> Pixels(size_t(W) * size_t(H));
    // X = 3, Y = 2 gives red 21, green 22, blue 3 ^ 2 = 1 and alpha 252.
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Pixels[size_t(Y) * W + X] = FColor(uint8(X * 7), uint8(Y * 11), uint8(X ^ Y), uint8(255 - X));
    Task->PixelData = std::make_unique<FImagePixelData>(FIntPoint(W, H), std::move(Pixels));
    return Task;
}

// Reads in binary so that line endings are not translated. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
} // namespace

TEST(ImageWriteQueue, PngKeepsEveryPixelAndJpegIsWritten)
{
    FTempFolder Dir;
    // The folders sub/dir are not created here, so the writer has to make them.
    const FString Png = Dir.Path("sub/dir/a.png");
    TFuture<bool> Done = Queue().Enqueue(MakeTask(Png, 16, 9));
    ASSERT_TRUE(Done.IsValid());
    EXPECT_TRUE(Done.Get());
    const cv::Mat Back = cv::imread(Png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Back.type(), CV_8UC4);
    ASSERT_EQ(Back.cols, 16);
    ASSERT_EQ(Back.rows, 9);
    const std::unique_ptr<FImageWriteTask> Expected = MakeTask(Png, 16, 9);
    // Works as a plain memory comparison because FColor is stored in OpenCV's B, G, R, A order, 16
    // * 9 * 4 = 576 bytes.
    EXPECT_EQ(std::memcmp(Back.data, Expected->PixelData->Pixels.data(), 16 * 9 * 4), 0);
    EXPECT_FALSE(std::filesystem::exists(Png + ".partial"));

    const FString Jpeg = Dir.Path("b.jpg");
    auto Task = MakeTask(Jpeg, 32, 32, EImageFormat::JPEG);
    Task->CompressionQuality = 100;
    EXPECT_TRUE(Queue().Enqueue(std::move(Task)).Get());
    // JPEG is lossy, so only the width is checked, not the pixels.
    EXPECT_EQ(cv::imread(Jpeg).cols, 32);
}

TEST(ImageWriteQueue, RefusedTasksLeaveTheDiskAsItWas)
{
    FTempFolder Dir;
    const FString Existing = Dir.Path("keep.png");
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // task looks for the file.
    std::ofstream(Existing) << "old";

    auto NoOverwrite = MakeTask(Existing, 4, 4);
    NoOverwrite->bOverwriteFile = false;
    auto Short = MakeTask(Dir.Path("short.png"), 4, 4);
    // Leaves 15 pixels for a 4 by 4 image, which is no longer well formed.
    Short->PixelData->Pixels.pop_back();
    auto NoPixels = MakeTask(Dir.Path("none.png"), 4, 4);
    NoPixels->PixelData.reset();
    auto Exr = MakeTask(Dir.Path("x.exr"), 4, 4, EImageFormat::EXR);
    auto NoName = MakeTask("", 4, 4);
    // Pointers are listed because the elements of an initializer list are const and a unique_ptr
    // could not be moved out of them.
    for (std::unique_ptr<FImageWriteTask>* Task : {&NoOverwrite, &Short, &NoPixels, &Exr, &NoName})
    {
        TFuture<bool> Done = Queue().Enqueue(std::move(*Task));
        // A bad task is still accepted into the queue; its failure arrives as the future's value.
        // Only a null task gives an invalid future, as checked below.
        ASSERT_TRUE(Done.IsValid());
        EXPECT_FALSE(Done.Get());
    }
    EXPECT_EQ(ReadAll(Existing), "old");
    // The one entry is keep.png: no refused task may leave an image or a .partial file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Dir()), {}), 1);
    EXPECT_FALSE(Queue().Enqueue(nullptr).IsValid());

    // Overwriting is the default.
    EXPECT_TRUE(Queue().Enqueue(MakeTask(Existing, 4, 4)).Get());
    // The old content was plain text and no image, so a readable width of 4 shows it was replaced.
    EXPECT_EQ(cv::imread(Existing, cv::IMREAD_UNCHANGED).cols, 4);
}

TEST(ImageWriteQueue, AFencedTaskWaitsForEverythingBeforeIt)
{
    FTempFolder Dir;
    std::vector<TFuture<bool>> Before;
    // Each image has 1024 * 1024 * 4 bytes, about 4 MiB, so the small fenced task would easily
    // finish first if the fence did not hold.
    for (int32 Index = 0; Index < 6; ++Index)
        Before.push_back(
            Queue().Enqueue(MakeTask(Dir.Path("big" + std::to_string(Index) + ".png"), 1024, 1024)));
    TFuture<bool> Fenced = Queue().Enqueue(MakeTask(Dir.Path("fenced.png"), 2, 2), true);
    TFuture<bool> After = Queue().Enqueue(MakeTask(Dir.Path("after.png"), 2, 2));
    ASSERT_TRUE(Fenced.Get());
    for (const TFuture<bool>& Done : Before)
    {
        // IsReady comes before Get because Get would wait for a late task and hide the broken
        // order.
        EXPECT_TRUE(Done.IsReady());
        EXPECT_TRUE(Done.Get());
    }
    // The fence says nothing about when the task behind it ends, so the queue is drained before
    // After is checked. Flush also matters for the count, which drops only after a future becomes
    // ready.
    Queue().Flush();
    EXPECT_TRUE(After.IsReady());
    EXPECT_EQ(Queue().GetNumPendingTasks(), 0);
}
