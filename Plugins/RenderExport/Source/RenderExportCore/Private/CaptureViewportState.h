// The isolation state that every overlapping viewport-isolation lease shares: the pinned upscaling,
// frame-generation and Reflex variables, the suspended world rendering of the game viewport and the
// staged restoration afterwards. The first lease creates it; it lives while some lease holds it.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "RenderCaptureEnv.h"
#include "UObject/WeakObjectPtr.h"

#include <functional>
#include <memory>
#include <vector>

class UGameViewportClient;
class URenderCaptureViewportGuard;
class UWorld;

enum class ECaptureViewportPhase : uint8
{
    Suspending = 0,
    Ready = 1,
    NativeViewport = 2,
    UpscalingRestored = 3,
    FrameGenerationWarmup = 4,
    TearingDown = 5,
    Finished = 6,
};

class FCaptureViewportState : public std::enable_shared_from_this<FCaptureViewportState>
{
public:
    ~FCaptureViewportState();

    FRenderCaptureEnv UpscalingPins;
    FRenderCaptureEnv FrameGenerationPins;
    FRenderCaptureEnv ReflexPins;
    TWeakObjectPtr<UGameViewportClient> ViewportClient;
    TWeakObjectPtr<UWorld> World;
    std::vector<TWeakObjectPtr<URenderCaptureViewportGuard>> Leases;
    FDelegateHandle EndDrawHandle;
    FDelegateHandle WorldCleanupHandle;
    FDelegateHandle EnginePreExitHandle;
    ECaptureViewportPhase Phase = ECaptureViewportPhase::Suspending;
    int32 LeaseCount = 0;
    bool bSavedWorldRenderingDisabled = false;
    bool bFrameSeen = false;
    bool bInStep = false;
    bool bStreamlineSuspended = false;
    bool bStreamlineDrained = false;
    bool bFrameGenerationRestored = false;
    int32 FrameGenerationWarmupLeft = 0;
    uint64 LastRealFrame = 0;
    uint64 LastStepFrame = ~uint64(0); // no step yet: the first one runs even in engine frame 0
    double PhaseStartSeconds = 0.0;
    double RetryAtSeconds = -1.0;
    // Whether the viewport client was recorded at all (a client that was never there cannot be lost).
    bool bHadViewportClient = false;
    // Whether the isolation ever became ready; until then nothing was rendered against it.
    bool bWasReady = false;

    bool IsRestoring() const
    {
        return Phase >= ECaptureViewportPhase::NativeViewport && Phase <= ECaptureViewportPhase::TearingDown;
    }

    void AddLease(URenderCaptureViewportGuard* Guard);
    void ReleaseLease(URenderCaptureViewportGuard* Guard, bool bImmediate);
    void BeginSuspension();
    void Step();
    void Advance();
    void SetPhase(ECaptureViewportPhase NewPhase);
    void RestoreNativeViewport();
    void Teardown();
    void Finish(bool bRestored);
    void UnbindHandlers();
    bool HasRealViewport() const;
    bool DrainStreamline();
    void ResumeStreamline();
    void OnViewportEndDraw();

    // The process's current state (weakly held), or null.
    static std::shared_ptr<FCaptureViewportState> GetCurrent();
    static void SetCurrent(const std::shared_ptr<FCaptureViewportState>& State);

    // Platform seconds; tests replace the clock (an empty function restores the platform's).
    static double Now();
    static void SetClockForTesting(std::function<double()> Clock);
};

// Submits the immediate command list and blocks until the GPU is idle (not under the null RHI), then
// waits until the rendering thread has run everything enqueued so far.
void DrainGpu();
