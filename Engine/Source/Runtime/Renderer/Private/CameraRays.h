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
    // Named scalars, not small arrays: the compiler stored array elements one by one and read them back
    // as pairs, and every such read stalled on store forwarding.
    const double P0 = NdcX * C[0][0] + NdcY * C[1][0] + C[2][0] + C[3][0];
    const double P1 = NdcX * C[0][1] + NdcY * C[1][1] + C[2][1] + C[3][1];
    const double P2 = NdcX * C[0][2] + NdcY * C[1][2] + C[2][2] + C[3][2];
    const double P3 = NdcX * C[0][3] + NdcY * C[1][3] + C[2][3] + C[3][3];
    const double Q0 = P0 / P3, Q1 = P1 / P3, Q2 = P2 / P3;
    const auto& R = ViewToWorld.M;
    const double W0 = Q0 * R[0][0] + Q1 * R[1][0] + Q2 * R[2][0] + ZeroTranslation[0];
    const double W1 = Q0 * R[0][1] + Q1 * R[1][1] + Q2 * R[2][1] + ZeroTranslation[1];
    const double W2 = Q0 * R[0][2] + Q1 * R[1][2] + Q2 * R[2][2] + ZeroTranslation[2];
    return FVector3f(FVector(W0, W1, W2).GetSafeNormal());
}
