// After a tile's last frame: the GPU copy of the target into a staging texture, collected on later
// frames and blended into the compositor. A copy that cannot be mapped is counted and fails the save.
#include "CaptureDiagnostics.h"
#include "CaptureRuntime.h"
#include "ImageExporter.h"
#include "RenderCaptureSession.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "SceneViewState.h"

#include "HAL/PlatformTime.h"
#include "RHICommandList.h"
#include "String/Printf.h"

#include <algorithm>
#include <cstring>

// Gives the size of one pixel for buffer arithmetic. Formats not listed use the engine's block
// size, which equals a pixel only for uncompressed formats.
int32 GetReadbackBytesPerPixel(EPixelFormat Format)
{
    switch (Format)
    {
    case PF_B8G8R8A8:
    case PF_R8G8B8A8:
        return 4;
    case PF_FloatRGBA:
        return 8;
    default:
        return GetPixelFormatInfo(Format).BlockBytes;
    }
}

// Runs on the rendering thread. It records the tile's position, size and format in the slot before
// queuing the copy, because the later read relies on the slot alone and not on the session's
// current tile.
void EnqueueReadbackCopy(FRHICommandListImmediate& RHICmdList, FTileReadbackSlot& Slot, FRHITexture* Source,
                         FIntPoint Tile, FIntPoint Size, EPixelFormat Format)
{
    Slot.TileX = Tile.X;
    Slot.TileY = Tile.Y;
    Slot.Width = Size.X;
    Slot.Height = Size.Y;
    Slot.PixelFormat = Format;
    // The staging object is created on first use and reused if the slot already has one.
    if (!Slot.Readback)
        Slot.Readback = std::make_unique<FRHIGPUTextureReadback>("RenderExportTileReadback");
    Slot.Readback->EnqueueCopy(RHICmdList, Source);
    Slot.bCopyPending = true;
}

bool IsReadbackReady(const FTileReadbackSlot& Slot)
{
    return Slot.Readback && Slot.Readback->IsReady();
}

// Maps the staging texture and packs its rows into Out without padding. It returns false, leaving
// Out unchanged, when the copy is unfinished or cannot be mapped.
bool TryCopyReadback(FTileReadbackSlot& Slot, std::vector<uint8>& Out)
{
    if (!IsReadbackReady(Slot))
    {
        UE_LOG(LogRenderExport, Error,
               "TileReadback: not ready at lock time (valid=%d, tile(%d,%d), %dx%d). GPU copy unfinished.",
               int32(bool(Slot.Readback)), Slot.TileX, Slot.TileY, Slot.Width, Slot.Height);
        // The pending flag stays set here, since the copy has not been consumed. It is cleared
        // only after a lock attempt.
        return false;
    }
    const int64 Bpp = GetReadbackBytesPerPixel(Slot.PixelFormat);
    int32 Pitch = 0;
    // Pitch comes back in pixels, not bytes, so it is compared with Width directly and multiplied
    // by Bpp for offsets.
    const uint8* Data = static_cast<const uint8*>(Slot.Readback->Lock(Pitch));
    bool bOk = false;
    // A pitch below the width would mean rows the mapping does not hold: as bad as no mapping.
    if (!Data || Pitch < Slot.Width)
    {
        UE_LOG(LogRenderExport, Error,
               "TileReadback: Lock returned null for tile(%d,%d) %dx%d (%lld bytes) — staging buffer could "
               "not be "
               "mapped, almost certainly out of memory.",
               Slot.TileX, Slot.TileY, Slot.Width, Slot.Height,
               (long long)(int64(Slot.Width) * Slot.Height * Bpp));
    }
    else
    {
        const size_t RowBytes = size_t(Slot.Width) * Bpp;
        Out.resize(RowBytes * Slot.Height);
        // Rows without padding are already contiguous, so one copy suffices. Otherwise each row is
        // copied alone: with width 1000, pitch 1024 and 8 bytes per pixel, 8000 bytes are taken
        // and the source advances by 8192.
        if (Pitch == Slot.Width)
        {
            std::memcpy(Out.data(), Data, Out.size());
        }
        else
        {
            for (int32 Y = 0; Y < Slot.Height; ++Y)
                std::memcpy(Out.data() + size_t(Y) * RowBytes, Data + size_t(Y) * Pitch * Bpp, RowBytes);
        }
        bOk = true;
    }
    // Also covers a mapping rejected for its pitch. Only a null mapping has nothing to unlock.
    if (Data)
        Slot.Readback->Unlock();
    Slot.bCopyPending = false;
    return bOk;
}

bool WaitAndCopyReadback(FRHICommandListImmediate&, FTileReadbackSlot& Slot, std::vector<uint8>& Out)
{
    if (!Slot.Readback)
    {
        UE_LOG(LogRenderExport, Error, "TileReadback: WaitAndCopy with no readback object (tile(%d,%d)).",
               Slot.TileX, Slot.TileY);
        return false;
    }
    // The device executes copies as they are recorded: the fence has signalled once the command ran.
    return TryCopyReadback(Slot, Out);
}

// Releases the slot's staging texture. The slot itself stays valid while someone still holds it.
void DestroyOwnedArray(FTileReadbackSlot& Slot)
{
    Slot.Readback.reset();
}

// Queues the copy of the current tile and returns without waiting. It returns false, adding no
// slot, if the render target or its texture is missing.
bool URenderCaptureSession::EnqueueTileReadback()
{
    FCaptureRuntime& RT = *Runtime;
    if (!RT.RenderTarget.Get() || !RT.RenderTargetTexture)
        return false;
    // Tiles are numbered row by row: with 3 columns, index 5 is column 5 % 3 = 2, row 5 / 3 = 1.
    const FIntPoint Tile(TileIndex % RT.Plan.Grid.X, TileIndex / RT.Plan.Grid.X);
    auto Slot = std::make_shared<FTileReadbackSlot>();
    RT.ReadbackSlots.push_back(Slot);
    // The command holds the slot and texture by reference count and the rest by value, so the
    // session can move to the next tile before it runs.
    ENQUEUE_RENDER_COMMAND(RenderExportEnqueueTileReadback)
    ([Slot, Texture = RT.RenderTargetTexture, Tile, Size = RT.Plan.PaddedSize,
      Format = RT.PixelFormat](FRHICommandListImmediate& RHICmdList)
     { EnqueueReadbackCopy(RHICmdList, *Slot, Texture.get(), Tile, Size, Format); });
    return true;
}

// Collects queued copies and blends them into the compositor. With bFinal false it takes only
// those that are ready and leaves the others for a later call. With bFinal true it takes every
// slot, and one that cannot be read counts as a failure.
void URenderCaptureSession::ReadbackAndCompose(bool bFinal)
{
    if (!Runtime || Runtime->ReadbackSlots.empty())
        return;
    FCaptureRuntime& RT = *Runtime;
    FCaptureOperationScope Scope(RT.Diagnostics, "ReadbackAndBlit");
    for (;;)
    {
        // Walks backwards because handled slots are erased inside the loop. Erasing moves only
        // entries that have already been visited.
        for (size_t Index = RT.ReadbackSlots.size(); Index-- > 0;)
        {
            const std::shared_ptr<FTileReadbackSlot> Slot = RT.ReadbackSlots[Index];
            if (!bFinal && !IsReadbackReady(*Slot))
                continue;
            auto Bytes = std::make_shared<std::vector<uint8>>();
            auto bOk = std::make_shared<bool>(false);
            ENQUEUE_RENDER_COMMAND(RenderExportLockTileReadback)
            (
                [Slot, Bytes, bOk, bFinal](FRHICommandListImmediate& RHICmdList) {
                    *bOk = bFinal ? WaitAndCopyReadback(RHICmdList, *Slot, *Bytes)
                                  : TryCopyReadback(*Slot, *Bytes);
                });
            // Bytes and bOk are written on the rendering thread and may be read here only after
            // this flush.
            FlushRenderingCommands();
            const int64 PaddedPixels = int64(RT.Plan.PaddedSize.X) * RT.Plan.PaddedSize.Y;
            if (*bOk)
            {
                if (IsPixelStatsEnabled() && UE_LOG_ACTIVE(LogRenderExport, Log))
                {
                    UE_LOG(LogRenderExport, Log, "Readback tile(%d,%d): %s", Slot->TileX, Slot->TileY,
                           FormatPixelStats(Bytes->data(), PaddedPixels, Slot->PixelFormat).c_str());
                }
                // Extra per-tile images are written only when an evidence report is in use and the
                // image has several tiles. A failed write is just a warning and the tile is still
                // blended.
                if (!RT.EvidenceReportPath.empty() && RT.Plan.IsTiled())
                {
                    // Half-float tiles go to EXR to keep their range. Any other format is saved as
                    // PNG with its bytes taken as BGRA8.
                    const bool bHalf = Slot->PixelFormat == PF_FloatRGBA;
                    const FString Name = Printf("%s_tile_%d_%d.%s", RT.EvidenceReportPath.c_str(),
                                                Slot->TileX, Slot->TileY, bHalf ? "exr" : "png");
                    if (!ImageExporter::SavePacked(
                            Name, bHalf ? EImageExportFormat::EXR : EImageExportFormat::PNG, Bytes->data(),
                            int64(Bytes->size()), RT.Plan.PaddedSize.X, RT.Plan.PaddedSize.Y,
                            bHalf ? ImageExporter::LayoutHalfRGBA : ImageExporter::LayoutBGRA8, 100, false))
                    {
                        UE_LOG(LogRenderExport, Warning, "[LumenEvidence] failed to save tile %s",
                               Name.c_str());
                    }
                }
                BlitTile(RT.Compositor, Bytes->data(), int64(Bytes->size()), Slot->TileX, Slot->TileY,
                         RT.Plan);
            }
            else
            {
                // The loop goes on with the other tiles. The count makes EncodeAndSaveStep refuse
                // the image later, when no upscaling or path-traced route applies.
                ++ReadbackFailureCount;
                KeepFailure(
                    ERenderCaptureFailureReason::ReadbackFailed,
                    Printf("分块 (%d, %d) 的图像回读失败，无法输出完整图片。请增加分块或降低分辨率后重试。",
                           Slot->TileX + 1, Slot->TileY + 1));
                UE_LOG(LogRenderExport, Error,
                       "Readback FAILED for tile (%d,%d): padded=%dx%d fmt=%d (%lld bytes expected). The "
                       "image would "
                       "have holes; the capture will fail instead of saving a black file. At high resolution "
                       "this is "
                       "usually VRAM — enable tiling or lower the resolution.",
                       Slot->TileX, Slot->TileY, RT.Plan.PaddedSize.X, RT.Plan.PaddedSize.Y,
                       int32(Slot->PixelFormat),
                       (long long)(PaddedPixels * GetReadbackBytesPerPixel(Slot->PixelFormat)));
            }
            // The slot is dropped after success and failure alike, so a failed copy is not tried
            // again and its staging memory is freed before the next slot is mapped.
            DestroyOwnedArray(*Slot);
            RT.ReadbackSlots.erase(RT.ReadbackSlots.begin() + std::ptrdiff_t(Index));
        }
        if (!bFinal || RT.ReadbackSlots.empty())
            break;
        FlushRenderingCommands();
    }
    RT.ReadbackSlots.shrink_to_fit();
}

// Renders the last frame of a tile, queues its copy, and moves the capture to the next tile or to
// composition. Captures using the path tracer's export pipeline take a separate route from the
// start.
void URenderCaptureSession::FinishTile()
{
    if (Params.PathTracerSettings.bExportPipeline)
    {
        FinishPathTracedTile();
        return;
    }
    BroadcastProgress(ERenderCapturePhase::TileFinal);
    if (!RenderCaptureFrame(false, false))
    {
        FailCapture();
        return;
    }
    // The frame's render commands must have run before the denoiser check below, so that a failure
    // raised while rendering is seen for this tile.
    FlushRenderingCommands();
    FCaptureRuntime& RT = *Runtime;
    if (KeepDenoiserFailure())
    {
        FailCapture();
        return;
    }
    // The exposure the tile rendered with, for the progress line.
    const FSceneViewState* ExposureState = MeasuredExposure ? MeasuredExposure : Runtime->TileViewState.get();
    // Read before ReleaseTileViewState below, because the tile's view state may be the source.
    // With neither source present, 0 is logged.
    const float Exposure = ExposureState ? ExposureState->GetEyeAdaptationState().EyeAdaptation : 0.0f;
    if (!EnqueueTileReadback())
    {
        FailCapture(ERenderCaptureFailureReason::ReadbackFailed,
                    Printf("无法读取第 %d 个分块的渲染结果：渲染目标或纹理资源不可用。", TileIndex + 1));
        return;
    }
    ReleaseTileViewState();
    const int32 Tiles = RT.Plan.GetTileCount();
    BroadcastCaptureProgressNative(float(TileIndex + 1) / float(Tiles));
    const double Now = FPlatformTime::Seconds();
    const double TileSeconds = Now - PhaseStartSeconds;
    // The next tile's time starts here, so the cleanup between tiles counts towards the tile that
    // follows.
    PhaseStartSeconds = Now;
    RenderSeconds += TileSeconds;
    // TileIndex still names the tile just finished, hence the + 1. If the second of 4 tiles ends
    // at 30 s of render time, the average is 15 s and the estimate for the 2 left is 30 s.
    const double Average = RenderSeconds / (TileIndex + 1);
    UE_LOG(LogRenderExport, Log,
           "[Capture] 分块 %d/%d (x=%d,y=%d) 完成 帧=%d 用时 %.1fs (平均 %.1fs/块) 已用 %.1fs 预计剩余 %.0fs "
           "曝光=%.5f",
           TileIndex + 1, Tiles, TileIndex % RT.Plan.Grid.X, TileIndex / RT.Plan.Grid.X, PhaseFrame + 1,
           TileSeconds, Average, Now - StartSeconds, (Tiles - TileIndex - 1) * Average, Exposure);
    if (TileIndex + 1 < Tiles)
    {
        // Cleanup runs before the index advances, and the reflection proxy is armed after it, so
        // that call receives the index of the tile about to render.
        InterTileCleanup();
        ++TileIndex;
        ArmReflectionProxyInjectForTile(TileIndex);
        // Reset only after the log line above has used the frame count. The new tile begins its
        // warmup from frame 0.
        PhaseFrame = 0;
        State = ERenderCaptureState::TileWarmup;
    }
    else
    {
        // All tiles are queued by now, though some copies may still be waiting to be collected.
        State = ERenderCaptureState::ReadbackAndComposition;
    }
}
