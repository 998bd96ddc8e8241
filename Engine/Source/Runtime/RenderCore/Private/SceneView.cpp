/*
 * Converts between world space and pixels of the unscaled view rectangle. Projection goes from
 * world to view, clip, normalised device coordinates (NDC) and pixels; the other direction undoes
 * these steps with the inverse projection and the transposed rotation. Pixels count from the
 * rectangle's own corner, as its Min is not added.
 */
#include "SceneView.h"

#include "SceneViewMatrices.h"

#include <cmath>

FMatrix FSceneView::GetViewRotationMatrix() const
{
    return MakeViewRotationMatrix(ViewRotation);
}

FVector FSceneView::GetPixelDirection(double PixelX, double PixelY) const
{
    const double NdcX = 2.0 * PixelX / UnscaledViewRect.Width() - 1.0;
    // Pixel rows run down while NDC Y runs up, hence the flip: at height 1080, row 270 gives 1 -
    // 0.5 = 0.5.
    const double NdcY = 1.0 - 2.0 * PixelY / UnscaledViewRect.Height();
    const FVector4 ViewPoint = ProjectionMatrix.Inverse().TransformFVector4(FVector4(NdcX, NdcY, 1.0, 1.0));
    const FVector ViewDir = FVector(ViewPoint.X, ViewPoint.Y, ViewPoint.Z) / ViewPoint.W;
    // The view rotation is orthonormal, so its transpose takes view directions back to world.
    const FVector4 World = GetViewRotationMatrix().GetTransposed().TransformVector(ViewDir);
    return FVector(World.X, World.Y, World.Z).GetSafeNormal();
}

bool FSceneView::ProjectWorldToScreen(const FVector& WorldPosition, FVector2D& OutScreenPosition) const
{
    const FVector4 ViewPoint = GetViewRotationMatrix().TransformVector(WorldPosition - ViewLocation);
    const FVector4 Clip =
        ProjectionMatrix.TransformFVector4(FVector4(ViewPoint.X, ViewPoint.Y, ViewPoint.Z, 1.0));
    // The negated comparisons also reject NaN. OutScreenPosition is left untouched on this path.
    if (!(Clip.W > 0.0) || (IsPerspectiveProjection() && !(ViewPoint.Z > 0.0)))
    {
        return false;
    }
    // Points outside the rectangle still succeed, with coordinates beyond its edges.
    const double NdcX = Clip.X / Clip.W, NdcY = Clip.Y / Clip.W;
    OutScreenPosition = FVector2D((NdcX + 1.0) * 0.5 * UnscaledViewRect.Width(),
                                  (1.0 - NdcY) * 0.5 * UnscaledViewRect.Height());
    return std::isfinite(OutScreenPosition.X) && std::isfinite(OutScreenPosition.Y);
}

void FSceneView::DeprojectScreenToWorld(const FVector2D& ScreenPosition, FVector& OutOrigin,
                                        FVector& OutDirection) const
{
    const double NdcX = 2.0 * ScreenPosition.X / UnscaledViewRect.Width() - 1.0;
    const double NdcY = 1.0 - 2.0 * ScreenPosition.Y / UnscaledViewRect.Height();
    const FMatrix InverseProjection = ProjectionMatrix.Inverse();
    const FMatrix ViewToWorld = GetViewRotationMatrix().GetTransposed();
    const auto ToWorld = [&](double Z)
    {
        const FVector4 P = InverseProjection.TransformFVector4(FVector4(NdcX, NdcY, Z, 1.0));
        const FVector4 W = ViewToWorld.TransformVector(FVector(P.X, P.Y, P.Z) / P.W);
        return FVector(W.X, W.Y, W.Z) + ViewLocation;
    };
    // Reversed Z: 1 is the near plane; 0.5 lies further along the same ray.
    OutOrigin = ToWorld(1.0);
    // With a near plane at 10, depth 0.5 unprojects to view Z 20. Depth 0 would be infinitely far,
    // with P.W zero.
    OutDirection = (ToWorld(0.5) - OutOrigin).GetSafeNormal();
}
