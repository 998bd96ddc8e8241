/*
 * Isolates the game viewport while captures run, then brings its settings back in stages.
 * BeginSuspension hooks the viewport and pins the variables, and Step moves the phase forward at
 * most once per engine frame. The normal path is Suspending, Ready, NativeViewport,
 * UpscalingRestored, FrameGenerationWarmup and Finished; with a real viewport, each move waits for
 * a newly drawn frame. Guards hold leases, and giving back the last one starts the restore.
 * Teardown is the short way out for exit, a lost viewport or an immediate release, and it stays in
 * TearingDown for a retry when the drain fails.
 */
#include "CaptureViewportState.h"

#include "RenderCaptureSession.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"
#include "IStreamlineCoreModule.h"
#include "Misc/CoreDelegates.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"
#include "RHI.h"
#include "RHICommandList.h"

#include <algorithm>

namespace
{
// A weak pointer, so this global access does not keep the state alive once its last owner lets go.
std::weak_ptr<FCaptureViewportState>& CurrentState()
{
    static std::weak_ptr<FCaptureViewportState> State;
    return State;
}

// An empty function means the platform clock is used.
std::function<double()>& TestClock()
{
    static std::function<double()> Clock;
    return Clock;
}

// Serves both as the wait after a failed Streamline drain and as the interval between warnings
// about a missing viewport frame.
constexpr double RetrySeconds = 5.0;

bool HasRenderingDevice()
{
    return !GUsingNullRHI;
}

// Null when the module is not loaded; callers must check.
IStreamlineCoreModule* GetStreamline()
{
    return FModuleManager::GetModulePtr<IStreamlineCoreModule>("StreamlineCore");
}

// Writes back the value just read, so the variable is pinned at its present setting instead of
// being switched off. An unregistered name is skipped.
void PinOwnIntIfPresent(FRenderCaptureEnv& Env, const char* Name)
{
    if (IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
        Env.SetCVarInt(Name, Variable->GetInt());
}
} // namespace

FCaptureViewportState::~FCaptureViewportState()
{
    UnbindHandlers();
}

std::shared_ptr<FCaptureViewportState> FCaptureViewportState::GetCurrent()
{
    // Empty when no state exists or the last owner has gone.
    return CurrentState().lock();
}

void FCaptureViewportState::SetCurrent(const std::shared_ptr<FCaptureViewportState>& State)
{
    CurrentState() = State;
}

double FCaptureViewportState::Now()
{
    return TestClock() ? TestClock()() : FPlatformTime::Seconds();
}

void FCaptureViewportState::SetClockForTesting(std::function<double()> Clock)
{
    TestClock() = std::move(Clock);
}

// The command is only queued by the first part; the flush then waits until the render thread has
// run it, so on return the GPU is idle. Without a device there is nothing to idle and only the
// flush remains.
void DrainGpu()
{
    if (HasRenderingDevice())
    {
        ENQUEUE_RENDER_COMMAND(RenderExportViewportTransitionDrain)
        (
            [](FRHICommandListImmediate& RHICmdList)
            {
                RHICmdList.SubmitCommandsHint();
                RHICmdList.BlockUntilGPUIdle();
            });
    }
    FlushRenderingCommands();
}

void FCaptureViewportState::AddLease(URenderCaptureViewportGuard* Guard)
{
    // The count is kept apart from the list because the list holds weak pointers, whose guards may
    // die without giving their lease back.
    ++LeaseCount;
    Leases.emplace_back(Guard);
}

// The state must already be owned by a shared pointer, otherwise the weak pointer captured by the
// handlers is empty and they do nothing.
void FCaptureViewportState::BeginSuspension()
{
    UGameViewportClient* Client = GEngine ? GEngine->GameViewport : nullptr;
    const std::weak_ptr<FCaptureViewportState> Weak = weak_from_this();
    if (Client)
    {
        ViewportClient = Client;
        bHadViewportClient = true;
        World = Client->GetWorld();
        // Saved before Advance switches world rendering off, since every restore path writes this
        // value back.
        bSavedWorldRenderingDisabled = Client->bDisableWorldRendering;
        EndDrawHandle = Client->OnEndDraw().AddLambda(
            [Weak]
            {
                if (const std::shared_ptr<FCaptureViewportState> Self = Weak.lock())
                    Self->OnViewportEndDraw();
            });
    }
    // Cleanup of some other world is ignored, and nothing is torn down while a capture is still
    // running.
    WorldCleanupHandle = FWorldDelegates::OnWorldCleanup.AddLambda(
        [Weak](UWorld* Cleaned, bool, bool)
        {
            const std::shared_ptr<FCaptureViewportState> Self = Weak.lock();
            if (Self && Cleaned && Cleaned == Self->World.Get() &&
                URenderCaptureSession::GetRunningCaptureCount() == 0)
                Self->Teardown();
        });
    EnginePreExitHandle = FCoreDelegates::OnEnginePreExit.AddLambda(
        [Weak]
        {
            const std::shared_ptr<FCaptureViewportState> Self = Weak.lock();
            if (Self && URenderCaptureSession::GetRunningCaptureCount() == 0)
                Self->Teardown();
        });

    // The pins are split into three groups because they are restored at different times: upscaling
    // and Reflex together in the first stage, frame generation only after the viewport has warmed
    // up.
    FrameGenerationPins.SetCVarIntIfPresent("r.Streamline.DLSSG.RetainResourcesWhenOff", 1);
    FrameGenerationPins.SetCVarIntIfPresent("r.Streamline.DLSSG.Enable", 0);
    PinOwnIntIfPresent(FrameGenerationPins, "r.Streamline.DLSSG.FramesToGenerate");
    // Goes through the float interface, as an integer pin would cut a fraction such as 66.7.
    if (IConsoleVariable* ScreenPercentage = IConsoleManager::Get().FindConsoleVariable("r.ScreenPercentage"))
        UpscalingPins.SetCVarFloat("r.ScreenPercentage", ScreenPercentage->GetFloat());
    PinOwnIntIfPresent(UpscalingPins, "r.TemporalAA.Upsampling");
    PinOwnIntIfPresent(UpscalingPins, "r.AntiAliasingMethod");
    UpscalingPins.SetCVarIntIfPresent("r.NGX.DLSS.DenoiserMode", 0);
    UpscalingPins.SetCVarIntIfPresent("r.NGX.DLSS.Enable", 0);
    UpscalingPins.SetCVarIntIfPresent("r.TemporalAA.Upscaler", 0);
    ReflexPins.SetCVarIntIfPresent("t.Streamline.Reflex.Enable", 0);
    ReflexPins.SetCVarIntIfPresent("t.Streamline.Reflex.Mode", 0);

    Phase = ECaptureViewportPhase::Suspending;
    bFrameSeen = false;
    PhaseStartSeconds = Now();
    UE_LOG(LogRenderExport, Log,
           "[CaptureViewport] suspending viewport upscaling, frame generation and Reflex; leases=%d",
           LeaseCount);
    // In these cases no qualifying viewport frame will arrive, so the first step is taken at once
    // instead of waiting.
    if (!HasRenderingDevice() || !Client || bSavedWorldRenderingDisabled)
        Step();
}

// Tests the saved flag and not the current one, because the state itself disables world rendering
// while captures run.
bool FCaptureViewportState::HasRealViewport() const
{
    return HasRenderingDevice() && ViewportClient.IsValid() && !bSavedWorldRenderingDisabled;
}

// Notes that the viewport really drew the world, which is the proof Step waits for. Frames without
// world rendering, size, player or permission to render do not count, and only the first good one
// in each phase is recorded.
void FCaptureViewportState::OnViewportEndDraw()
{
    if (Phase == ECaptureViewportPhase::Ready || Phase == ECaptureViewportPhase::Finished || bFrameSeen)
        return;
    UGameViewportClient* Client = ViewportClient.Get();
    if (!Client || Client->bDisableWorldRendering)
        return;
    const FViewport* Viewport = Client->GetViewport();
    if (!Viewport || Viewport->GetSizeXY().X <= 0 || Viewport->GetSizeXY().Y <= 0)
        return;
    if (!GEngine || GEngine->GetNumGamePlayers(Client) < 1 || !GUIApplicationMayRender)
        return;
    bFrameSeen = true;
    LastRealFrame = GFrameCounter.load();
}

// Handles the reasons to give up first, then the waiting, and only then drains the GPU and
// advances.
void FCaptureViewportState::Step()
{
    if (Phase == ECaptureViewportPhase::Ready || Phase == ECaptureViewportPhase::Finished || bInStep)
        return;
    const uint64 Frame = GFrameCounter.load();
    // Several callers may step in the same frame; only the first has an effect.
    if (Frame == LastStepFrame)
        return;
    LastStepFrame = Frame;
    // Teardown and Finish may drop the last guard's reference while this runs.
    const std::shared_ptr<FCaptureViewportState> Keep = shared_from_this();
    // Teardown leaves this phase set when its drain failed, so later steps come back here to
    // retry.
    if (Phase == ECaptureViewportPhase::TearingDown)
    {
        Teardown();
        return;
    }
    // On exit a running capture still needs the isolation, so teardown waits for it.
    if (IsEngineExitRequested())
    {
        if (URenderCaptureSession::GetRunningCaptureCount() != 0)
            return;
        Teardown();
        return;
    }
    if (bHadViewportClient && !ViewportClient.IsValid())
    {
        UE_LOG(LogRenderExport, Warning,
               "[CaptureViewport] original viewport was destroyed; restoring feature settings immediately");
        Teardown();
        return;
    }
    const double NowSeconds = Now();
    if (Phase == ECaptureViewportPhase::Suspending && NowSeconds < RetryAtSeconds)
        return;
    if (HasRealViewport())
    {
        // The timeout only warns and restarts the timer; it never forces the phase on. A phase
        // begun at second 100 warns at about 105 and again at about 110.
        if (NowSeconds - PhaseStartSeconds >= RetrySeconds)
        {
            UE_LOG(
                LogRenderExport, Warning,
                "[CaptureViewport] waiting for a real viewport frame in phase=%d; preserving isolation and "
                "original settings",
                int32(Phase));
            PhaseStartSeconds = NowSeconds;
            return;
        }
        // The drawn frame must be older than the present one: a draw noted in frame 200 allows the
        // step from frame 201 on.
        if (!bFrameSeen || LastRealFrame >= Frame)
            return;
    }
    const bool bWasInStep = bInStep;
    bInStep = true;
    // Work already queued has to finish before the phase change alters the settings it was
    // recorded with.
    DrainGpu();
    Advance();
    bInStep = bWasInStep;
}

// Makes one transition per call. Ready has no case, because it is left only through a released
// lease or a teardown.
void FCaptureViewportState::Advance()
{
    switch (Phase)
    {
    case ECaptureViewportPhase::Suspending:
        if (DrainStreamline())
        {
            // World rendering is switched off only after the drain succeeded, so a failed attempt
            // leaves the viewport drawing and able to supply the frame the retry needs.
            if (UGameViewportClient* Client = ViewportClient.Get())
                Client->bDisableWorldRendering = true;
            Phase = ECaptureViewportPhase::Ready;
            bWasReady = true;
            UE_LOG(LogRenderExport, Log,
                   "[CaptureViewport] suspended; GPU and Streamline inputs drained and old DLSS-G resources "
                   "released; capture ready");
            // The last lease can be returned while the suspension is still under way. ReleaseLease
            // leaves that case alone, and the restore begins here.
            if (LeaseCount == 0)
                RestoreNativeViewport();
        }
        else
        {
            UE_LOG(LogRenderExport, Error,
                   "[CaptureViewport] Streamline input drain failed; capture remains blocked and original "
                   "feature "
                   "settings are retained for retry");
            // Forgetting the frame makes the retry wait for a fresh one as well as for the delay.
            bFrameSeen = false;
            RetryAtSeconds = Now() + RetrySeconds;
            PhaseStartSeconds = Now();
        }
        break;
    case ECaptureViewportPhase::NativeViewport:
        // Frame generation stays pinned here and comes back two phases later.
        UpscalingPins.RestoreAll();
        ReflexPins.RestoreAll();
        SetPhase(ECaptureViewportPhase::UpscalingRestored);
        UE_LOG(LogRenderExport, Log,
               "[CaptureViewport] native viewport frame complete; restoring original SR/RR and Reflex with "
               "frame "
               "generation off");
        break;
    case ECaptureViewportPhase::UpscalingRestored:
        bFrameGenerationRestored = false;
        FrameGenerationWarmupLeft =
            std::clamp(RenderExportCVars::GetInt("r.RenderExport.FrameGenerationRestoreWarmupFrames"), 0, 60);
        SetPhase(ECaptureViewportPhase::FrameGenerationWarmup);
        UE_LOG(LogRenderExport, Log,
               "[CaptureViewport] viewport warmed; keeping frame generation off for %d more viewport frames "
               "before "
               "restore",
               FrameGenerationWarmupLeft);
        break;
    case ECaptureViewportPhase::FrameGenerationWarmup:
        // Counts down first, then restores, then waits for one more step before finishing. With 2
        // warmup frames the phase takes four steps: 2 to 1, 1 to 0, restore, finish; with 0 it
        // takes two.
        if (bFrameGenerationRestored)
        {
            Finish(true);
        }
        else if (FrameGenerationWarmupLeft > 0)
        {
            --FrameGenerationWarmupLeft;
            SetPhase(ECaptureViewportPhase::FrameGenerationWarmup);
        }
        else
        {
            FrameGenerationPins.RestoreAll();
            bFrameGenerationRestored = true;
            SetPhase(ECaptureViewportPhase::FrameGenerationWarmup);
            UE_LOG(LogRenderExport, Log,
                   "[CaptureViewport] viewport history rebuilt after explicit Streamline drain; restoring "
                   "original "
                   "frame generation settings");
        }
        break;
    default:
        break;
    }
}

// Clearing the seen frame is what makes each restore stage wait for its own viewport frame.
void FCaptureViewportState::SetPhase(ECaptureViewportPhase NewPhase)
{
    Phase = NewPhase;
    bFrameSeen = false;
    PhaseStartSeconds = Now();
}

// Resumes Streamline before the world is drawn again, while all pinned settings are still held.
// Clearing the drained flag means that a teardown after this point has to drain anew.
void FCaptureViewportState::RestoreNativeViewport()
{
    if (bStreamlineSuspended)
    {
        if (IStreamlineCoreModule* Streamline = GetStreamline())
            Streamline->ResumeAfterOfflineRendering();
    }
    bStreamlineSuspended = false;
    bStreamlineDrained = false;
    if (UGameViewportClient* Client = ViewportClient.Get())
        Client->bDisableWorldRendering = bSavedWorldRenderingDisabled;
    SetPhase(ECaptureViewportPhase::NativeViewport);
    UE_LOG(LogRenderExport, Log,
           "[CaptureViewport] restoring native viewport first; DLSS, frame generation and Reflex remain off");
}

// A guard is marked released at once only if others still hold leases or the state has finished.
// The last one stays in the list and is marked by Finish, so its owner can wait until the viewport
// is really restored.
void FCaptureViewportState::ReleaseLease(URenderCaptureViewportGuard* Guard, bool bImmediate)
{
    if (Phase == ECaptureViewportPhase::Finished)
    {
        Guard->MarkReleased();
        return;
    }
    // An immediate release ends the isolation for all leases, not just for this guard.
    if (bImmediate)
    {
        Teardown();
        return;
    }
    --LeaseCount;
    if (LeaseCount < 1)
    {
        // While still Suspending, neither branch applies to a real viewport; Advance sees the zero
        // count later.
        if (IsEngineExitRequested() || !HasRealViewport())
            Teardown();
        else if (Phase != ECaptureViewportPhase::Suspending)
            RestoreNativeViewport();
        return;
    }
    const auto It = std::find_if(Leases.begin(), Leases.end(),
                                 [Guard](const TWeakObjectPtr<URenderCaptureViewportGuard>& Lease)
                                 { return Lease.Get() == Guard; });
    if (It != Leases.end())
        Leases.erase(It);
    Guard->MarkReleased();
}

// Restores everything in one go without waiting for viewport frames. It may return with the phase
// still TearingDown, in which case the leases stay held until a later step succeeds.
void FCaptureViewportState::Teardown()
{
    if (Phase == ECaptureViewportPhase::Finished)
        return;
    // Marking the guards released in Finish may drop the last owner, so a reference is held until
    // this method returns.
    const std::shared_ptr<FCaptureViewportState> Keep = shared_from_this();
    Phase = ECaptureViewportPhase::TearingDown;
    const bool bExiting = IsEngineExitRequested();
    // The retry delay applies only to an isolation that had become ready; engine exit does not
    // wait for it.
    if (!bExiting && bWasReady && Now() < RetryAtSeconds)
        return;
    DrainGpu();
    bool bRestored = false;
    // An isolation that never became ready has nothing rendered against it: giving it up does not
    // wait for a drain that keeps failing (its capture is waiting for IsReleased).
    if (bStreamlineDrained || DrainStreamline() || !bWasReady)
    {
        // Streamline is resumed before the frame generation pins are restored, so that feature is
        // not switched on while its inputs are suspended.
        UpscalingPins.RestoreAll();
        ReflexPins.RestoreAll();
        ResumeStreamline();
        FrameGenerationPins.RestoreAll();
        bRestored = true;
    }
    else if (!bExiting)
    {
        RetryAtSeconds = Now() + RetrySeconds;
        UE_LOG(LogRenderExport, Warning,
               "[CaptureViewport] Streamline input drain failed during teardown; retaining isolation and "
               "original "
               "settings for retry");
        return;
    }
    else
    {
        // On exit there is no later retry, so the other settings go back, but Streamline stays
        // suspended and frame generation stays pinned.
        UpscalingPins.RestoreAll();
        ReflexPins.RestoreAll();
        UE_LOG(LogRenderExport, Warning,
               "[CaptureViewport] Streamline input fence failed during teardown; frame generation remains "
               "suspended");
    }
    if (UGameViewportClient* Client = ViewportClient.Get())
        Client->bDisableWorldRendering = bSavedWorldRenderingDisabled;
    DrainGpu();
    Finish(bRestored);
}

void FCaptureViewportState::Finish(bool bRestored)
{
    // Set before the guards are told, so a release that comes back in from there takes the early
    // return in ReleaseLease.
    Phase = ECaptureViewportPhase::Finished;
    LeaseCount = 0;
    UnbindHandlers();
    std::vector<TWeakObjectPtr<URenderCaptureViewportGuard>> Released;
    // The list is emptied into a local one first, so it can be walked even if marking a guard
    // leads back into this state.
    Released.swap(Leases);
    for (const TWeakObjectPtr<URenderCaptureViewportGuard>& Lease : Released)
    {
        if (URenderCaptureViewportGuard* Guard = Lease.Get())
            Guard->MarkReleased();
    }
    if (bRestored)
        UE_LOG(LogRenderExport, Log,
               "[CaptureViewport] original viewport and feature settings restored; all leases released");
    else
        UE_LOG(LogRenderExport, Warning,
               "[CaptureViewport] exiting with Streamline suspended because its input drain failed; frame "
               "generation "
               "settings were not restored");
}

// Each handle is reset after removal, so the second call from the destructor finds nothing to do.
// If the viewport client is already gone, its handle is only cleared.
void FCaptureViewportState::UnbindHandlers()
{
    if (EndDrawHandle.IsValid())
    {
        if (UGameViewportClient* Client = ViewportClient.Get())
            Client->OnEndDraw().Remove(EndDrawHandle);
        EndDrawHandle.Reset();
    }
    if (WorldCleanupHandle.IsValid())
    {
        FWorldDelegates::OnWorldCleanup.Remove(WorldCleanupHandle);
        WorldCleanupHandle.Reset();
    }
    if (EnginePreExitHandle.IsValid())
    {
        FCoreDelegates::OnEnginePreExit.Remove(EnginePreExitHandle);
        EnginePreExitHandle.Reset();
    }
}

bool FCaptureViewportState::DrainStreamline()
{
    IStreamlineCoreModule* Streamline = GetStreamline();
    if (HasRenderingDevice() && Streamline)
    {
        // Set before the call, so a suspension that reports failure is still resumed later.
        bStreamlineSuspended = true;
        bStreamlineDrained = Streamline->SuspendForOfflineRendering();
        return bStreamlineDrained;
    }
    // Without a device or the module there are no inputs to drain, which counts as success and
    // lets the phase go on.
    bStreamlineDrained = true;
    return true;
}

void FCaptureViewportState::ResumeStreamline()
{
    if (bStreamlineSuspended)
    {
        if (IStreamlineCoreModule* Streamline = GetStreamline())
            Streamline->ResumeAfterOfflineRendering();
    }
    // Both flags are cleared even if the module has been unloaded meanwhile, so the next drain
    // starts from a known state.
    bStreamlineSuspended = false;
    bStreamlineDrained = false;
}
