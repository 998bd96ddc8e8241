// Which of a list of actors a camera would see: the frustum culls what lies outside the view, and two
// scene-depth captures (the occluders, then the candidates) cull what the occluders hide. Game thread;
// one call costs two synchronous captures.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraits.h"
#include <vector>

class AActor;

DECLARE_LOG_CATEGORY_EXTERN(LogMotionProbe, Log, All);

struct FMotionProbeCamera
{
    FVector Location = FVector::ZeroVector;
    FRotator Rotation = FRotator::ZeroRotator;
    float FOVDegrees = 90.0f; // horizontal
    float NearClip = 10.0f;
    // The shot the probe stands for; only its aspect ratio matters.
    int32 OutputWidth = 1920;
    int32 OutputHeight = 1080;
};
VELMORA_DECLARE_STRUCT(FMotionProbeCamera);

struct FMotionProbeResult
{
    std::vector<bool> Visible; // per candidate, in order
    bool bSucceeded = false;
    FString Error;
    int32 CulledByFrustum = 0;
    int32 CulledByDepth = 0;
    int32 TinyOnScreen = 0;
};
VELMORA_DECLARE_STRUCT(FMotionProbeResult);

class UMotionVisibilityProbe : public UObject
{
    VELMORA_CLASS(UMotionVisibilityProbe, UObject)

    // ProbeResolution: the capture's longer side (0: 960; limited to 64..960).
    static FMotionProbeResult ProbeMotionVisibility(const std::vector<AActor*>& Candidates,
                                                    const std::vector<AActor*>& Occluders,
                                                    const FMotionProbeCamera& Camera,
                                                    int32 ProbeResolution = 0);
    // Drops the cached capture component and render target.
    static void ReleaseMotionProbeResources();
};

// The probe's arithmetic, for tests.
namespace MotionProbe
{
// Capture size for a resolution and the shot's size.
FIntPoint ComputeCaptureSize(int32 ProbeResolution, int32 OutputWidth, int32 OutputHeight);
// Tolerance of two depths: 0.5 % of the larger magnitude, limited to 2..30.
double DepthTolerance(double A, double B);
} // namespace MotionProbe
