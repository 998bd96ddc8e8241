// Camera rays of one view, with the matrices inverted once per call. Any thread once built.
#pragma once
#include "CoreTypes.h"
#include "Math/Matrix.h"
#include "Math/Vector.h"
#include "SceneView.h"

struct FCameraRays
{
    explicit FCameraRays(const FSceneView& View);

    // World direction (unit) through (PixelX, PixelY) of the view rect, 0,0 being its top-left corner.
    FVector3f Direction(double PixelX, double PixelY) const;

    FVector3f Origin;
    FVector3f Right, Up, Forward; // camera axes in world space
    // Thin lens; ApertureRadius 0 is a pinhole.
    float ApertureRadius = 0.0f;
    float FocalDistance = 0.0f;

private:
    FMatrix ClipToView;
    FMatrix ViewToWorld;
    double InvWidth = 1.0;
    double InvHeight = 1.0;
};
