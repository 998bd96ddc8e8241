// Fills a static mesh description element by element: vertices at positions, instances with normals and
// UVs, polygon groups named by material slot, triangles in groups. The description must have the static-mesh
// attributes registered (FStaticMeshAttributes::Register) before SetMeshDescription. The builder does not own
// the description. Single-threaded, like the description.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "MeshTypes.h"
#include "StaticMeshAttributes.h"

class FMeshDescription;

class FMeshDescriptionBuilder
{
public:
    // Name of the per-triangle group attribute that EnablePolyGroups registers (int32, default 0).
    static constexpr const char* PolyGroupAttributeName = "PolyGroups";

    void SetMeshDescription(FMeshDescription* Description);
    // Registers one group number per triangle, 0 for every triangle until set.
    void EnablePolyGroups();
    // Texture-coordinate channels of every instance; channels beyond the count are dropped.
    void SetNumUVLayers(int32 NumUVLayers);

    // Narrows the position to single precision.
    FVertexID AppendVertex(const FVector& Position);
    // FVertexInstanceID::Invalid when the vertex does not exist.
    FVertexInstanceID AppendInstance(FVertexID VertexID);
    void SetInstanceNormal(FVertexInstanceID InstanceID, const FVector3f& Normal);
    // Narrows the UV to single precision; the layer must exist (SetNumUVLayers).
    void SetInstanceUV(FVertexInstanceID InstanceID, const FVector2D& UV, int32 UVLayerIndex = 0);
    // A new group whose imported material slot name is MaterialSlotName.
    FPolygonGroupID AppendPolygonGroup(const FString& MaterialSlotName = FString());
    // FTriangleID::Invalid when the group or an instance does not exist or an instance repeats.
    FTriangleID AppendTriangle(FVertexInstanceID Instance0, FVertexInstanceID Instance1,
                               FVertexInstanceID Instance2, FPolygonGroupID PolygonGroupID);

private:
    FMeshDescription& Checked() const;

    FMeshDescription* MeshDescription = nullptr;
    TVertexAttributesRef<FVector3f> VertexPositions;
    TVertexInstanceAttributesRef<FVector3f> InstanceNormals;
    TVertexInstanceAttributesRef<FVector2f> InstanceUVs;
    TPolygonGroupAttributesRef<FString> GroupMaterialSlotNames;
};
