// The viewport-isolation lease a capture holds while it runs: acquired at the start, ready once the
// viewport's upscaling, frame generation and Reflex are off and the GPU and Streamline inputs are
// drained, released at the end. Overlapping leases share one FCaptureViewportState. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Tickable.h"
#include "UObject/Object.h"

#include <memory>

class FCaptureViewportState;

class URenderCaptureViewportGuard : public UObject, public FTickableGameObject
{
    VELMORA_CLASS(URenderCaptureViewportGuard, UObject)
    URenderCaptureViewportGuard();
    ~URenderCaptureViewportGuard() override;

    // A new lease of the current isolation (starting one when none runs); null while the previous
    // isolation is still restoring the viewport.
    static URenderCaptureViewportGuard* Acquire();
    bool IsReady() const;
    bool IsReleased() const { return bReleased; }
    // The lease is open and its isolation has not become ready yet.
    bool IsSuspending() const;
    static bool IsViewportIsolated();
    // Ends the lease; bImmediate restores everything at once (for every lease of the state).
    void Release(bool bImmediate);

    // Sets both flags and leaves the root set.
    void MarkReleased();

    // FTickableGameObject
    void Tick(float DeltaTime) override;
    bool IsTickable() const override;
    bool IsTickableWhenPaused() const override { return true; }
    ETickableTickType GetTickableTickType() const override { return ETickableTickType::Conditional; }

    void BeginDestroy() override;

    std::shared_ptr<FCaptureViewportState> State;
    bool bReleaseRequested = false;
    bool bReleased = false;
};
