// The shared exposure meter: a few small frames of the capture's framing rendered into view states of
// its own until the renderer's eye adaptation settles, then lent to the capture, whose views take
// their exposure from it, so every tile (or every face of a panorama) has one exposure. Consecutive
// captures of the same framing and exposure settings reuse it within an idle window. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "RenderCaptureTypes.h"

#include <memory>
#include <vector>

class FSceneViewState;
class UTextureRenderTarget2D;
class UWorld;

struct FExposureMeterRequest
{
    uint8 Kind = 0; // 1 panorama, 2 still (0 only in the reset record)
    FVector Location = FVector::ZeroVector;
    FRotator Rotation;
    float FOV = 90.0f; // horizontal, degrees
    FIntPoint Size = FIntPoint(0, 0);
    float NearClip = 10.0f;
    FRenderCaptureExposure Exposure;
};

// Same kind and exposure settings and (within tolerances) the same place; a panorama ignores
// direction, field of view and size. NearClip is not compared.
bool MeterRequestsMatch(const FExposureMeterRequest& A, const FExposureMeterRequest& B);

class FCaptureExposureMeter
{
public:
    ~FCaptureExposureMeter() { ResetMeter(); }
    // Destroys the view states and releases the render target.
    void ResetMeter();
    void ReleaseRenderTarget();

    std::vector<std::shared_ptr<FSceneViewState>> ViewStates; // 1 for a still, 6 for a panorama
    UTextureRenderTarget2D* RenderTarget = nullptr;           // in the root set while held
    int32 FaceSize = 0;                                       // cube-face side of a panorama meter
};

// 0 measured, 1 manual exposure (nothing measured), 2 failure.
int32 MeasureExposure(FCaptureExposureMeter& Meter, UWorld* World, const FExposureMeterRequest& Request);

// The metered view state for the capture's views, or null when no metering applies; a non-null result
// makes the caller a user who must hand it back exactly once.
FSceneViewState* AcquireSharedExposureMeter(UWorld* World, const FExposureMeterRequest& Request);
// bKeep false asks for the meter to be discarded when its last user leaves.
void ReleaseSharedExposureMeter(FSceneViewState* ViewState, bool bKeep);
// Discards the shared meter now, or once its last user leaves.
void DiscardSharedMeter();
// Module shut-down: forgets every user, discards the meter and unbinds from world cleanup.
void ShutdownSharedExposureMeter();

// What tests look at.
struct FSharedExposureMeterStatus
{
    bool bHasMeter = false;
    int32 UserCount = 0;
    bool bReleasePending = false;
    bool bIdleReleasePending = false;
    int32 ViewStateCount = 0;
    bool bHoldsRenderTarget = false;
    FIntPoint LastTargetSize = FIntPoint(0, 0);
};
FSharedExposureMeterStatus GetSharedExposureMeterStatus();
