// The module's raw-mesh operations: tangent frames, corner overlaps, and welding a raw mesh into
// render vertices and per-section triangle lists. Any thread; no shared state.
#include "MeshUtilities2Module.h"

#include "MeshUtilities2Log.h"
#include "RawMeshTangents.h"

#include "MeshBuildSettings.h"
#include "OverlappingCorners.h"
#include "RawMesh.h"
#include "StaticMeshBuildVertex.h"

#include <algorithm>
#include <cmath>

namespace
{
// Largest differences per component at which two corners still share a vertex: tangent axes, then
// texture coordinates, then the position limit that BuildRawMeshBuffers passes to the weld.
constexpr float TangentComparisonThreshold = 0.00002f;
constexpr float UVComparisonThreshold = 1.0f / 1024.0f;
constexpr float WeldComparisonThreshold = 0.0001f;
// Meshes this large keep the weld's vertex order: renumbering them costs more than it saves.
constexpr int32 MaxWedgesToRenumber = 300000;
// Sections are made for every material index up to the largest; a larger index is refused rather
// than turned into that many empty sections.
constexpr int32 MaxMaterialIndex = 65535;

// Compares axis by axis and includes the limit itself, so it tests a box and not a distance. The
// relation does not chain: A may be within reach of B, and B of C, while A and C are too far
// apart.
bool IsWithin(const FVector3f& A, const FVector3f& B, float Threshold)
{
    return std::abs(A.X - B.X) <= Threshold && std::abs(A.Y - B.Y) <= Threshold &&
           std::abs(A.Z - B.Z) <= Threshold;
}

// Colours must match exactly, while the other attributes have a tolerance. All texture channels
// are compared; those the raw mesh lacks are filled with zeros by the weld, so they agree and do
// not split vertices.
bool IsSameVertex(const FStaticMeshBuildVertex& A, const FStaticMeshBuildVertex& B, float PositionThreshold)
{
    if (!IsWithin(A.Position, B.Position, PositionThreshold) ||
        !IsWithin(A.TangentX, B.TangentX, TangentComparisonThreshold) ||
        !IsWithin(A.TangentY, B.TangentY, TangentComparisonThreshold) ||
        !IsWithin(A.TangentZ, B.TangentZ, TangentComparisonThreshold) || A.Color != B.Color)
    {
        return false;
    }
    for (int32 Channel = 0; Channel < MAX_MESH_TEXTURE_COORDS; ++Channel)
    {
        const FVector2f& UVA = A.UVs[static_cast<size_t>(Channel)];
        const FVector2f& UVB = B.UVs[static_cast<size_t>(Channel)];
        if (std::abs(UVA.X - UVB.X) > UVComparisonThreshold ||
            std::abs(UVA.Y - UVB.Y) > UVComparisonThreshold)
            return false;
    }
    return true;
}

// Multiplying by the inverse scale keeps a normal perpendicular to its surface when the scale is
// uneven. With scale (2, 1, 1), the normal (0.707, 0.707, 0) becomes (0.354, 0.707, 0), then
// (0.447, 0.894, 0) at unit length. A vector too short to normalise gives zero, which avoids
// dividing by almost nothing.
FVector3f ScaledDirection(const FVector3f& V, const FVector3f& InverseScale)
{
    const FVector3f Scaled(V.X * InverseScale.X, V.Y * InverseScale.Y, V.Z * InverseScale.Z);
    const float LengthSquared = Scaled.SizeSquared();
    return LengthSquared > 1e-8f ? Scaled * (1.0f / std::sqrt(LengthSquared)) : FVector3f(0.0f, 0.0f, 0.0f);
}

// An empty array means the mesh does not carry this attribute. Otherwise the array needs an entry
// for Wedge, because the index is not checked here.
FVector3f WedgeVector(const std::vector<FVector3f>& Array, size_t Wedge)
{
    return Array.empty() ? FVector3f(0.0f, 0.0f, 0.0f) : Array[Wedge];
}

// Renumbers the vertices in order of first use over the sections' lists; vertices no list uses
// keep their relative order after the used ones.
void RenumberByFirstUse(std::vector<FStaticMeshBuildVertex>& Vertices,
                        std::vector<std::vector<uint32>>& Sections, std::vector<int32>& WedgeMap)
{
    // The lists come back from an overridable index-order operation: one naming no vertex leaves
    // the order as it is.
    for (const std::vector<uint32>& Section : Sections)
        for (uint32 Index : Section)
            if (Index >= Vertices.size())
                return;
    // NewIndex maps old to new numbers, with -1 for vertices not met yet. For six vertices and the
    // lists {5, 2, 5} and {0}, vertex 5 becomes 0, 2 becomes 1 and 0 becomes 2; the unused 1, 3
    // and 4 then become 3, 4 and 5.
    std::vector<int32> NewIndex(Vertices.size(), -1);
    int32 Next = 0;
    for (const std::vector<uint32>& Section : Sections)
        for (uint32 Index : Section)
            if (NewIndex[Index] < 0)
                NewIndex[Index] = Next++;
    // Numbering the unused vertices too makes the map a full permutation, so each slot of
    // Reordered is written exactly once.
    for (int32& Index : NewIndex)
        if (Index < 0)
            Index = Next++;
    std::vector<FStaticMeshBuildVertex> Reordered(Vertices.size());
    for (size_t I = 0; I < Vertices.size(); ++I)
        Reordered[static_cast<size_t>(NewIndex[I])] = Vertices[I];
    Vertices.swap(Reordered);
    // The lists and the wedge map must go through the same map as the vertices, or they would name
    // the wrong ones. Wedges without a vertex keep their -1.
    for (std::vector<uint32>& Section : Sections)
        for (uint32& Index : Section)
            Index = static_cast<uint32>(NewIndex[Index]);
    for (int32& Entry : WedgeMap)
        if (Entry >= 0)
            Entry = NewIndex[static_cast<size_t>(Entry)];
}

// Copies per-corner inputs into a raw mesh, or false when their lengths do not fit the indices.
bool MakeCornerMesh(const std::vector<FVector3f>& Vertices, const std::vector<uint32>& Indices,
                    const std::vector<FVector2f>& UVs, FRawMesh& OutMesh)
{
    // Texture coordinates are optional, but when present there must be one for each corner, not
    // one for each vertex.
    if (!UVs.empty() && UVs.size() != Indices.size())
        return false;
    OutMesh.VertexPositions = Vertices;
    OutMesh.WedgeIndices = Indices;
    OutMesh.WedgeTexCoords[0] = UVs;
    // The check sees the whole mesh, including what a caller stored in it beforehand, such as
    // smoothing masks or normals. When it fails, OutMesh is left filled and should be discarded.
    return OutMesh.IsWellFormed();
}
} // namespace

// Turns separate face corners into shared vertices and writes triangle lists by section. The
// caller sets the number of sections through the size of OutPerSectionIndices; the lists are
// emptied but not resized. OutWedgeMap gets the vertex of each wedge, or -1 for wedges of dropped
// faces. Outputs are cleared before the input is checked, so a refused mesh does not leave old
// results behind.
void FMeshUtilities2Module::WeldRawMeshVertices(
    const FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
    const std::vector<int32>& MaterialToSectionMapping, float ComparisonThreshold,
    const FVector3f& BuildScale, int32 ImportVersion, std::vector<FStaticMeshBuildVertex>& OutVertices,
    std::vector<std::vector<uint32>>& OutPerSectionIndices, std::vector<int32>& OutWedgeMap)
{
    OutVertices.clear();
    OutWedgeMap.clear();
    for (std::vector<uint32>& Section : OutPerSectionIndices)
        Section.clear();
    if (!RawMesh.IsWellFormed() || OutPerSectionIndices.empty())
    {
        UE_LOG(LogMeshUtilities, Warning,
               "WeldRawMeshVertices: the raw mesh's arrays do not fit together; nothing was built.");
        return;
    }
    const int32 NumFaces = RawMesh.NumFaces();
    const int32 NumWedges = RawMesh.NumWedges();
    const int32 NumSections = static_cast<int32>(OutPerSectionIndices.size());
    // An axis scaled to zero gets an inverse of zero instead of a division by zero, so directions
    // lose that component.
    const FVector3f InverseScale(BuildScale.X != 0.0f ? 1.0f / BuildScale.X : 0.0f,
                                 BuildScale.Y != 0.0f ? 1.0f / BuildScale.Y : 0.0f,
                                 BuildScale.Z != 0.0f ? 1.0f / BuildScale.Z : 0.0f);
    // A starting guess that limits reallocations, not an upper bound: 1000 faces reserve 1216
    // vertices.
    OutVertices.reserve(static_cast<size_t>(16 + 1.2 * NumFaces));
    OutWedgeMap.assign(static_cast<size_t>(NumWedges), -1);

    for (int32 Face = 0; Face < NumFaces; ++Face)
    {
        FVector3f Positions[3];
        for (int32 K = 0; K < 3; ++K)
        {
            const FVector3f& P = RawMesh.GetWedgePosition(3 * Face + K);
            Positions[K] = FVector3f(P.X * BuildScale.X, P.Y * BuildScale.Y, P.Z * BuildScale.Z);
        }
        // Measured after scaling, so the threshold applies to the built size. With a threshold of
        // 0.0001 and a scale of 0.01, corners 0.005 apart end up 0.00005 apart and the face is
        // dropped. Its wedges stay at -1 and it adds no vertices.
        if (IsWithin(Positions[0], Positions[1], ComparisonThreshold) ||
            IsWithin(Positions[0], Positions[2], ComparisonThreshold) ||
            IsWithin(Positions[1], Positions[2], ComparisonThreshold))
        {
            continue;
        }
        int32 VertexIndices[3];
        for (int32 K = 0; K < 3; ++K)
        {
            const size_t W = static_cast<size_t>(3 * Face + K);
            FStaticMeshBuildVertex Vertex;
            Vertex.Position = Positions[K];
            Vertex.TangentX = ScaledDirection(WedgeVector(RawMesh.WedgeTangentX, W), InverseScale);
            Vertex.TangentY = ScaledDirection(WedgeVector(RawMesh.WedgeTangentY, W), InverseScale);
            Vertex.TangentZ = ScaledDirection(WedgeVector(RawMesh.WedgeTangentZ, W), InverseScale);
            Vertex.Color = RawMesh.WedgeColors.empty() ? FColor(255, 255, 255, 255) : RawMesh.WedgeColors[W];
            for (int32 Channel = 0; Channel < MAX_MESH_TEXTURE_COORDS; ++Channel)
            {
                const std::vector<FVector2f>& UVs = RawMesh.WedgeTexCoords[static_cast<size_t>(Channel)];
                Vertex.UVs[static_cast<size_t>(Channel)] = UVs.empty() ? FVector2f(0.0f, 0.0f) : UVs[W];
            }
            int32 Index = -1;
            // Looks for an earlier corner at the same place whose finished vertex also matches in
            // tangents, colour and texture coordinates. Corners of dropped faces have -1 and are
            // passed over. The wedge map is filled after the whole face is accepted, so corners of
            // one face do not find each other here.
            for (int32 Other : OverlappingCorners.FindIfOverlapping(static_cast<int32>(W)))
            {
                if (Other >= static_cast<int32>(W))
                    break; // the list is sorted: only earlier wedges have vertices
                const int32 Candidate = OutWedgeMap[static_cast<size_t>(Other)];
                if (Candidate >= 0 &&
                    IsSameVertex(Vertex, OutVertices[static_cast<size_t>(Candidate)], ComparisonThreshold))
                {
                    Index = Candidate;
                    break;
                }
            }
            // Without a match the corner gets a vertex of its own; this is what keeps hard edges
            // and texture seams split.
            if (Index < 0)
            {
                Index = static_cast<int32>(OutVertices.size());
                OutVertices.push_back(Vertex);
            }
            VertexIndices[K] = Index;
        }
        // Two corners can both weld to one earlier vertex even though the face passed the position
        // test. Such a face has no area left and is dropped. Vertices just added for it stay in
        // OutVertices without any list naming them.
        if (VertexIndices[0] == VertexIndices[1] || VertexIndices[1] == VertexIndices[2] ||
            VertexIndices[0] == VertexIndices[2])
        {
            continue;
        }
        const int32 Material =
            RawMesh.FaceMaterialIndices.empty() ? 0 : RawMesh.FaceMaterialIndices[static_cast<size_t>(Face)];
        int32 Section = Material;
        // The mapping applies when ImportVersion is above zero and the material lies inside it;
        // otherwise the material index itself is the section. The clamp below then forces the
        // result into range: with 3 sections, material 7 goes to section 2 and -1 to section 0.
        if (ImportVersion > 0 && Material >= 0 &&
            Material < static_cast<int32>(MaterialToSectionMapping.size()))
            Section = MaterialToSectionMapping[static_cast<size_t>(Material)];
        Section = std::clamp(Section, 0, NumSections - 1);
        for (int32 K = 0; K < 3; ++K)
        {
            OutWedgeMap[static_cast<size_t>(3 * Face + K)] = VertexIndices[K];
            OutPerSectionIndices[static_cast<size_t>(Section)].push_back(
                static_cast<uint32>(VertexIndices[K]));
        }
    }
}

// Wraps plain arrays in a temporary raw mesh to reuse the raw-mesh tangent code. Results have one
// entry per corner, in the order of Indices, not one per vertex. All three outputs are empty when
// the input is refused.
void FMeshUtilities2Module::ComputeMeshTangents(const std::vector<FVector3f>& Vertices,
                                                const std::vector<uint32>& Indices,
                                                const std::vector<FVector2f>& UVs,
                                                const std::vector<uint32>& SmoothingGroups,
                                                uint32 TangentOptions, std::vector<FVector3f>& OutTangentX,
                                                std::vector<FVector3f>& OutTangentY,
                                                std::vector<FVector3f>& OutNormals)
{
    OutTangentX.clear();
    OutTangentY.clear();
    OutNormals.clear();
    FRawMesh Mesh;
    // Stored before MakeCornerMesh so that its check of the mesh also sees the smoothing groups.
    Mesh.FaceSmoothingMasks = SmoothingGroups;
    if (!MakeCornerMesh(Vertices, Indices, UVs, Mesh))
    {
        UE_LOG(LogMeshUtilities, Warning,
               "ComputeMeshTangents: the inputs' lengths do not fit the indices; nothing was computed.");
        return;
    }
    const bool bIgnoreDegenerates = (TangentOptions & ETangentOptions::IgnoreDegenerateTriangles) != 0;
    const FOverlappingCorners Corners(Vertices, Indices,
                                      RawMeshTangents::GetPointThreshold(bIgnoreDegenerates));
    if ((TangentOptions & ETangentOptions::UseMikkTSpace) != 0)
    {
        // The MikkTSpace step takes the corner normals as input, so they must be computed first.
        // The other branch produces normals and tangents in one call.
        RawMeshTangents::ComputeRawMeshNormals(Mesh, Corners, TangentOptions);
        RawMeshTangents::ComputeMikkTSpaceTangents(Mesh, bIgnoreDegenerates);
    }
    else
    {
        RawMeshTangents::ComputeRawMeshTangents(Mesh, Corners, TangentOptions);
    }
    OutTangentX = std::move(Mesh.WedgeTangentX);
    OutTangentY = std::move(Mesh.WedgeTangentY);
    OutNormals = std::move(Mesh.WedgeTangentZ);
}

void FMeshUtilities2Module::ComputeMeshMikkTSpaceTangents(
    const std::vector<FVector3f>& Vertices, const std::vector<uint32>& Indices,
    const std::vector<FVector2f>& UVs, const std::vector<FVector3f>& Normals, bool bIgnoreDegenerateTriangles,
    std::vector<FVector3f>& OutTangentX, std::vector<FVector3f>& OutTangentY)
{
    OutTangentX.clear();
    OutTangentY.clear();
    FRawMesh Mesh;
    // Normals travel in WedgeTangentZ, where the tangent code reads them. They are required here,
    // one per corner, so an empty array is refused unless Indices is empty too.
    Mesh.WedgeTangentZ = Normals;
    if (Normals.size() != Indices.size() || !MakeCornerMesh(Vertices, Indices, UVs, Mesh))
    {
        UE_LOG(LogMeshUtilities, Warning,
               "ComputeMeshMikkTSpaceTangents: the inputs' lengths do not fit the indices; nothing was "
               "computed.");
        return;
    }
    RawMeshTangents::ComputeMikkTSpaceTangents(Mesh, bIgnoreDegenerateTriangles);
    OutTangentX = std::move(Mesh.WedgeTangentX);
    OutTangentY = std::move(Mesh.WedgeTangentY);
}

void FMeshUtilities2Module::ComputeCornerOverlaps(const std::vector<FVector3f>& Vertices,
                                                  const std::vector<uint32>& Indices,
                                                  bool bIgnoreDegenerateTriangles,
                                                  FOverlappingCorners& OutOverlappingCorners)
{
    // Uses the same point threshold as the tangent functions, so the result can be passed to
    // RecomputeRawMeshTangentsWithCorners when the degenerate setting is the same.
    FindCornerOverlaps(OutOverlappingCorners, Vertices, Indices,
                       RawMeshTangents::GetPointThreshold(bIgnoreDegenerateTriangles));
}

// Works in place on RawMesh. OverlappingCorners must have been built from this mesh's positions
// and indices, because it is looked up by wedge number.
void FMeshUtilities2Module::RecomputeRawMeshTangentsWithCorners(bool bRecomputeTangents,
                                                                bool bRecomputeNormals,
                                                                const FMeshBuildSettings& BuildSettings,
                                                                const FOverlappingCorners& OverlappingCorners,
                                                                FRawMesh& RawMesh)
{
    if (!bRecomputeTangents && !bRecomputeNormals)
        return;
    if (!RawMesh.IsWellFormed())
    {
        UE_LOG(LogMeshUtilities, Warning,
               "RecomputeRawMeshTangents: the raw mesh's arrays do not fit together; it was left as it was.");
        return;
    }
    const size_t NumWedges = RawMesh.WedgeIndices.size();
    if (bRecomputeTangents)
    {
        // The two request flags are not passed on to the calls below; they act through the arrays,
        // where what is to be recomputed starts as zeros and the rest keeps its values. Assigning
        // also gives an absent array one entry per wedge.
        RawMesh.WedgeTangentX.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
        RawMesh.WedgeTangentY.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    }
    if (bRecomputeNormals)
        RawMesh.WedgeTangentZ.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    const uint32 Options =
        ETangentOptions::BlendOverlappingNormals |
        (BuildSettings.bRemoveDegenerates ? ETangentOptions::IgnoreDegenerateTriangles : 0u);
    if (BuildSettings.bUseMikkTSpace)
    {
        // Normals come first because the MikkTSpace tangents are built on them.
        RawMeshTangents::ComputeRawMeshNormals(RawMesh, OverlappingCorners, Options);
        RawMeshTangents::ComputeMikkTSpaceTangents(RawMesh, BuildSettings.bRemoveDegenerates);
    }
    else
    {
        RawMeshTangents::ComputeRawMeshTangents(RawMesh, OverlappingCorners, Options);
    }
}

void FMeshUtilities2Module::RecomputeRawMeshTangents(bool bRecomputeTangents, bool bRecomputeNormals,
                                                     const FMeshBuildSettings& BuildSettings,
                                                     FRawMesh& RawMesh)
{
    // Repeated from the method called below, so that the overlap search is not run when nothing
    // was asked for.
    if (!bRecomputeTangents && !bRecomputeNormals)
        return;
    FOverlappingCorners Corners;
    FindCornerOverlaps(Corners, RawMesh.VertexPositions, RawMesh.WedgeIndices,
                       RawMeshTangents::GetPointThreshold(BuildSettings.bRemoveDegenerates));
    RecomputeRawMeshTangentsWithCorners(bRecomputeTangents, bRecomputeNormals, BuildSettings, Corners,
                                        RawMesh);
}

void FMeshUtilities2Module::FindCornerOverlaps(FOverlappingCorners& OutOverlappingCorners,
                                               const std::vector<FVector3f>& Vertices,
                                               const std::vector<uint32>& Indices, float ComparisonThreshold)
{
    // Replaces the whole previous content; overlaps from an earlier call are not merged in.
    OutOverlappingCorners = FOverlappingCorners(Vertices, Indices, ComparisonThreshold);
}

// Fills in missing tangent data, welds the corners into vertices, then reorders the result for
// drawing unless the mesh is large. RawMesh is changed: recomputed normals and tangents stay in it
// after the call. Both outputs are left empty when the input is refused.
void FMeshUtilities2Module::BuildRawMeshBuffers(FRawMesh& RawMesh, const FMeshBuildSettings& BuildSettings,
                                                int32 ImportVersion,
                                                std::vector<FStaticMeshBuildVertex>& OutVertices,
                                                std::vector<std::vector<uint32>>& OutPerSectionIndices)
{
    OutVertices.clear();
    OutPerSectionIndices.clear();
    // Starting at 0 covers meshes without face materials and ignores negative indices, which the
    // weld later clamps to section 0.
    int32 MaxMaterial = 0;
    for (int32 Material : RawMesh.FaceMaterialIndices)
        MaxMaterial = std::max(MaxMaterial, Material);
    if (!RawMesh.IsWellFormed() || MaxMaterial > MaxMaterialIndex)
    {
        UE_LOG(LogMeshUtilities, Warning,
               "BuildRawMeshBuffers: the raw mesh's arrays do not fit together; nothing was built.");
        return;
    }
    const size_t NumWedges = RawMesh.WedgeIndices.size();
    // Missing data is computed even when the settings do not ask for it. The two tangent axes are
    // handled as a pair, so the absence of one recomputes both.
    const bool bRecomputeNormals = BuildSettings.bRecomputeNormals || RawMesh.WedgeTangentZ.empty();
    const bool bRecomputeTangents =
        BuildSettings.bRecomputeTangents || RawMesh.WedgeTangentX.empty() || RawMesh.WedgeTangentY.empty();
    if (bRecomputeNormals)
        RawMesh.WedgeTangentZ.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    if (bRecomputeTangents)
    {
        RawMesh.WedgeTangentX.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
        RawMesh.WedgeTangentY.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    }
    // The weld reuses vertices only among overlapping corners, so they are found even when nothing
    // is recomputed.
    const FOverlappingCorners Corners(RawMesh.VertexPositions, RawMesh.WedgeIndices,
                                      RawMeshTangents::GetPointThreshold(BuildSettings.bRemoveDegenerates));
    if (bRecomputeNormals || bRecomputeTangents)
    {
        const uint32 Options =
            ETangentOptions::BlendOverlappingNormals |
            (BuildSettings.bRemoveDegenerates ? ETangentOptions::IgnoreDegenerateTriangles : 0u);
        if (BuildSettings.bUseMikkTSpace)
        {
            RawMeshTangents::ComputeRawMeshNormals(RawMesh, Corners, Options);
            RawMeshTangents::ComputeMikkTSpaceTangents(RawMesh, BuildSettings.bRemoveDegenerates);
        }
        else
        {
            RawMeshTangents::ComputeRawMeshTangents(RawMesh, Corners, Options);
        }
    }

    // There are at least two sections, even for a single material: a highest index of 0 or 1 gives
    // 2 sections, and 4 gives 5. Sections without faces keep an empty list.
    const int32 NumSections = std::max(1, MaxMaterial) + 1;
    OutPerSectionIndices.resize(static_cast<size_t>(NumSections));
    std::vector<int32> MaterialToSection(static_cast<size_t>(NumSections));
    // Each material maps to the section of the same number, so the weld picks the same section
    // whatever ImportVersion is.
    for (int32 Section = 0; Section < NumSections; ++Section)
        MaterialToSection[static_cast<size_t>(Section)] = Section;
    std::vector<int32> WedgeMap;
    WeldRawMeshVertices(RawMesh, Corners, MaterialToSection, WeldComparisonThreshold,
                        BuildSettings.BuildScale3D, ImportVersion, OutVertices, OutPerSectionIndices,
                        WedgeMap);

    // Large meshes skip the index reordering as well as the renumbering. The limit counts corners,
    // so it is reached at 100000 triangles.
    if (static_cast<int32>(NumWedges) < MaxWedgesToRenumber)
    {
        // Must run before the renumbering, which follows the order in which the final lists first
        // use each vertex; done the other way round, the vertices would follow an order that no
        // longer exists.
        for (std::vector<uint32>& Section : OutPerSectionIndices)
            if (!Section.empty())
                CacheOptimizeIndexBuffer(Section);
        RenumberByFirstUse(OutVertices, OutPerSectionIndices, WedgeMap);
    }
}
