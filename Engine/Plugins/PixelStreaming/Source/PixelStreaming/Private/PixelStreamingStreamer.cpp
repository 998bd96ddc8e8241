/*
 * Writes the target viewport's picture as numbered PNG files, at most one every half second.
 * Starting registers a core ticker that calls Tick, and stopping or destroying the streamer
 * removes it. Tick does nothing until a viewport and a video input are set, and its counters
 * advance only after a file was saved.
 */
#include "PixelStreamingStreamer.h"

#include "PixelStreamingLog.h"

#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "HAL/PlatformTime.h"
#include "ImageUtils.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "String/Printf.h"

#include <filesystem>

namespace
{
// "At most twice a second".
constexpr double FrameInterval = 0.5;
} // namespace

FPixelStreamingStreamer::~FPixelStreamingStreamer()
{
    FTSTicker::RemoveTicker(TickerHandle);
}

FString FPixelStreamingStreamer::GetFrameFolder() const
{
    return FPaths::ProjectSavedDir() + "PixelStreaming/" + Id + "/";
}

void FPixelStreamingStreamer::StartStreaming()
{
    if (bStreaming)
    {
        return;
    }
    bStreaming = true;
    bKeyFramePending = true;
    bWroteAny = false;
    // The ticker holds a weak pointer so that it does not keep the streamer alive; once the
    // streamer is gone, the callback returns false and ends itself. The streamer must therefore be
    // owned by a shared_ptr.
    std::weak_ptr<FPixelStreamingStreamer> Weak = weak_from_this();
    TickerHandle = FTSTicker::GetCoreTicker().AddTicker(
        [Weak](float)
        {
            if (const std::shared_ptr<FPixelStreamingStreamer> Streamer = Weak.lock())
            {
                Streamer->Tick();
                return true;
            }
            return false;
        });
    UE_LOG(LogPixelStreaming, Log, "Streamer %s streaming to %s (frames in %s)", Id, SignallingURL,
           GetFrameFolder());
}

void FPixelStreamingStreamer::StopStreaming()
{
    if (!bStreaming)
    {
        return;
    }
    bStreaming = false;
    FTSTicker::RemoveTicker(TickerHandle);
    TickerHandle = FTSTicker::FDelegateHandle();
    UE_LOG(LogPixelStreaming, Log, "Streamer %s stopped after %d frames (%d key frames)", Id, FramesWritten,
           KeyFramesWritten);
}

void FPixelStreamingStreamer::Tick()
{
    UGameViewportClient* Client = TargetViewport.Get();
    FViewport* Viewport = Client ? Client->GetViewport() : nullptr;
    if (!bStreaming || !VideoInput || !Viewport)
    {
        return;
    }
    const double Now = FPlatformTime::Seconds();
    // The first frame after a start does not wait. After one at 10.0 s, a tick at 10.4 is skipped
    // and one at 10.5 writes.
    if (bWroteAny && Now - LastFrameSeconds < FrameInterval)
    {
        return;
    }
    std::vector<FColor> Pixels;
    if (!Viewport->ReadPixels(Pixels))
    {
        return;
    }
    const FIntPoint Size = Viewport->GetSizeXY();
    std::vector<uint8> Png;
    FImageUtils::PNGCompressImageArray(Size.X, Size.Y, Pixels, Png);
    if (Png.empty())
    {
        return;
    }
    const FString Folder = GetFrameFolder();
    std::error_code Ignored;
    std::filesystem::create_directories(Folder, Ignored);
    // The count is not reset by a restart, so numbering continues and earlier files are kept.
    const FString File = Folder + Printf("frame_%06d.png", FramesWritten);
    if (!FFileHelper::SaveArrayToFile(Png, File.c_str()))
    {
        UE_LOG(LogPixelStreaming, Warning, "Streamer %s cannot write %s", Id, File);
        return;
    }
    // Reached only after a successful save, so a failed one is tried again on the next tick.
    LastFrameSeconds = Now;
    bWroteAny = true;
    ++FramesWritten;
    if (bKeyFramePending)
    {
        bKeyFramePending = false;
        ++KeyFramesWritten;
    }
}
