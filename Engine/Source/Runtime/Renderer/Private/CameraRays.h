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
    // 0 * ViewToWorld's translation row: the direction transform adds it, and keeping it keeps the
    // rounding (and the sign of zeros) of the general matrix routine.
    double ZeroTranslation[3] = {};
};

// Inline and written out term by term, in the general routines' order so the rays stay bit for bit
// the same: one ray per pixel per sample made the two out-of-line matrix calls a visible cost.
inline FVector3f FCameraRays::Direction(double PixelX, double PixelY) const
{
    const double NdcX = 2.0 * PixelX * InvWidth - 1.0;
    const double NdcY = 1.0 - 2.0 * PixelY * InvHeight;
    const auto& C = ClipToView.M;
    double P[4];
    for (int32 Col = 0; Col < 4; ++Col)
        P[Col] = NdcX * C[0][Col] + NdcY * C[1][Col] + C[2][Col] + C[3][Col];
    const double Q[3] = {P[0] / P[3], P[1] / P[3], P[2] / P[3]};
    const auto& R = ViewToWorld.M;
    double W[3];
    for (int32 Col = 0; Col < 3; ++Col)
        W[Col] = Q[0] * R[0][Col] + Q[1] * R[1][Col] + Q[2] * R[2][Col] + ZeroTranslation[Col];
    return FVector3f(FVector(W[0], W[1], W[2]).GetSafeNormal());
}
