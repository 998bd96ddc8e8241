/*
 * Moves, scales and transforms meshes in place, keeping normals and triangle winding consistent
 * with the new positions. The scaling and transform functions each supply one rule for points and
 * one for normals to a shared loop, which normalizes the normals afterwards. A pure translation
 * changes no direction, so it touches positions only.
 */
#include "MeshTransforms.h"

#include "DynamicMesh/DynamicMesh3.h"

namespace
{
template <typename FPositionFn, typename FNormalFn>
void TransformMesh(FDynamicMesh3& Mesh, FPositionFn&& PositionFn, FNormalFn&& NormalFn, bool bMirrors,
                   bool bReverseOrientationIfNeeded)
{
    for (int32 VertexID : Mesh.VertexIndicesItr())
    {
        Mesh.SetVertex(VertexID, PositionFn(Mesh.GetVertex(VertexID)));
    }
    if (FDynamicMeshAttributeSet* Attributes = Mesh.Attributes())
    {
        for (int32 Layer = 0; Layer < Attributes->NumNormalLayers(); ++Layer)
        {
            FDynamicMeshNormalOverlay* Overlay = Attributes->GetNormalLayer(Layer);
            for (int32 ElementID = 0; ElementID < Overlay->ElementCount(); ++ElementID)
            {
                const FVector Normal(Overlay->GetElement(ElementID));
                Overlay->SetElement(ElementID, FVector3f(NormalFn(Normal).GetSafeNormal(0.0)));
            }
        }
    }
    // A mirroring map turns triangles inside out, so their corner order is reversed on request.
    // The sign of the determinant decides: scale (-1,1,1) mirrors, while (-1,-1,1) is a half turn
    // and does not.
    if (bMirrors && bReverseOrientationIfNeeded)
    {
        Mesh.ReverseOrientation(false);
    }
}

FVector SafeReciprocal(const FVector& Scale)
{
    // Near-zero scales give 0 instead of a huge or infinite factor: (2,0,1) becomes (0.5,0,1).
    auto Component = [](double Value) { return std::abs(Value) <= 1e-8 ? 0.0 : 1.0 / Value; };
    return FVector(Component(Scale.X), Component(Scale.Y), Component(Scale.Z));
}
} // namespace

namespace MeshTransforms
{
void Translate(FDynamicMesh3& Mesh, const FVector& Translation)
{
    for (int32 VertexID : Mesh.VertexIndicesItr())
    {
        Mesh.SetVertex(VertexID, Mesh.GetVertex(VertexID) + Translation);
    }
}

void Scale(FDynamicMesh3& Mesh, const FVector& InScale, const FVector& Origin,
           bool bReverseOrientationIfNeeded)
{
    const FVector Reciprocal = SafeReciprocal(InScale);
    // Normals take the reciprocal scale to stay perpendicular to the surface. Under (2,1,1) the
    // tangent (1,-1,0) becomes (2,-1,0) and the normal (1,1,0) becomes (0.5,1,0), whose dot
    // product is still 0.
    TransformMesh(
        Mesh, [&](const FVector& P) { return (P - Origin) * InScale + Origin; },
        [&](const FVector& N) { return N * Reciprocal; }, InScale.X * InScale.Y * InScale.Z < 0.0,
        bReverseOrientationIfNeeded);
}

void ApplyTransform(FDynamicMesh3& Mesh, const FTransform& Transform, bool bReverseOrientationIfNeeded)
{
    const FVector Reciprocal = SafeReciprocal(Transform.GetScale3D());
    TransformMesh(
        Mesh, [&](const FVector& P) { return Transform.TransformPosition(P); },
        [&](const FVector& N) { return Transform.GetRotation().RotateVector(N * Reciprocal); },
        Transform.GetDeterminant() < 0.0, bReverseOrientationIfNeeded);
}

void ApplyTransformInverse(FDynamicMesh3& Mesh, const FTransform& Transform, bool bReverseOrientationIfNeeded)
{
    // The inverse map divides positions by the scale, so normals are multiplied by it, after the
    // rotation is undone.
    const FVector Scale3D = Transform.GetScale3D();
    TransformMesh(
        Mesh, [&](const FVector& P) { return Transform.InverseTransformPosition(P); },
        [&](const FVector& N) { return Transform.GetRotation().UnrotateVector(N) * Scale3D; },
        Transform.GetDeterminant() < 0.0, bReverseOrientationIfNeeded);
}
} // namespace MeshTransforms
