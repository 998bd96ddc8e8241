/*
 * Fills a transient texture with the centre square of a later viewport frame.
 * StartViewportThumbnail makes the texture grey, roots it and binds a job to the viewport-rendered
 * delegate. Each draw then reaches OnThumbnailViewportRendered, which ends the job, ignores the
 * draw, counts a failed attempt or writes the pixels through UpdateTextureFromPixels. The job list
 * and the shutdown flag are shared without a lock, so the calls belong on the game thread.
 */
#include "ViewportThumbnailCapture.h"

#include "RenderExportLog.h"
#include "ViewportScreenshotCapture.h"

#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Texture2D.h"
#include "Engine/TexturePlatformData.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "HAL/PlatformMisc.h"
#include "ImageCore.h"
#include "ThreadingBase.h"
#include "UObject/GarbageCollection.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
struct FViewportThumbnailJob
{
    TWeakObjectPtr<UWorld> World;
    // Kept alive by the root set, since a raw pointer here is no reference to the collector. Null
    // means the render callback has taken over the unrooting.
    UTexture2D* Texture = nullptr;
    FDelegateHandle ViewportRenderedHandle;
    // Counts draws of the job's own viewport only; draws of other viewports leave it alone.
    int32 Attempts = 0;
};

std::vector<std::shared_ptr<FViewportThumbnailJob>> ThumbnailJobs;
bool bThumbnailsShutDown = false;

bool IsTextureUsable(UTexture2D* Texture)
{
    return Texture != nullptr && !Texture->IsGarbage() && !Texture->HasAnyFlags(RF_BeginDestroyed);
}

void EndThumbnailJob(const std::shared_ptr<FViewportThumbnailJob>& Job)
{
    if (Job->ViewportRenderedHandle.IsValid())
        UGameViewportClient::OnViewportRendered().Remove(Job->ViewportRenderedHandle);
    Job->ViewportRenderedHandle.Reset();
    // The index stays put after a removal because the entry moved in has not been compared yet:
    // removing A from [A, B, C] gives [C, B], and C is checked next at index 0.
    for (size_t I = 0; I < ThumbnailJobs.size();)
    {
        if (ThumbnailJobs[I] == Job)
        {
            ThumbnailJobs[I] = ThumbnailJobs.back(); // the last entry takes its place
            ThumbnailJobs.pop_back();
        }
        else
            ++I;
    }
    if (Job->Texture != nullptr)
        Job->Texture->RemoveFromRoot();
}

// Gives a viewport only while the game client shows exactly this world, so a job whose world was
// replaced gets null and ends.
FViewport* ViewportOfWorld(UWorld* World)
{
    if (World == nullptr || World->IsGarbage() || GEngine == nullptr)
        return nullptr;
    UGameViewportClient* Client = GEngine->GameViewport;
    if (Client == nullptr || Client->IsGarbage() || Client->GetWorld() != World)
        return nullptr;
    return Client->GetViewport();
}

void FailThumbnailAttempt(const std::shared_ptr<FViewportThumbnailJob>& Job, const char* Reason)
{
    // Attempts is raised before this call, so failures on frames 1 and 2 keep the job bound for
    // another draw and the third ends it, leaving the texture grey.
    if (Job->Attempts > 2)
    {
        UE_LOG(LogRenderExport, Warning, "CaptureViewportThumbnail failed after %d frames (%s)",
               Job->Attempts, Reason);
        EndThumbnailJob(Job);
    }
}

void OnThumbnailViewportRendered(const std::shared_ptr<FViewportThumbnailJob>& Job, FViewport* Drawn)
{
    UWorld* World = Job->World.Get();
    FViewport* Viewport = ViewportOfWorld(World);
    // These conditions end the job without a retry. They come before the viewport comparison, so a
    // draw of some other viewport also clears a job whose world is gone.
    if (Viewport == nullptr || !IsInGameThread() || bThumbnailsShutDown || IsEngineExitRequested() ||
        IsGarbageCollecting() || !IsTextureUsable(Job->Texture))
    {
        EndThumbnailJob(Job);
        return;
    }
    if (Drawn != Viewport)
        return;
    ++Job->Attempts;
    const FIntPoint Size = Viewport->GetSizeXY();
    const int32 S = std::min(Size.X, Size.Y);
    if (S <= 0)
    {
        FailThumbnailAttempt(Job, "viewport has no drawable area");
        return;
    }
    std::vector<FColor> Frame;
    // The size check also guards the row copies below, which index Frame by the viewport's width
    // and height.
    if (!Viewport->ReadPixels(Frame) || Frame.size() != size_t(Size.X) * size_t(Size.Y))
    {
        FailThumbnailAttempt(Job, "viewport readback failed");
        return;
    }
    // For 1920 x 1080, S is 1080, X0 is 420 and Y0 is 0, so row 1 of the square is copied from
    // index 1920 + 420 = 2340.
    const int32 X0 = (Size.X - S) / 2, Y0 = (Size.Y - S) / 2;
    std::vector<FColor> Square(size_t(S) * S);
    for (int32 Y = 0; Y < S; ++Y)
        std::memcpy(&Square[size_t(Y) * S], &Frame[size_t(Y0 + Y) * Size.X + X0], size_t(S) * sizeof(FColor));
    // Alpha is ignored, and one pixel with any colour is enough to accept the frame. A scene that
    // really is black is retried like an undrawn one.
    if (std::all_of(Square.begin(), Square.end(),
                    [](const FColor& C) { return C.R == 0 && C.G == 0 && C.B == 0; }))
    {
        FailThumbnailAttempt(Job, "empty black frame");
        return;
    }
    for (FColor& C : Square)
        C.A = 255;
    const FIntPoint TextureSize(Job->Texture->GetSizeX(), Job->Texture->GetSizeY());
    if (!IsValidViewportSize(TextureSize))
    {
        EndThumbnailJob(Job);
        return;
    }
    std::vector<FColor> Pixels;
    if (TextureSize == FIntPoint(S, S))
        Pixels = std::move(Square);
    else
    {
        // Width and height are scaled separately, so a 256 x 128 texture gets a squashed square.
        // The raw copies rely on FColor having the BGRA8 byte layout.
        FImage In(S, S, ERawImageFormat::BGRA8, false), Out;
        std::memcpy(In.RawData.data(), Square.data(), In.RawData.size());
        if (!FImageCore::ResizeImage(In, Out, TextureSize.X, TextureSize.Y))
        {
            EndThumbnailJob(Job);
            return;
        }
        Pixels.resize(size_t(TextureSize.X) * TextureSize.Y);
        std::memcpy(Pixels.data(), Out.RawData.data(), Out.RawData.size());
        for (FColor& C : Pixels)
            C.A = 255;
    }
    UTexture2D* Texture = Job->Texture;
    // With the pointer cleared, EndThumbnailJob skips its unrooting, so the texture stays rooted
    // during the write although the job is already gone.
    Job->Texture = nullptr; // the texture leaves the root set below, once written
    EndThumbnailJob(Job);
    if (!UpdateTextureFromPixels(Texture, Pixels))
        UE_LOG(LogRenderExport, Warning, "CaptureViewportThumbnail failed to update texture");
    Texture->RemoveFromRoot();
}
} // namespace

bool UpdateTextureFromPixels(UTexture2D* Texture, const std::vector<FColor>& Pixels)
{
    // Run before the lock and again after the unlock, looking up the platform data afresh each
    // time. A 256 x 128 mip needs 32768 pixels and 131072 bytes; the 64-bit product cannot
    // overflow.
    const auto Fits = [&]
    {
        if (!IsInGameThread() || bThumbnailsShutDown || IsEngineExitRequested() || IsGarbageCollecting() ||
            !IsTextureUsable(Texture))
            return false;
        FTexturePlatformData* Data = Texture->GetPlatformData();
        if (Data == nullptr || Data->PixelFormat != PF_B8G8R8A8 || Data->Mips.empty())
            return false;
        const FTexture2DMipMap& Mip = Data->Mips[0];
        return int64(Mip.SizeX) * Mip.SizeY == int64(Pixels.size()) && !Mip.BulkData.IsLocked() &&
               Mip.BulkData.GetBulkDataSize() == int64(Pixels.size()) * 4;
    };
    if (!Fits())
        return false;
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    void* Bytes = Bulk.Lock(LOCK_READ_WRITE);
    if (Bytes == nullptr)
        return false;
    std::memcpy(Bytes, Pixels.data(), Pixels.size() * 4);
    Bulk.Unlock();
    // A false from here on comes after the bytes were copied, so the mip may already hold the new
    // pixels.
    if (!Fits())
        return false;
    Texture->UpdateResource();
    return true;
}

UTexture2D* StartViewportThumbnail(UObject* WorldContextObject, int32 Width, int32 Height)
{
    if (!IsInGameThread() || bThumbnailsShutDown || IsEngineExitRequested() || IsGarbageCollecting() ||
        WorldContextObject == nullptr || WorldContextObject->IsGarbage() || Width < 1 || Width > 16384 ||
        Height < 1 || Height > 16384 || GEngine == nullptr)
        return nullptr;
    UWorld* World = GEngine->GetWorldFromContextObject(WorldContextObject);
    FViewport* Viewport = ViewportOfWorld(World);
    if (Viewport == nullptr || Viewport->GetSizeXY().X <= 0 || Viewport->GetSizeXY().Y <= 0)
        return nullptr;
    UTexture2D* Texture = UTexture2D::CreateTransient(Width, Height, PF_B8G8R8A8);
    if (!IsTextureUsable(Texture))
        return nullptr;
    // Set before the first write, because that write creates the resource from the texture's
    // settings.
    Texture->SRGB = true;
    const std::vector<FColor> Grey(size_t(Width) * Height, FColor(0x60, 0x60, 0x60, 0xFF));
    if (!UpdateTextureFromPixels(Texture, Grey))
        return nullptr;
    auto Job = std::make_shared<FViewportThumbnailJob>();
    Job->World = World;
    Job->Texture = Texture;
    // Rooted only once nothing can fail any more, so the early returns leave no rooted texture
    // behind. After the job ends, the caller's own reference must keep it alive.
    Texture->AddToRoot();
    Job->ViewportRenderedHandle = UGameViewportClient::OnViewportRendered().AddLambda(
        [Job](FViewport* Drawn) { OnThumbnailViewportRendered(Job, Drawn); });
    ThumbnailJobs.push_back(Job);
    return Texture;
}

void CancelAllThumbnails()
{
    // Raised first so that no new job can start while the old ones are being ended.
    bThumbnailsShutDown = true;
    std::vector<std::shared_ptr<FViewportThumbnailJob>> Jobs = std::move(ThumbnailJobs);
    ThumbnailJobs.clear();
    for (const std::shared_ptr<FViewportThumbnailJob>& Job : Jobs)
        EndThumbnailJob(Job);
}

void ResetThumbnailShutdown()
{
    bThumbnailsShutDown = false;
}

void EndThumbnailJobsOfWorld(UWorld* World)
{
    // Works on a copy because EndThumbnailJob reorders and shrinks ThumbnailJobs, which would
    // upset a loop over the list itself.
    const std::vector<std::shared_ptr<FViewportThumbnailJob>> Jobs = ThumbnailJobs;
    for (const std::shared_ptr<FViewportThumbnailJob>& Job : Jobs)
        if (!Job->World.IsValid() || Job->World.Get() == World)
            EndThumbnailJob(Job);
}

int32 GetPendingThumbnailJobCount()
{
    return int32(ThumbnailJobs.size());
}
