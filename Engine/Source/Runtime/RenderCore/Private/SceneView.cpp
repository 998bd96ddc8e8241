#include "SceneView.h"

#include "SceneViewMatrices.h"

FMatrix FSceneView::GetViewRotationMatrix() const
{
    return MakeViewRotationMatrix(ViewRotation);
}

FVector FSceneView::GetPixelDirection(double PixelX, double PixelY) const
{
    const double NdcX = 2.0 * PixelX / UnscaledViewRect.Width() - 1.0;
    const double NdcY = 1.0 - 2.0 * PixelY / UnscaledViewRect.Height();
    const FVector4 ViewPoint = ProjectionMatrix.Inverse().TransformFVector4(FVector4(NdcX, NdcY, 1.0, 1.0));
    const FVector ViewDir = FVector(ViewPoint.X, ViewPoint.Y, ViewPoint.Z) / ViewPoint.W;
    // The view rotation is orthonormal, so its transpose takes view directions back to world.
    const FVector4 World = GetViewRotationMatrix().GetTransposed().TransformVector(ViewDir);
    return FVector(World.X, World.Y, World.Z).GetSafeNormal();
}
