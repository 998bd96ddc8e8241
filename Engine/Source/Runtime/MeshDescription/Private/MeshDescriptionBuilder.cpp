/*
 * Fills a mesh description through short append and set calls, keeping handles on its position,
 * normal, UV and slot name attributes so they are not looked up by name each time.
 * SetMeshDescription comes first, on a description with registered attributes. Vertices and groups
 * are then appended, instances on the vertices, and triangles last, as each step needs ids from
 * the earlier ones.
 */
#include "MeshDescriptionBuilder.h"

#include "MeshDescription.h"
#include "Misc/AssertionMacros.h"

#include <array>

void FMeshDescriptionBuilder::SetMeshDescription(FMeshDescription* Description)
{
    check(Description != nullptr);
    // Stores a plain pointer, and the handles below point into the same description, so it must
    // outlive its use here.
    MeshDescription = Description;
    FStaticMeshAttributes Attributes(*Description);
    VertexPositions = Attributes.GetVertexPositions();
    InstanceNormals = Attributes.GetVertexInstanceNormals();
    InstanceUVs = Attributes.GetVertexInstanceUVs();
    GroupMaterialSlotNames = Attributes.GetPolygonGroupMaterialSlotNames();
    checkf(VertexPositions.IsValid() && InstanceNormals.IsValid() && InstanceUVs.IsValid() &&
               GroupMaterialSlotNames.IsValid(),
           "the description has no static-mesh attributes");
}

// Stops on a missing SetMeshDescription call before the pointer is used.
FMeshDescription& FMeshDescriptionBuilder::Checked() const
{
    check(MeshDescription != nullptr);
    return *MeshDescription;
}

void FMeshDescriptionBuilder::EnablePolyGroups()
{
    // One channel with default 0. Calling this again keeps the values already set.
    Checked().TriangleAttributes().RegisterAttribute<int32>(PolyGroupAttributeName, 1, 0);
}

void FMeshDescriptionBuilder::SetNumUVLayers(int32 NumUVLayers)
{
    // Called just for its null check. Layers that remain keep their UVs, and new ones start at the
    // default.
    Checked();
    InstanceUVs.SetNumChannels(NumUVLayers);
}

FVertexID FMeshDescriptionBuilder::AppendVertex(const FVector& Position)
{
    const FVertexID VertexID = Checked().CreateVertex();
    VertexPositions.Set(VertexID, FVector3f(Position));
    return VertexID;
}

// An invalid vertex gives an invalid instance id, which the setters below then reject.
FVertexInstanceID FMeshDescriptionBuilder::AppendInstance(FVertexID VertexID)
{
    return Checked().CreateVertexInstance(VertexID);
}

void FMeshDescriptionBuilder::SetInstanceNormal(FVertexInstanceID InstanceID, const FVector3f& Normal)
{
    checkf(Checked().VertexInstances().IsValid(InstanceID), "vertex instance %d", InstanceID.GetValue());
    InstanceNormals.Set(InstanceID, Normal);
}

void FMeshDescriptionBuilder::SetInstanceUV(FVertexInstanceID InstanceID, const FVector2D& UV,
                                            int32 UVLayerIndex)
{
    // The attribute checks that the id is within its slots and that the layer exists; this also
    // requires the instance itself to be valid.
    checkf(Checked().VertexInstances().IsValid(InstanceID), "vertex instance %d", InstanceID.GetValue());
    InstanceUVs.Set(InstanceID, UVLayerIndex, FVector2f(UV));
}

FPolygonGroupID FMeshDescriptionBuilder::AppendPolygonGroup(const FString& MaterialSlotName)
{
    const FPolygonGroupID GroupID = Checked().CreatePolygonGroup();
    GroupMaterialSlotNames.Set(GroupID, MaterialSlotName);
    return GroupID;
}

// Gives Invalid for an unknown group or instance, or when an instance is repeated.
FTriangleID FMeshDescriptionBuilder::AppendTriangle(FVertexInstanceID Instance0, FVertexInstanceID Instance1,
                                                    FVertexInstanceID Instance2,
                                                    FPolygonGroupID PolygonGroupID)
{
    const std::array<FVertexInstanceID, 3> Instances = {Instance0, Instance1, Instance2};
    return Checked().CreateTriangle(PolygonGroupID, Instances);
}
