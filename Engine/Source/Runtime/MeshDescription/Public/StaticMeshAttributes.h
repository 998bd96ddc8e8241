// The attributes a static mesh description carries, registered by name, with typed accessors.
// Defaults: position, normal, tangent and texture coordinates zero; binormal sign +1; colour opaque white
// (four floats R, G, B, A); material slot name empty (the engine's None). Texture coordinates start with one
// channel. Single-threaded, like the description.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "MeshAttributeArray.h"
#include "MeshDescription.h"
#include "MeshTypes.h"

namespace MeshAttribute
{
namespace Vertex
{
inline constexpr const char* Position = "Position";
}
namespace VertexInstance
{
inline constexpr const char* Normal = "Normal";
inline constexpr const char* Tangent = "Tangent";
inline constexpr const char* BinormalSign = "BinormalSign";
inline constexpr const char* Color = "Color";
inline constexpr const char* TextureCoordinate = "TextureCoordinate";
} // namespace VertexInstance
namespace PolygonGroup
{
inline constexpr const char* ImportedMaterialSlotName = "ImportedMaterialSlotName";
}
} // namespace MeshAttribute

template <typename T> using TVertexAttributesRef = TMeshAttributesRef<FVertexID, T>;
template <typename T> using TVertexInstanceAttributesRef = TMeshAttributesRef<FVertexInstanceID, T>;
template <typename T> using TTriangleAttributesRef = TMeshAttributesRef<FTriangleID, T>;
template <typename T> using TPolygonGroupAttributesRef = TMeshAttributesRef<FPolygonGroupID, T>;
template <typename T> using TVertexAttributesConstRef = TMeshAttributesRef<FVertexID, const T>;
template <typename T>
using TVertexInstanceAttributesConstRef = TMeshAttributesRef<FVertexInstanceID, const T>;
template <typename T> using TPolygonGroupAttributesConstRef = TMeshAttributesRef<FPolygonGroupID, const T>;

class FStaticMeshAttributes
{
public:
    explicit FStaticMeshAttributes(FMeshDescription& InMeshDescription) : MeshDescription(InMeshDescription)
    {
    }

    // Registers every attribute above; attributes already registered keep their values and channels.
    void Register();

    // Invalid handles until Register has run on the description.
    TVertexAttributesRef<FVector3f> GetVertexPositions();
    TVertexInstanceAttributesRef<FVector3f> GetVertexInstanceNormals();
    TVertexInstanceAttributesRef<FVector3f> GetVertexInstanceTangents();
    TVertexInstanceAttributesRef<float> GetVertexInstanceBinormalSigns();
    TVertexInstanceAttributesRef<FLinearColor> GetVertexInstanceColors();
    // One channel per UV set.
    TVertexInstanceAttributesRef<FVector2f> GetVertexInstanceUVs();
    TPolygonGroupAttributesRef<FString> GetPolygonGroupMaterialSlotNames();

private:
    FMeshDescription& MeshDescription;
};

// Read-only accessors for a description that is only read (for example by the mesh build).
class FStaticMeshConstAttributes
{
public:
    explicit FStaticMeshConstAttributes(const FMeshDescription& InMeshDescription)
        : MeshDescription(InMeshDescription)
    {
    }

    TVertexAttributesConstRef<FVector3f> GetVertexPositions() const;
    TVertexInstanceAttributesConstRef<FVector3f> GetVertexInstanceNormals() const;
    TVertexInstanceAttributesConstRef<FVector3f> GetVertexInstanceTangents() const;
    TVertexInstanceAttributesConstRef<float> GetVertexInstanceBinormalSigns() const;
    TVertexInstanceAttributesConstRef<FLinearColor> GetVertexInstanceColors() const;
    TVertexInstanceAttributesConstRef<FVector2f> GetVertexInstanceUVs() const;
    TPolygonGroupAttributesConstRef<FString> GetPolygonGroupMaterialSlotNames() const;

private:
    const FMeshDescription& MeshDescription;
};
