// The static mesh build: mesh descriptions into render data, one LOD per description.
#include "Engine/StaticMesh.h"

#include "MeshDescription.h"
#include "StaticMeshAttributes.h"
#include "StaticMeshResources.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// Squared length below which a normal or tangent counts as missing.
constexpr float MissingVectorSquared = 1e-12f;

// BuildLOD reads these attributes without testing them again, so a description must pass here
// first. A valid attribute can still hold zero normals or tangents, which BuildLOD replaces.
bool HasStaticMeshAttributes(const FMeshDescription& Description)
{
    const FStaticMeshConstAttributes Attributes(Description);
    return Attributes.GetVertexPositions().IsValid() && Attributes.GetVertexInstanceNormals().IsValid() &&
           Attributes.GetVertexInstanceTangents().IsValid() &&
           Attributes.GetVertexInstanceBinormalSigns().IsValid() &&
           Attributes.GetVertexInstanceColors().IsValid() && Attributes.GetVertexInstanceUVs().IsValid();
}

// Area-weighted face normals summed per vertex; only built when some corner lacks its normal.
std::vector<FVector3f> AccumulateVertexNormals(const FMeshDescription& Description,
                                               const TVertexAttributesConstRef<FVector3f>& Positions)
{
    // Sized by the id range and not by the vertex count, because vertex ids index it directly and
    // deleted vertices leave gaps.
    std::vector<FVector3f> Sums(static_cast<size_t>(Description.Vertices().GetArraySize()), FVector3f(0.f));
    for (const FTriangleID Triangle : Description.Triangles())
    {
        const std::array<FVertexID, 3> Corners = Description.GetTriangleVertices(Triangle);
        const FVector3f P0 = Positions[Corners[0]];
        // The cross product is as long as twice the triangle's area, which supplies the weighting
        // without extra work. Legs of 2 and 3 at a right angle give length 6 for an area of 3, and
        // a degenerate triangle adds nothing.
        const FVector3f Face = (Positions[Corners[1]] - P0) ^ (Positions[Corners[2]] - P0);
        for (const FVertexID Corner : Corners)
        {
            Sums[static_cast<size_t>(Corner.GetValue())] += Face;
        }
    }
    return Sums;
}

// GetSafeNormal's arithmetic, kept inline: the build normalises two vectors per render vertex, and an
// out-of-line call returning the vector costs more than the arithmetic.
inline FVector3f SafeNormal(const FVector3f& V)
{
    const float SquareSum = V.X * V.X + V.Y * V.Y + V.Z * V.Z;
    // Skips the square root for vectors that are already exactly unit length.
    if (SquareSum == 1.f)
    {
        return V;
    }
    // Too short to have a dependable direction; returning zero avoids dividing by almost nothing.
    if (SquareSum <= static_cast<float>(SMALL_NUMBER))
    {
        return FVector3f(0.f, 0.f, 0.f);
    }
    const float Scale = 1.f / std::sqrt(SquareSum);
    return FVector3f(V.X * Scale, V.Y * Scale, V.Z * Scale);
}

// A unit tangent perpendicular to Normal: the given one made orthogonal, else a fixed axis.
inline FVector3f OrthogonalTangent(const FVector3f& Normal, const FVector3f& Tangent)
{
    // Removes the part of the tangent that lies along the normal, which must have unit length for
    // this to work. With Normal (0, 0, 1) and Tangent (0.6, 0, 0.8), the dot product is 0.8,
    // leaving (0.6, 0, 0), which normalises to (1, 0, 0).
    FVector3f Result = Tangent - Normal * (Normal | Tangent);
    if (Result.SizeSquared() > MissingVectorSquared)
    {
        return SafeNormal(Result);
    }
    // Chooses an axis well away from the normal. Below 0.9 on X, at least 1 - 0.81 = 0.19 of the
    // squared length survives the projection; otherwise Y is at most about 0.44 and the Y axis
    // keeps even more.
    const FVector3f Axis = std::abs(Normal.X) < 0.9f ? FVector3f(1, 0, 0) : FVector3f(0, 1, 0);
    return SafeNormal(Axis - Normal * (Normal | Axis));
}

// Converts one description into a LOD in two passes: first one render vertex per vertex instance,
// then one section per polygon group with indices into those vertices. Vertices are not merged, so
// the vertex count equals the instance count. The description must have passed
// HasStaticMeshAttributes.
FStaticMeshLODResources BuildLOD(const FMeshDescription& Description, bool bPositionCPUCopy,
                                 bool bIndexCPUCopy)
{
    const FStaticMeshConstAttributes Attributes(Description);
    const TVertexAttributesConstRef<FVector3f> Positions = Attributes.GetVertexPositions();
    const TVertexInstanceAttributesConstRef<FVector3f> Normals = Attributes.GetVertexInstanceNormals();
    const TVertexInstanceAttributesConstRef<FVector3f> Tangents = Attributes.GetVertexInstanceTangents();
    const TVertexInstanceAttributesConstRef<float> Signs = Attributes.GetVertexInstanceBinormalSigns();
    const TVertexInstanceAttributesConstRef<FLinearColor> Colors = Attributes.GetVertexInstanceColors();
    const TVertexInstanceAttributesConstRef<FVector2f> UVs = Attributes.GetVertexInstanceUVs();
    // The buffer gets at least one UV channel even when the description has none; the copy loop
    // below then writes nothing to it.
    const uint32 NumTexCoords = static_cast<uint32>(std::max(UVs.GetNumChannels(), 1));

    // Render vertex per instance, in id order; the map skips free id slots.
    const TMeshElementArray<FVertexInstanceID>& Instances = Description.VertexInstances();
    // Translates instance ids to render indices. With ids 0, 1 and 3 in use, the array has four
    // slots and the render indices are 0, 1 and 2, so slot 3 holds 2 and slot 2 is not used.
    std::vector<uint32> RenderIndexOfInstance(static_cast<size_t>(Instances.GetArraySize()), 0);
    const uint32 NumVertices = static_cast<uint32>(Instances.Num());

    FStaticMeshLODResources LOD;
    std::vector<FVector3f> RenderPositions;
    std::vector<FColor> RenderColors;
    RenderPositions.reserve(NumVertices);
    RenderColors.reserve(NumVertices);
    FStaticMeshVertexBuffer& VertexBuffer = LOD.VertexBuffers.StaticMeshVertexBuffer;
    VertexBuffer.Init(NumVertices, NumTexCoords);

    std::optional<std::vector<FVector3f>> VertexNormals;
    // The sRGB conversion costs three powers; neighbouring vertices mostly share their colour.
    FLinearColor LastLinear = Colors.GetDefaultValue();
    // Converted up front so that the cached pair already matches when the first instance has the
    // default colour.
    FColor LastColor = LastLinear.ToFColor(true);
    uint32 Render = 0;
    for (const FVertexInstanceID Instance : Instances)
    {
        // Recorded for each instance before the index pass, which looks up triangle corners here.
        RenderIndexOfInstance[static_cast<size_t>(Instance.GetValue())] = Render;
        const FVertexID Vertex = Description.GetVertexInstanceVertex(Instance);
        // Positions belong to the shared vertex, so instances of one vertex repeat its position
        // while normals, colours and UVs may differ.
        RenderPositions.push_back(Positions[Vertex]);
        const FLinearColor& Linear = Colors[Instance];
        if (!(Linear == LastLinear))
        {
            LastLinear = Linear;
            LastColor = Linear.ToFColor(true);
        }
        RenderColors.push_back(LastColor);

        FVector3f Normal = Normals[Instance];
        if (Normal.SizeSquared() <= MissingVectorSquared)
        {
            // Built on the first missing normal and then reused, so a description with complete
            // normals does not pay for the extra pass over the triangles.
            if (!VertexNormals)
            {
                VertexNormals = AccumulateVertexNormals(Description, Positions);
            }
            Normal = (*VertexNormals)[static_cast<size_t>(Vertex.GetValue())];
        }
        // If the faces around the vertex cancel out or have no area, the normal falls back to +Z,
        // so the tangent step has a direction to work with.
        Normal = Normal.SizeSquared() > MissingVectorSquared ? SafeNormal(Normal) : FVector3f(0, 0, 1);
        const FVector3f TangentX = OrthogonalTangent(Normal, Tangents[Instance]);
        // The sign records mirrored UVs. Normal (0, 0, 1) and TangentX (1, 0, 0) give (0, 1, 0),
        // and a negative sign flips it to (0, -1, 0). A sign of zero counts as positive.
        const FVector3f TangentY = (Normal ^ TangentX) * (Signs[Instance] < 0.f ? -1.f : 1.f);
        VertexBuffer.SetVertexTangents(Render, TangentX, TangentY, Normal);
        for (uint32 Channel = 0; Channel < static_cast<uint32>(UVs.GetNumChannels()); ++Channel)
        {
            VertexBuffer.SetVertexUV(Render, Channel, UVs.Get(Instance, static_cast<int32>(Channel)));
        }
        ++Render;
    }
    // The position and colour arrays are moved into the buffers and must not be read after this
    // point.
    LOD.VertexBuffers.PositionVertexBuffer.Init(std::move(RenderPositions), bPositionCPUCopy);
    LOD.VertexBuffers.ColorVertexBuffer.Init(std::move(RenderColors));

    std::vector<uint32> Indices;
    Indices.reserve(static_cast<size_t>(Description.Triangles().Num()) * 3);
    for (const FPolygonGroupID Group : Description.PolygonGroups())
    {
        FStaticMeshSection& Section = LOD.Sections.emplace_back();
        // Sections follow the order of the polygon groups and use their own position as material
        // index, so the third group uses material 2. Empty groups still get a section, which keeps
        // the later numbers from shifting.
        Section.MaterialIndex = static_cast<int32>(LOD.Sections.size()) - 1;
        Section.FirstIndex = static_cast<uint32>(Indices.size());
        // Starts above the highest valid index so that the first corner always lowers it.
        uint32 MinIndex = NumVertices;
        uint32 MaxIndex = 0;
        for (const FTriangleID Triangle : Description.GetPolygonGroupTriangles(Group))
        {
            for (const FVertexInstanceID Corner : Description.GetTriangleVertexInstances(Triangle))
            {
                const uint32 Index = RenderIndexOfInstance[static_cast<size_t>(Corner.GetValue())];
                Indices.push_back(Index);
                MinIndex = std::min(MinIndex, Index);
                MaxIndex = std::max(MaxIndex, Index);
            }
        }
        // Counts only what this group added: a FirstIndex of 12 and 30 indices in total make 18 /
        // 3 = 6 triangles.
        Section.NumTriangles = static_cast<uint32>(Indices.size() - Section.FirstIndex) / 3;
        // An empty section would otherwise keep the starting value NumVertices, which is not a
        // valid vertex index.
        Section.MinVertexIndex = Section.NumTriangles > 0 ? MinIndex : 0;
        Section.MaxVertexIndex = Section.NumTriangles > 0 ? MaxIndex : 0;
    }
    // Needs the complete list from all sections, since the stride is chosen for the buffer as a
    // whole.
    LOD.IndexBuffer.SetIndices(Indices, EIndexBufferStride::AutoDetect);
    LOD.IndexBuffer.SetNeedsCPUAccess(bIndexCPUCopy);
    return LOD;
}
} // namespace

bool UStaticMesh::BuildFromMeshDescriptions(const std::vector<const FMeshDescription*>& MeshDescriptions,
                                            const FBuildMeshDescriptionsParams& Params,
                                            bool bKeepCPUIndexCopies)
{
    // Everything is checked first, so a refused build leaves the old render data in place.
    if (MeshDescriptions.empty())
    {
        return false;
    }
    for (const FMeshDescription* Description : MeshDescriptions)
    {
        if (!Description || !HasStaticMeshAttributes(*Description))
        {
            return false;
        }
    }
    auto NewRenderData = std::make_unique<FStaticMeshRenderData>();
    NewRenderData->LODResources.reserve(MeshDescriptions.size());
    // Either the mesh's own setting or the caller's request is enough to keep a CPU copy of the
    // positions. Index copies are governed by bKeepCPUIndexCopies alone.
    const bool bPositionCPUCopy = bAllowCPUAccess || Params.bAllowCpuAccess;
    for (const FMeshDescription* Description : MeshDescriptions)
    {
        // LODs keep the order of the input, so the first description becomes LOD 0.
        NewRenderData->LODResources.push_back(BuildLOD(*Description, bPositionCPUCopy, bKeepCPUIndexCopies));
    }
    // Needs LOD 0 to be built, which the empty-input check above ensures. It also has to precede
    // SetRenderData, which makes components update their bounds from this data.
    NewRenderData->ComputeBoundsFromLOD0();
    // Swaps in the finished data in one step and refreshes the components. The material slots are
    // left alone, so the caller has to keep StaticMaterials in line with the section order.
    SetRenderData(std::move(NewRenderData));
    return true;
}
