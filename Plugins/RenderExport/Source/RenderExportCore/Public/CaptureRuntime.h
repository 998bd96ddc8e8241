// Everything one capture run owns from Begin to completion. Game thread, apart from the render
// commands that touch the view states, the render target's texture and the read-back slots.
#pragma once
#include "CaptureBlendableAllowList.h"
#include "CaptureMode.h"
#include "CaptureTilePlan.h"
#include "ImageCompositor.h"
#include "RenderCaptureEnv.h"

#include "Async/Future.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Misc/ScopeLock.h"
#include "RenderingThread.h"
#include "RHIGPUReadback.h"
#include "UObject/StrongObjectPtr.h"
#include "UObject/WeakObjectPtr.h"

#include <array>
#include <cfloat>
#include <memory>
#include <vector>

class FCaptureDiagnostics;
class FScene;
class FSceneViewState;
struct FRenderImage;
struct FPathTracingExportSession;
class UTextureRenderTarget2D;
class UWorld;

struct FCaptureConvergence
{
    std::vector<float> PreviousGrid; // four floats per cell (R, G, B, unused)
    float Threshold = 0.008f;
    int32 StableNeeded = 1;
    int32 StableCounter = 0;
    float LastMetric = FLT_MAX; // FLT_MAX: the last probe had nothing to compare with

    void Reset(float InThreshold, int32 InStableNeeded)
    {
        PreviousGrid.clear();
        Threshold = InThreshold;
        StableNeeded = InStableNeeded < 1 ? 1 : InStableNeeded;
        StableCounter = 0;
        LastMetric = FLT_MAX;
    }
};

// One queued GPU copy of the render target.
struct FTileReadbackSlot
{
    std::unique_ptr<FRHIGPUTextureReadback> Readback;
    int32 TileX = 0;
    int32 TileY = 0;
    int32 Width = 0;
    int32 Height = 0;
    EPixelFormat PixelFormat = PF_FloatRGBA;
    bool bCopyPending = false;
};

int32 GetReadbackBytesPerPixel(EPixelFormat Format);
// Rendering thread.
void EnqueueReadbackCopy(FRHICommandListImmediate& RHICmdList, FTileReadbackSlot& Slot, FRHITexture* Source,
                         FIntPoint Tile, FIntPoint Size, EPixelFormat Format);
bool IsReadbackReady(const FTileReadbackSlot& Slot);
bool TryCopyReadback(FTileReadbackSlot& Slot, std::vector<uint8>& Out);
bool WaitAndCopyReadback(FRHICommandListImmediate& RHICmdList, FTileReadbackSlot& Slot,
                         std::vector<uint8>& Out);
void DestroyOwnedArray(FTileReadbackSlot& Slot);

// Projection of tile (Column, Row): the sub-frustum covering the tile's core centred, widened by the
// apron, at the full frame's pixel density. The full projection for a 1 x 1 grid.
FMatrix ComputeTileProjection(const FCaptureTilePlan& Plan, int32 Column, int32 Row);

struct FCaptureRuntime
{
    // Stills only (not sequences or panorama faces); shared with the operation scopes.
    std::shared_ptr<FCaptureDiagnostics> Diagnostics;
    FString EvidenceReportPath;
    FRenderCaptureEnv Env;
    FCaptureTilePlan Plan;
    FCaptureConvergence Convergence;
    // Kernel parameters of the allowed depth-of-field materials, written back at release.
    std::vector<FDofParamRestore> DofRestore;

    TStrongObjectPtr<UTextureRenderTarget2D> RenderTarget;
    // The render target's device texture: frames are written into it and read back from it.
    FTextureRHIRef RenderTargetTexture;
    int32 CaptureSource = SCS_FinalColorLDR;
    EPixelFormat PixelFormat = PF_B8G8R8A8;
    // Used by render commands only once created; released through the rendering thread.
    // The renderer's output of the latest frame, reused from frame to frame (rendering thread only).
    std::shared_ptr<FRenderImage> FrameImage;
    std::shared_ptr<FSceneViewState> TileViewState;
    std::shared_ptr<FSceneViewState> FullFrameViewState;
    int32 RenderedFrameCount = 0;
    std::array<FRenderCommandFence, 8> FrameFences;
    std::shared_ptr<FDenoiserFailureRecord> DenoiserFailureRecord;
    bool bFullFrameViewDiagnosed = false;
    int32 LastDiagnosedTile = -1;

    UWorld* World = nullptr;
    TWeakObjectPtr<UWorld> WeakWorld;
    FScene* Scene = nullptr;
    double FrozenRealTime = 0.0;
    double FrozenWorldTime = 0.0;
    float FrozenRealDelta = 0.0f;
    float FrozenWorldDelta = 0.0f;
    bool bFrozenTimeValid = false;
    bool bSavedPaused = false;
    bool bPausedChanged = false;

    FImageCompositor Compositor;
    // Slots are heap records so render commands can hold their address while the array changes.
    std::vector<std::shared_ptr<FTileReadbackSlot>> ReadbackSlots;

    // The path-traced run's pending worker task and temporary file (filled by the path-traced run).
    TFuture<bool> PendingCpuTask;
    FString PathTracedTempPath;
    bool bPathTracedSaveStarted = false;
    bool bHasPathTracedRun = false;
    // The path-traced run, shared with its queued rendering-thread steps and worker tasks.
    std::shared_ptr<FPathTracingExportSession> PathTracedRun;

    // The neural upscale of this capture (set by the save stage) and whether its image is upscaled.
    std::shared_ptr<struct FStillUpscaleJob> UpscaleJob;
    bool bUpscaled = false;

    FRenderCommandFence CleanupFence;
    bool bDrainReleaseDone = false;
};
