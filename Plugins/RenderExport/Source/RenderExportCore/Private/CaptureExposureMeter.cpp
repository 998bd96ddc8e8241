/*
 * Measures the exposure of a capture by rendering a few small frames off screen, then lends the
 * view state that holds the adapted exposure to captures. An acquire hands out the kept meter when
 * world and request match and the idle time has not run out; otherwise it measures anew, which
 * builds the view states, renders the frames and frees the render target. A successful acquire
 * raises a user count and the matching release lowers it. The meter is destroyed once the count is
 * zero, either at once or by a ticker after the idle time. One unlocked static state holds all
 * this, so the calls belong on the game thread.
 */
#include "CaptureExposureMeter.h"

#include "CaptureBlendableAllowList.h"
#include "PanoramaExportServices.h"
#include "PanoramaFaces.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Containers/Ticker.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/PlatformTime.h"
#include "RendererSceneSubsystem.h"
#include "RenderImage.h"
#include "RenderingThread.h"
#include "SceneRenderer.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"
#include "String/Printf.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double Pi = 3.14159265358979323846;

// The one meter shared by captures, with what it was measured for and who still uses it.
struct FSharedMeterState
{
    std::unique_ptr<FCaptureExposureMeter> Meter;
    // Weak, so a kept meter does not keep its world alive, and a destroyed world no longer
    // matches.
    TWeakObjectPtr<UWorld> World;
    FExposureMeterRequest Request;
    // Set on acquire and on release; the reuse window is counted from here.
    double LastUseSeconds = 0.0;
    // Acquires not yet released. Users hold a raw pointer to the first view state, so the meter
    // must not be destroyed while this is above zero.
    int32 UserCount = 0;
    // A discard was wanted while the meter was in use; the last release carries it out.
    bool bReleasePending = false;
    FTSTicker::FDelegateHandle IdleReleaseHandle;
    FDelegateHandle WorldCleanupHandle;
    // Outlives the meter and its target; it feeds the status report alone.
    FIntPoint LastTargetSize = FIntPoint(0, 0);
};

// Never destroyed: the meter's view states go through the rendering thread, which is gone at exit.
FSharedMeterState& Shared()
{
    static FSharedMeterState* State = new FSharedMeterState();
    return *State;
}

bool NearlyEqual(double A, double B, double Tolerance)
{
    return std::fabs(A - B) <= Tolerance;
}

// Brings an angle difference into -180 to 180. Yaw 359.95 against 0 gives 359.95, then -0.05,
// which passes the 0.1 degree test in MeterRequestsMatch; a plain difference would fail it.
double WrappedDegrees(double Delta)
{
    double D = std::fmod(Delta, 360.0);
    if (D > 180.0)
        D -= 360.0;
    else if (D < -180.0)
        D += 360.0;
    return D;
}

// Negative settings count as 0, which turns reuse off: an acquire then measures anew and the last
// release discards at once.
double IdleSeconds()
{
    return std::max(double(RenderExportCVars::GetFloat("r.RenderExport.Panorama.MeterShareIdleSeconds")),
                    0.0);
}

// With no ticker pending this merely resets the handle, so callers need not check first.
void CancelIdleRelease()
{
    FSharedMeterState& S = Shared();
    if (S.IdleReleaseHandle.IsValid())
        FTSTicker::RemoveTicker(S.IdleReleaseHandle);
    S.IdleReleaseHandle.Reset();
}

ERenderAutoExposureMethod ToRenderMethod(EAutoExposureMethod Method)
{
    switch (Method)
    {
    case AEM_Basic:
        return ERenderAutoExposureMethod::Basic;
    case AEM_Manual:
        return ERenderAutoExposureMethod::Manual;
    // Anything that is neither basic nor manual is metered as a histogram.
    default:
        return ERenderAutoExposureMethod::Histogram;
    }
}

// The scene's own exposure method: that of its enabled post-process volume of the highest priority.
EAutoExposureMethod SceneExposureMethod(UWorld* World)
{
    const APostProcessVolume* Best = nullptr;
    for (AActor* Actor : World->GetActors())
    {
        const APostProcessVolume* Volume = Cast<APostProcessVolume>(Actor);
        // The strict comparison keeps the first volume found among equal priorities. The volume's
        // extent and the camera's position play no part.
        if (Volume && Volume->bEnabled && (!Best || Volume->Priority > Best->Priority))
            Best = Volume;
    }
    // Without an enabled volume the histogram method is assumed, so metering goes ahead.
    return Best ? Best->Settings.AutoExposureMethod : AEM_Histogram;
}

FString RotationText(const FRotator& R)
{
    return Printf("P=%f Y=%f R=%f", R.Pitch, R.Yaw, R.Roll);
}

// Manual is kept apart from Failed because it means that no metering is needed; MeasureExposure
// turns the two into 1 and 2.
enum class EMeterFrameResult
{
    Rendered,
    Manual,
    Failed
};

// Renders one metering frame and waits for it. The views are built on the game thread and handed
// to the rendering thread. The picture itself is dropped on return; the result is the eye
// adaptation left in the meter's view states.
EMeterFrameResult RenderMeterFrame(FCaptureExposureMeter& Meter, UWorld* World,
                                   const FExposureMeterRequest& Request, int32 FrameIndex)
{
    if (!Meter.RenderTarget || !Meter.RenderTarget->GameThread_GetRenderTargetResource())
        return EMeterFrameResult::Failed;
    FScene* Scene = URendererSceneSubsystem::GetScene(World);
    if (!Scene)
        return EMeterFrameResult::Failed;
    const FIntPoint Size(Meter.RenderTarget->SizeX, Meter.RenderTarget->SizeY);
    auto Family = std::make_shared<FSceneViewFamily>();
    Family->TargetSize = Size;
    Family->Time = World->GetTimeSeconds();
    Family->FrameNumber = uint32(FrameIndex);
    Family->RasterTechnique = ESceneRenderTechnique::Lumen;
    // The post-process chain with eye adaptation is all the meter needs.
    Family->EngineShowFlags.EyeAdaptation = true;

    std::vector<std::shared_ptr<FSceneView>> Views;
    const bool bPanorama = Request.Kind == 1;
    const int32 ViewCount = bPanorama ? PanoramaFaceCount : 1;
    for (int32 I = 0; I < ViewCount && I < int32(Meter.ViewStates.size()); ++I)
    {
        auto View = std::make_shared<FSceneView>();
        FIntRect Rect(0, 0, Size.X, Size.Y);
        // Keeps the half angle well inside 0 to 90 degrees, where its tangent is positive and
        // finite.
        double Fov = std::clamp(double(Request.FOV), 1.0, 170.0);
        FRotator Rotation = Request.Rotation;
        if (bPanorama)
        {
            const int32 N = Meter.FaceSize;
            // The faces lie in a grid of three columns and two rows. With N = 256, face 4 is in
            // column 1, row 1 and covers (256, 256) to (512, 512).
            Rect = FIntRect((I % 3) * N, (I / 3) * N, (I % 3 + 1) * N, (I / 3 + 1) * N);
            Fov = 90.0;
            // The request's rotation and FOV are not used for the sphere, which is why
            // MeterRequestsMatch ignores them for this kind.
            Rotation = GetPanoramaCubeFace(I).Rotation;
        }
        View->ViewLocation = Request.Location;
        View->ViewRotation = Rotation;
        View->UnscaledViewRect = Rect;
        // FOV times Pi / 360 is half the angle in radians: 90 degrees gives about 0.785. The near
        // plane is held at 0.01 or more, as a perspective matrix needs a positive one.
        View->ProjectionMatrix = MakeReversedZPerspectiveMatrix(Fov * Pi / 360.0, Rect.Width(), Rect.Height(),
                                                                std::max(double(Request.NearClip), 0.01));
        // Frame 0 jumps straight to the metered exposure; later frames let global illumination settle.
        View->bCameraCut = FrameIndex == 0;
        // The same state is used for this view in each frame of a measurement, so adaptation
        // carries on from the frame before.
        View->State = Meter.ViewStates[size_t(I)].get();
        FFinalPostProcessSettings& PP = View->FinalPostProcessSettings;
        if (Request.Exposure.bOverride)
        {
            PP.bOverride_AutoExposureMethod = true;
            PP.AutoExposureMethod = ToRenderMethod(Request.Exposure.Method);
            PP.bOverride_AutoExposureBias = true;
            PP.AutoExposureBias = Request.Exposure.Bias;
        }
        else
        {
            // The scene's own method is filled in here so that the manual test below sees it as
            // well.
            PP.AutoExposureMethod = ToRenderMethod(SceneExposureMethod(World));
        }
        Views.push_back(View);
    }
    // Happens when the meter has no view states; the front view is read next, so this test has to
    // come first.
    if (Views.empty())
        return EMeterFrameResult::Failed;
    // A manual scene needs no metering: stop before anything renders.
    if (Views.front()->FinalPostProcessSettings.AutoExposureMethod == ERenderAutoExposureMethod::Manual)
        return EMeterFrameResult::Manual;

    // Every post-process material is suppressed for the frame.
    const FBlendableAllowListScope AllowList(World, false, false);
    auto Image = std::make_shared<FRenderImage>();
    // The captured shared pointers keep family, views and image alive until the command has run.
    // The raw links between them are set here, just before the render that follows them.
    ENQUEUE_RENDER_COMMAND(RenderExportMeterFrame)
    (
        [Scene, Family, Views, Image]
        {
            Family->RenderTarget = Image.get();
            Family->Views.clear();
            for (const std::shared_ptr<FSceneView>& View : Views)
            {
                View->Family = Family.get();
                Family->Views.push_back(View.get());
            }
            RenderViewFamily(*Scene, *Family);
        });
    // Waits for the render, so the caller can read the exposure on the game thread, and so the
    // allow-list scope is still in force while the frame renders.
    FlushRenderingCommands();
    return EMeterFrameResult::Rendered;
}

// The handle marks the binding as done. It stays bound while meters come and go, until
// ShutdownSharedExposureMeter removes it.
void BindWorldCleanupOnce()
{
    FSharedMeterState& S = Shared();
    if (S.WorldCleanupHandle.IsValid())
        return;
    S.WorldCleanupHandle = FWorldDelegates::OnWorldCleanup.AddLambda(
        [](UWorld* Cleaned, bool, bool)
        {
            FSharedMeterState& State = Shared();
            // Other worlds being cleaned up leave the meter alone. If a capture still uses it, the
            // discard is put off until the last release.
            if (Cleaned && State.Meter && Cleaned == State.World.Get())
                DiscardSharedMeter();
        });
}
} // namespace

// Tells whether a measurement made for one request can serve the other. The exposure settings must
// agree almost exactly, while the location may differ by up to 1 unit on each axis.
bool MeterRequestsMatch(const FExposureMeterRequest& A, const FExposureMeterRequest& B)
{
    const FRenderCaptureExposure& E = A.Exposure;
    const FRenderCaptureExposure& F = B.Exposure;
    constexpr double Tiny = 1e-8;
    if (A.Kind != B.Kind || E.bOverride != F.bOverride || E.Method != F.Method ||
        E.bApplyPhysicalCameraExposure != F.bApplyPhysicalCameraExposure ||
        !NearlyEqual(E.Bias, F.Bias, Tiny) || !NearlyEqual(E.MinBrightness, F.MinBrightness, Tiny) ||
        !NearlyEqual(E.MaxBrightness, F.MaxBrightness, Tiny) ||
        !NearlyEqual(E.CameraShutterSpeed, F.CameraShutterSpeed, Tiny) ||
        !NearlyEqual(E.CameraISO, F.CameraISO, Tiny) ||
        !NearlyEqual(E.CameraAperture, F.CameraAperture, Tiny))
        return false;
    if (!NearlyEqual(A.Location.X, B.Location.X, 1.0) || !NearlyEqual(A.Location.Y, B.Location.Y, 1.0) ||
        !NearlyEqual(A.Location.Z, B.Location.Z, 1.0))
        return false;
    // The six faces cover the whole sphere, so rotation, FOV and size do not affect the
    // measurement.
    if (A.Kind == 1)
        return true;
    return std::fabs(WrappedDegrees(A.Rotation.Pitch - B.Rotation.Pitch)) <= 0.1 &&
           std::fabs(WrappedDegrees(A.Rotation.Yaw - B.Rotation.Yaw)) <= 0.1 &&
           std::fabs(WrappedDegrees(A.Rotation.Roll - B.Rotation.Roll)) <= 0.1 &&
           NearlyEqual(A.FOV, B.FOV, 0.01) && A.Size == B.Size;
}

// Frees the target and leaves the view states alone, so it can run after a successful measurement.
// Without a target it does nothing.
void FCaptureExposureMeter::ReleaseRenderTarget()
{
    if (!RenderTarget)
        return;
    RenderTarget->ReleaseResource();
    // Undoes the AddToRoot of MeasureExposure; a target left rooted would never be garbage
    // collected.
    if (RenderTarget->IsRooted())
        RenderTarget->RemoveFromRoot();
    RenderTarget = nullptr;
}

void FCaptureExposureMeter::ResetMeter()
{
    // The renderer may still hold the states in a queued frame; they go on the rendering thread.
    if (!ViewStates.empty())
    {
        ENQUEUE_RENDER_COMMAND(RenderExportReleaseMeterViewStates)
        ([States = std::move(ViewStates)]() mutable { States.clear(); });
        ViewStates.clear();
    }
    ReleaseRenderTarget();
    FaceSize = 0;
}

// Returns 0 when measured, 1 when the exposure is manual and 2 on failure. After 0 the meter keeps
// its view states but no target. A missing world or scene returns before the meter is touched; the
// later exits with 1 or 2 leave it empty.
int32 MeasureExposure(FCaptureExposureMeter& Meter, UWorld* World, const FExposureMeterRequest& Request)
{
    if (!World || !URendererSceneSubsystem::GetScene(World))
        return 2;
    const char* Tag = Request.Kind == 2 ? "[StillMeter]" : "[PanoMeter]";
    const double Start = FPlatformTime::Seconds();
    FIntPoint TargetSize;
    int32 StateCount = 1;
    if (Request.Kind == 1)
    {
        const int32 N =
            std::clamp(RenderExportCVars::GetInt("r.RenderExport.Panorama.MeterFaceSize"), 32, 1024);
        StateCount = PanoramaFaceCount;
        // Room for three by two faces: N = 256 gives 768 x 512.
        TargetSize = FIntPoint(3 * N, 2 * N);
    }
    else
    {
        const int32 H = std::clamp(RenderExportCVars::GetInt("r.RenderExport.Meter.StillHeight"), 32, 1024);
        // A request without a height would divide by zero, so it is metered at 16:9.
        const double Aspect =
            Request.Size.Y < 1 ? 16.0 / 9.0 : double(Request.Size.X) / double(Request.Size.Y);
        // The width follows the request's aspect ratio: 1920 x 1080 at H = 360 gives 640. The
        // limits catch extremely narrow or wide frames.
        const int32 W = int32(std::clamp(std::llround(H * Aspect), 32LL, 4096LL));
        TargetSize = FIntPoint(W, H);
    }
    Meter.ResetMeter();
    // A third of the width is the face size again, 768 / 3 = 256. Zero stands for a single view.
    Meter.FaceSize = Request.Kind == 1 ? TargetSize.X / 3 : 0;
    for (int32 I = 0; I < StateCount; ++I)
        Meter.ViewStates.push_back(std::make_shared<FSceneViewState>());
    // The six faces share one origin, so their eye adaptation is one.
    for (int32 I = 1; I < StateCount; ++I)
        Meter.ViewStates[size_t(I)]->ShareOrigin(Meter.ViewStates[0].get());

    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
    Target->ClearColor = FLinearColor(0, 0, 0, 1);
    Target->InitCustomFormat(std::max(TargetSize.X, 32), std::max(TargetSize.Y, 32), PF_FloatRGBA, true);
    Target->UpdateResourceImmediate(true);
    // Rooted so that garbage collection cannot take the target during the measurement;
    // ReleaseRenderTarget removes it again.
    Target->AddToRoot();
    Meter.RenderTarget = Target;
    Shared().LastTargetSize = FIntPoint(Target->SizeX, Target->SizeY);
    if (!Target->GameThread_GetRenderTargetResource() || Meter.ViewStates.empty())
    {
        UE_LOG(LogRenderExport, Warning, "%s 资源分配失败，放弃测光。", Tag);
        Meter.ResetMeter();
        return 2;
    }

    // At least one frame is rendered, since the exposure is read from the view state afterwards.
    const int32 Frames = std::clamp(RenderExportCVars::GetInt("r.RenderExport.Panorama.MeterFrames"), 1, 32);
    FString PerFrame;
    for (int32 I = 0; I < Frames; ++I)
    {
        const EMeterFrameResult Frame = RenderMeterFrame(Meter, World, Request, I);
        // Found on the first frame, before anything was rendered, so giving up here costs little.
        if (Frame == EMeterFrameResult::Manual)
        {
            UE_LOG(LogRenderExport, Log,
                   "%s 曝光是确定值(手动曝光)，跳过测光（行为与本功能引入前完全一致）。", Tag);
            Meter.ResetMeter();
            return 1;
        }
        if (Frame == EMeterFrameResult::Failed)
        {
            UE_LOG(LogRenderExport, Warning, "%s 第 %d 帧渲染失败，放弃测光。", Tag, I);
            Meter.ResetMeter();
            return 2;
        }
        // Collected for the log line below, to show how the exposure settles; the result does not
        // depend on it.
        PerFrame += Printf("%s%s#%d=%.5f", I > 0 ? " " : "", Tag, I,
                           Meter.ViewStates[0]->GetLastEyeAdaptationExposure());
    }
    // State 0 speaks for all the faces, because the others share its origin.
    const float E = Meter.ViewStates[0]->GetLastEyeAdaptationExposure();
    const bool bBufferValid = Meter.ViewStates[0]->HasValidEyeAdaptationBuffer();
    const FString What = Request.Kind == 1
                             ? Printf("整球 6 面 %d^2 拼屏", Meter.FaceSize)
                             : Printf("%s前向画面 rot=%s fov=%.1f", Request.Kind == 2 ? "单图" : "全景镜头",
                                      RotationText(Request.Rotation).c_str(), Request.FOV);
    // The logarithm turns the exposure into stops, 0.5 being -1.0. It has no finite value at zero
    // or below, hence the question mark.
    UE_LOG(LogRenderExport, Log,
           "%s 测光完成: %s %dx%d x %d 帧, 用时 %.0fms | 曝光=%.5f (%s) bufferValid=%d | 逐帧(滞后一帧, "
           "看收敛): %s",
           Tag, What.c_str(), Target->SizeX, Target->SizeY, Frames,
           (FPlatformTime::Seconds() - Start) * 1000.0, E,
           E > 0.0f ? Printf("%+.1f档", std::log2(E)).c_str() : "?", int32(bBufferValid), PerFrame.c_str());
    // This is a warning and not a failure: the function still returns 0 and the view states are
    // kept.
    if (!bBufferValid)
    {
        UE_LOG(LogRenderExport, Warning,
               "%s 测光 view state 没有有效的 eye adaptation buffer —— "
               "共享会退化成「第一个面/块自己测光」，亮度可能逐面/逐块不一致。"
               "先查测光 pass 有没有真的跑后处理链。",
               Tag);
    }
    // Users need the view states alone, so a meter kept for reuse holds no render target.
    Meter.ReleaseRenderTarget();
    return 0;
}

// Lends out the first view state of the shared meter, measuring first if needed. A non-null result
// must be given back through ReleaseSharedExposureMeter. Null means no shared exposure: metering
// is off, there is no scene, the exposure is manual, the measurement failed, or the meter in use
// cannot serve this request. A null result adds no user.
FSceneViewState* AcquireSharedExposureMeter(UWorld* World, const FExposureMeterRequest& Request)
{
    FSharedMeterState& S = Shared();
    // Stops the countdown begun by an earlier release; the last release starts a new one.
    CancelIdleRelease();
    if (RenderExportCVars::GetInt("r.RenderExport.Panorama.AutoExposureMeter") == 0)
    {
        // With metering switched off a kept meter goes too, or is marked for release if still in
        // use.
        DiscardSharedMeter();
        return nullptr;
    }
    if (!World || !URendererSceneSubsystem::GetScene(World))
        return nullptr;
    BindWorldCleanupOnce();
    const double I = IdleSeconds();
    const double Now = FPlatformTime::Seconds();
    if (S.Meter)
    {
        // The request, the world and the age must all fit. With an idle time of 30 seconds, a
        // meter last used 12 seconds ago is reused and one from 31 seconds ago is not. An idle
        // time of 0 rules out reuse.
        if (S.World.Get() == World && MeterRequestsMatch(Request, S.Request) && I > 0.0 &&
            Now - S.LastUseSeconds <= I && !S.Meter->ViewStates.empty())
        {
            UE_LOG(LogRenderExport, Log,
                   "[Meter] 复用上一次的测光结果（同一取景+同一曝光设置, 距上次 %.1fs <= %.0fs）。",
                   Now - S.LastUseSeconds, I);
            S.LastUseSeconds = Now;
            ++S.UserCount;
            return S.Meter->ViewStates[0].get();
        }
        // Replacing the meter now would destroy the view state that the other capture's views
        // point to.
        if (S.UserCount > 0)
        {
            UE_LOG(LogRenderExport, Warning,
                   "[Meter] 另一项抓图仍在使用共享曝光，当前请求的测光设置不同；为避免悬空 view "
                   "state，本次不测光。");
            return nullptr;
        }
        DiscardSharedMeter();
    }
    // Measured into a local object, so a failure or a manual exposure leaves the shared state
    // without a meter.
    auto Meter = std::make_unique<FCaptureExposureMeter>();
    if (MeasureExposure(*Meter, World, Request) != 0)
        return nullptr;
    S.Meter = std::move(Meter);
    S.World = World;
    S.Request = Request;
    S.LastUseSeconds = Now;
    S.UserCount = 1;
    S.bReleasePending = false;
    return S.Meter->ViewStates.empty() ? nullptr : S.Meter->ViewStates[0].get();
}

// Gives back one acquire. Null, a state that is not the current meter's, or a release too many is
// ignored, so the count cannot fall below zero.
void ReleaseSharedExposureMeter(FSceneViewState* ViewState, bool bKeep)
{
    FSharedMeterState& S = Shared();
    if (!ViewState || !S.Meter || S.Meter->ViewStates.empty() || S.Meter->ViewStates[0].get() != ViewState ||
        S.UserCount <= 0)
        return;
    // One user that does not want the meter kept is enough: the mark stays until the last release,
    // whatever the others pass.
    if (!bKeep)
        S.bReleasePending = true;
    S.LastUseSeconds = FPlatformTime::Seconds();
    S.UserCount = std::max(S.UserCount - 1, 0);
    if (S.UserCount > 0)
        return;
    const double I = IdleSeconds();
    // The count is zero here, so the discard goes through instead of being put off again.
    if (S.bReleasePending || I <= 0.0)
    {
        DiscardSharedMeter();
        return;
    }
    CancelIdleRelease();
    // Fires once after the idle time; returning false removes the ticker.
    S.IdleReleaseHandle = FTSTicker::GetCoreTicker().AddTicker("RenderExportMeterIdleRelease", float(I),
                                                               [](float)
                                                               {
                                                                   FSharedMeterState& State = Shared();
                                                                   // Reset first, so the CancelIdleRelease inside
                                                                   // DiscardSharedMeter does not try to remove the
                                                                   // ticker that is running.
                                                                   State.IdleReleaseHandle.Reset();
                                                                   if (State.UserCount == 0)
                                                                       DiscardSharedMeter();
                                                                   return false;
                                                               });
}

// Destroys the meter and forgets its world and request. While it has users it just sets the mark
// that makes the last release do so.
void DiscardSharedMeter()
{
    FSharedMeterState& S = Shared();
    if (S.UserCount >= 1)
    {
        S.bReleasePending = true;
        return;
    }
    CancelIdleRelease();
    if (S.Meter)
    {
        UE_LOG(LogRenderExport, Log, "[PanoMeter] 释放测光 view state。");
        S.Meter.reset();
    }
    S.World = nullptr;
    S.Request = FExposureMeterRequest();
    S.bReleasePending = false;
}

void ShutdownSharedExposureMeter()
{
    FSharedMeterState& S = Shared();
    // Forces the count to zero so the discard cannot be put off. Captures must have ended by now,
    // since a borrowed view state would be left dangling.
    S.UserCount = 0;
    DiscardSharedMeter();
    if (S.WorldCleanupHandle.IsValid())
        FWorldDelegates::OnWorldCleanup.Remove(S.WorldCleanupHandle);
    // An empty handle lets a later acquire bind the delegate again.
    S.WorldCleanupHandle.Reset();
}

// Takes a snapshot without changing the meter. The target size may belong to a target that has
// already been released.
FSharedExposureMeterStatus GetSharedExposureMeterStatus()
{
    const FSharedMeterState& S = Shared();
    FSharedExposureMeterStatus Status;
    Status.bHasMeter = S.Meter != nullptr;
    Status.UserCount = S.UserCount;
    Status.bReleasePending = S.bReleasePending;
    Status.bIdleReleasePending = S.IdleReleaseHandle.IsValid();
    Status.ViewStateCount = S.Meter ? int32(S.Meter->ViewStates.size()) : 0;
    Status.bHoldsRenderTarget = S.Meter && S.Meter->RenderTarget;
    Status.LastTargetSize = S.LastTargetSize;
    return Status;
}

FSceneViewState* FPanoramaExportServices::AcquireSharedExposureMeter(UWorld* World,
                                                                     const FExposureMeterRequest& Request)
{
    // The leading :: picks the free function; without it the member would call itself without end.
    return ::AcquireSharedExposureMeter(World, Request);
}

void FPanoramaExportServices::ReleaseSharedExposureMeter(FSceneViewState* State, bool bKeepForReuse)
{
    ::ReleaseSharedExposureMeter(State, bKeepForReuse);
}
