/*
 * Hands out guards that hold leases on one shared viewport suspension. Acquire joins the current
 * state or starts a new one, and the caller polls IsReady before rendering. Ticking a guard moves
 * the shared state forward. Release gives up the lease, after which IsReleased has to be polled,
 * as the restore may take more ticks.
 */
#include "RenderCaptureViewportGuard.h"

#include "CaptureViewportState.h"
#include "RenderExportLog.h"

#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(URenderCaptureViewportGuard, "RenderExport")
{
    constexpr EFunctionFlags Static = EFunctionFlags::Public | EFunctionFlags::Static |
                                      EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
    Class.Function("Acquire", &URenderCaptureViewportGuard::Acquire, Static);
    Class.Function("IsReady", &URenderCaptureViewportGuard::IsReady,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("IsReleased", &URenderCaptureViewportGuard::IsReleased,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("IsViewportIsolated", &URenderCaptureViewportGuard::IsViewportIsolated, Static);
    Class
        .Function("Release", &URenderCaptureViewportGuard::Release, {"bImmediate"},
                  EFunctionFlags::Public | EFunctionFlags::ScriptCallable)
        .Default("bImmediate", "false");
}

URenderCaptureViewportGuard::URenderCaptureViewportGuard() = default;

URenderCaptureViewportGuard::~URenderCaptureViewportGuard()
{
    State.reset();
}

URenderCaptureViewportGuard* URenderCaptureViewportGuard::Acquire()
{
    URenderCaptureViewportGuard* Guard = NewObject<URenderCaptureViewportGuard>(GetTransientPackage());
    // Rooted so that garbage collection leaves the guard alone until MarkReleased.
    Guard->AddToRoot();
    Guard->State = FCaptureViewportState::GetCurrent();
    // A state on its way back cannot be joined; the guard is unrooted at once and the caller gets
    // null.
    if (Guard->State && Guard->State->IsRestoring())
    {
        UE_LOG(LogRenderExport, Warning,
               "[CaptureViewport] acquire deferred: the preceding export is still restoring the viewport");
        Guard->MarkReleased();
        return nullptr;
    }
    if (Guard->State && Guard->State->Phase != ECaptureViewportPhase::Finished)
    {
        Guard->State->AddLease(Guard);
        return Guard;
    }
    Guard->State = std::make_shared<FCaptureViewportState>();
    // Published before the suspension begins, so a later Acquire joins this state.
    FCaptureViewportState::SetCurrent(Guard->State);
    Guard->State->AddLease(Guard);
    // The local reference keeps the state alive through BeginSuspension even if the guard's own is
    // dropped.
    const std::shared_ptr<FCaptureViewportState> State = Guard->State;
    State->BeginSuspension();
    return Guard;
}

bool URenderCaptureViewportGuard::IsReady() const
{
    // False as soon as a release is requested, even while the shared phase is still Ready for
    // other leases.
    return !bReleaseRequested && !bReleased && State && State->Phase == ECaptureViewportPhase::Ready;
}

bool URenderCaptureViewportGuard::IsSuspending() const
{
    return !bReleased && State && State->Phase == ECaptureViewportPhase::Suspending;
}

bool URenderCaptureViewportGuard::IsViewportIsolated()
{
    const std::shared_ptr<FCaptureViewportState> State = FCaptureViewportState::GetCurrent();
    return State && State->Phase != ECaptureViewportPhase::Finished;
}

void URenderCaptureViewportGuard::MarkReleased()
{
    bReleaseRequested = true;
    bReleased = true;
    // The check lets this run on a guard that is no longer rooted.
    if (IsRooted())
        RemoveFromRoot();
}

void URenderCaptureViewportGuard::Release(bool bImmediate)
{
    if (bReleased)
        return;
    const std::shared_ptr<FCaptureViewportState> Keep = State;
    // The first call gives up the lease. A later one acts only if immediate, and then tears the
    // state down without waiting.
    if (!bReleaseRequested)
    {
        bReleaseRequested = true;
        if (Keep)
            Keep->ReleaseLease(this, bImmediate);
        else
            MarkReleased();
    }
    else if (bImmediate && Keep)
    {
        Keep->Teardown();
    }
}

bool URenderCaptureViewportGuard::IsTickable() const
{
    // Class defaults and archetypes hold no lease and are not ticked.
    return !HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject) && !bReleased && State != nullptr;
}

void URenderCaptureViewportGuard::Tick(float /*DeltaTime*/)
{
    if (const std::shared_ptr<FCaptureViewportState> Keep = State)
        Keep->Step();
}

void URenderCaptureViewportGuard::BeginDestroy()
{
    if (!bReleased && State)
    {
        const std::shared_ptr<FCaptureViewportState> Keep = State;
        // A guard destroyed early still lets go: a pending release is forced through, otherwise
        // the lease is returned immediately.
        if (bReleaseRequested)
        {
            Keep->Teardown();
        }
        else
        {
            bReleaseRequested = true;
            Keep->ReleaseLease(this, true);
        }
    }
    Super::BeginDestroy();
}
