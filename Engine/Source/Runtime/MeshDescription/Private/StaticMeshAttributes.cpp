/*
 * Ties the attribute names used by static meshes to their value types, channel counts and
 * defaults. Register creates them in the description's attribute sets, and the getters look them
 * up again by name and type. The values live in the description, so separate accessor objects on
 * one description see the same data. The const class offers the same lookups with read-only
 * handles.
 */
#include "StaticMeshAttributes.h"

// Can run before or after elements are created: existing elements get the defaults, and later ones
// get them as the arrays grow. A second call keeps existing values and channels. The types here
// must match those in the getters, or the lookup gives an invalid handle.
void FStaticMeshAttributes::Register()
{
    MeshDescription.VertexAttributes().RegisterAttribute<FVector3f>(MeshAttribute::Vertex::Position, 1,
                                                                    FVector3f::ZeroVector);
    TAttributesSet<FVertexInstanceID>& Instances = MeshDescription.VertexInstanceAttributes();
    Instances.RegisterAttribute<FVector3f>(MeshAttribute::VertexInstance::Normal, 1, FVector3f::ZeroVector);
    Instances.RegisterAttribute<FVector3f>(MeshAttribute::VertexInstance::Tangent, 1, FVector3f::ZeroVector);
    // Defaults to 1, not 0, so that a bitangent computed as N x T times the sign does not vanish
    // where no sign was set.
    Instances.RegisterAttribute<float>(MeshAttribute::VertexInstance::BinormalSign, 1, 1.0f);
    Instances.RegisterAttribute<FLinearColor>(MeshAttribute::VertexInstance::Color, 1, FLinearColor::White);
    // Starts with one UV channel; more can be added later through the handle's SetNumChannels.
    Instances.RegisterAttribute<FVector2f>(MeshAttribute::VertexInstance::TextureCoordinate, 1,
                                           FVector2f::ZeroVector);
    MeshDescription.PolygonGroupAttributes().RegisterAttribute<FString>(
        MeshAttribute::PolygonGroup::ImportedMaterialSlotName, 1, FString());
}

// Gives an invalid handle when Register has not run, and using that handle fails a check. A valid
// handle survives adding vertices, but a reference taken from it with operator[] may not, as the
// values can move when the array grows.
TVertexAttributesRef<FVector3f> FStaticMeshAttributes::GetVertexPositions()
{
    return MeshDescription.VertexAttributes().GetAttributesRef<FVector3f>(MeshAttribute::Vertex::Position);
}

TVertexInstanceAttributesRef<FVector3f> FStaticMeshAttributes::GetVertexInstanceNormals()
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FVector3f>(
        MeshAttribute::VertexInstance::Normal);
}

TVertexInstanceAttributesRef<FVector3f> FStaticMeshAttributes::GetVertexInstanceTangents()
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FVector3f>(
        MeshAttribute::VertexInstance::Tangent);
}

TVertexInstanceAttributesRef<float> FStaticMeshAttributes::GetVertexInstanceBinormalSigns()
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<float>(
        MeshAttribute::VertexInstance::BinormalSign);
}

TVertexInstanceAttributesRef<FLinearColor> FStaticMeshAttributes::GetVertexInstanceColors()
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FLinearColor>(
        MeshAttribute::VertexInstance::Color);
}

// The handle's operator[] reads channel 0; other UV sets need Get or Set with a channel.
TVertexInstanceAttributesRef<FVector2f> FStaticMeshAttributes::GetVertexInstanceUVs()
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FVector2f>(
        MeshAttribute::VertexInstance::TextureCoordinate);
}

TPolygonGroupAttributesRef<FString> FStaticMeshAttributes::GetPolygonGroupMaterialSlotNames()
{
    return MeshDescription.PolygonGroupAttributes().GetAttributesRef<FString>(
        MeshAttribute::PolygonGroup::ImportedMaterialSlotName);
}

// The handle gives no way to write, but it reads the live values, so later changes to the
// description show through it.
TVertexAttributesConstRef<FVector3f> FStaticMeshConstAttributes::GetVertexPositions() const
{
    return MeshDescription.VertexAttributes().GetAttributesRef<FVector3f>(MeshAttribute::Vertex::Position);
}

TVertexInstanceAttributesConstRef<FVector3f> FStaticMeshConstAttributes::GetVertexInstanceNormals() const
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FVector3f>(
        MeshAttribute::VertexInstance::Normal);
}

TVertexInstanceAttributesConstRef<FVector3f> FStaticMeshConstAttributes::GetVertexInstanceTangents() const
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FVector3f>(
        MeshAttribute::VertexInstance::Tangent);
}

TVertexInstanceAttributesConstRef<float> FStaticMeshConstAttributes::GetVertexInstanceBinormalSigns() const
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<float>(
        MeshAttribute::VertexInstance::BinormalSign);
}

TVertexInstanceAttributesConstRef<FLinearColor> FStaticMeshConstAttributes::GetVertexInstanceColors() const
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FLinearColor>(
        MeshAttribute::VertexInstance::Color);
}

TVertexInstanceAttributesConstRef<FVector2f> FStaticMeshConstAttributes::GetVertexInstanceUVs() const
{
    return MeshDescription.VertexInstanceAttributes().GetAttributesRef<FVector2f>(
        MeshAttribute::VertexInstance::TextureCoordinate);
}

// Slot names belong to polygon groups, so a triangle's name is found through
// GetTrianglePolygonGroup.
TPolygonGroupAttributesConstRef<FString> FStaticMeshConstAttributes::GetPolygonGroupMaterialSlotNames() const
{
    return MeshDescription.PolygonGroupAttributes().GetAttributesRef<FString>(
        MeshAttribute::PolygonGroup::ImportedMaterialSlotName);
}
