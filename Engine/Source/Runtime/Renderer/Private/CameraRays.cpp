/*
 * Works out once per view what Direction() reuses for each ray (inverse projection, view-to-world
 * rotation, reciprocal rect size), along with the world axes and the thin lens.
 */
#include "CameraRays.h"

#include <algorithm>
#include <cmath>

FCameraRays::FCameraRays(const FSceneView& View)
{
    ClipToView = View.ProjectionMatrix.Inverse();
    // A rotation's transpose is its inverse, so no general inversion is needed here.
    ViewToWorld = View.GetViewRotationMatrix().GetTransposed();
    InvWidth = 1.0 / std::max(1, View.UnscaledViewRect.Width());
    InvHeight = 1.0 / std::max(1, View.UnscaledViewRect.Height());
    for (int32 Col = 0; Col < 3; ++Col)
        ZeroTranslation[Col] = 0.0 * ViewToWorld.M[3][Col];
    Origin = FVector3f(View.ViewLocation);
    auto Axis = [this](const FVector& V)
    {
        const FVector4 W = ViewToWorld.TransformVector(V);
        return FVector3f(FVector(W.X, W.Y, W.Z));
    };
    Right = Axis(FVector(1, 0, 0));
    Up = Axis(FVector(0, 1, 0));
    Forward = Axis(FVector(0, 0, 1));

    const FFinalPostProcessSettings& PP = View.FinalPostProcessSettings;
    if (PP.DepthOfFieldFocalDistance > 0.0f && PP.DepthOfFieldFstop > 0.0f &&
        View.ProjectionMatrix.M[0][0] > 0.0)
    {
        // Focal length from the sensor width and the horizontal field of view, mm to cm.
        const double FocalLengthCm = 0.5 * PP.DepthOfFieldSensorWidth * View.ProjectionMatrix.M[0][0] / 10.0;
        // With a 36 mm sensor, M[0][0] = 1 and f/2, the focal length is 1.8 cm and the radius 1.8
        // / 4 = 0.45 cm.
        ApertureRadius = static_cast<float>(FocalLengthCm / (2.0 * PP.DepthOfFieldFstop));
        FocalDistance = PP.DepthOfFieldFocalDistance;
    }
}
