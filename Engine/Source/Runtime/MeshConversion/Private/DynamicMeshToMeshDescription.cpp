/*
 * A dynamic triangle mesh is copied into an empty mesh description, with its normals, UVs, colours
 * and, on request, tangent frames. Vertices are created first, then polygon groups, then
 * triangles, because each step refers to the ids made by the one before. Each triangle corner
 * looks for an instance of its vertex with the same normal and UV elements and creates one only
 * when there is none, so smooth areas share instances and seams split them. Source vertices and
 * triangles are walked from 0 to their count minus one, so their ids must have no gaps.
 */
#include "DynamicMeshToMeshDescription.h"

#include "DynamicMesh/DynamicMesh3.h"
#include "MeshDescription.h"
#include "StaticMeshAttributes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace
{
// The corner attributes that decide whether two corners of one vertex can share an instance.
struct FCornerKey
{
    // Both fields are element ids, not values: two elements with equal coordinates still split the
    // vertex. INDEX_NONE takes part in the comparison, so corners of a vertex without either
    // element share one instance.
    int32 Normal;
    int32 UV;
    bool operator==(const FCornerKey&) const = default;
};

// Instances made so far, chained per vertex: no allocation per vertex, and a vertex rarely has
// more than a few distinct corners.
class FInstanceChains
{
public:
    explicit FInstanceChains(int32 NumVertices) : Head(static_cast<size_t>(NumVertices), INDEX_NONE) {}

    // The instance of Vertex with Key, or INDEX_NONE.
    int32 Find(int32 Vertex, const FCornerKey& Key) const
    {
        for (int32 Entry = Head[static_cast<size_t>(Vertex)]; Entry != INDEX_NONE;
             Entry = Entries[static_cast<size_t>(Entry)].Next)
        {
            if (Entries[static_cast<size_t>(Entry)].Key == Key)
            {
                return Entries[static_cast<size_t>(Entry)].Instance;
            }
        }
        return INDEX_NONE;
    }
    void Add(int32 Vertex, const FCornerKey& Key, int32 Instance)
    {
        // The new entry points to the old head and then becomes the head. If vertex 5 receives
        // entries 0 and 3, Head[5] is 3, entry 3 leads to 0, and entry 0 ends the chain. Links are
        // indices, so they survive a reallocation of Entries. Duplicates are not checked, so
        // callers use Find first.
        Entries.push_back({Key, Instance, Head[static_cast<size_t>(Vertex)]});
        Head[static_cast<size_t>(Vertex)] = static_cast<int32>(Entries.size()) - 1;
    }
    void Reserve(size_t Count) { Entries.reserve(Count); }

private:
    struct FEntry
    {
        FCornerKey Key;
        int32 Instance;
        int32 Next;
    };
    std::vector<int32> Head;
    std::vector<FEntry> Entries;
};

int32 TriangleGroupOf(const FDynamicMesh3& Mesh, int32 Triangle)
{
    const FDynamicMeshAttributeSet* Attributes = Mesh.Attributes();
    int32 Group = 0;
    // Material ids win over triangle groups for the whole mesh; the groups are read only when
    // there is no material layer.
    if (Attributes && Attributes->HasMaterialID())
    {
        Group = Attributes->GetMaterialID()->GetValue(Triangle);
    }
    else if (Mesh.HasTriangleGroups())
    {
        Group = Mesh.GetTriangleGroup(Triangle);
    }
    // The result is used as an array index, so a negative id such as -1 goes to group 0.
    return std::max(Group, 0);
}

// The element of a corner, or INDEX_NONE for an unset triangle or a missing layer.
template <typename TOverlay> FIndex3i CornerElements(const TOverlay* Overlay, int32 Triangle)
{
    return Overlay && Overlay->IsSetTriangle(Triangle) ? Overlay->GetTriangle(Triangle) : FIndex3i::Invalid();
}
} // namespace

bool FDynamicMeshToMeshDescription::Convert(const FDynamicMesh3* MeshIn, FMeshDescription& OutMesh,
                                            bool bCopyTangents)
{
    // A refused call leaves OutMesh untouched. It must have no vertices yet, because source vertex
    // indices are used directly as the new vertex ids.
    if (!MeshIn || OutMesh.Vertices().Num() > 0)
    {
        return false;
    }
    const FDynamicMesh3& Mesh = *MeshIn;
    const FDynamicMeshAttributeSet* Attributes = Mesh.Attributes();
    const FDynamicMeshNormalOverlay* Normals = Attributes ? Attributes->PrimaryNormals() : nullptr;
    const FDynamicMeshUVOverlay* UVs = Attributes ? Attributes->PrimaryUV() : nullptr;
    // Normal layers 1 and 2 hold the tangents and bitangents. When they are not wanted the
    // pointers stay null, CornerElements then reports INDEX_NONE, and the writes below are
    // skipped.
    const FDynamicMeshNormalOverlay* Tangents =
        bCopyTangents && Attributes ? Attributes->GetNormalLayer(1) : nullptr;
    const FDynamicMeshNormalOverlay* Bitangents =
        bCopyTangents && Attributes ? Attributes->GetNormalLayer(2) : nullptr;

    FStaticMeshAttributes MeshAttributes(OutMesh);
    TVertexAttributesRef<FVector3f> Positions = MeshAttributes.GetVertexPositions();
    TVertexInstanceAttributesRef<FVector3f> InstanceNormals = MeshAttributes.GetVertexInstanceNormals();
    TVertexInstanceAttributesRef<FVector3f> InstanceTangents = MeshAttributes.GetVertexInstanceTangents();
    TVertexInstanceAttributesRef<float> InstanceSigns = MeshAttributes.GetVertexInstanceBinormalSigns();
    TVertexInstanceAttributesRef<FLinearColor> InstanceColors = MeshAttributes.GetVertexInstanceColors();
    TVertexInstanceAttributesRef<FVector2f> InstanceUVs = MeshAttributes.GetVertexInstanceUVs();
    // At least one UV channel is set up, even for a mesh without attributes.
    const int32 NumUVLayers = Attributes ? std::max(Attributes->NumUVLayers(), 1) : 1;
    InstanceUVs.SetNumChannels(NumUVLayers);

    const int32 NumVertices = Mesh.VertexCount();
    const int32 NumTriangles = Mesh.TriangleCount();
    OutMesh.ReserveNewVertices(NumVertices);
    // One instance per vertex is the count without seams; each split corner adds to it.
    OutMesh.ReserveNewVertexInstances(NumVertices);
    OutMesh.ReserveNewTriangles(NumTriangles);
    OutMesh.ReserveNewPolygons(NumTriangles);
    // About vertices + triangles on a connected surface of low genus (Euler), at most three per triangle.
    const int64 EdgeGuess = std::min<int64>(int64(NumVertices) + NumTriangles, 3 * int64(NumTriangles));
    OutMesh.ReserveNewEdges(
        static_cast<int32>(std::min<int64>(EdgeGuess, std::numeric_limits<int32>::max())));
    // Creation follows source order in an empty mesh, so each new id equals its source index; the
    // corner loop relies on this when it builds FVertexID(Vertex).
    for (int32 Vertex = 0; Vertex < NumVertices; ++Vertex)
    {
        const FVertexID VertexID = OutMesh.CreateVertex();
        Positions.Set(VertexID, FVector3f(Mesh.GetVertex(Vertex)));
    }

    // Groups are worked out ahead of the triangles because the highest one decides how many
    // polygon groups to create.
    std::vector<int32> TriangleGroups(static_cast<size_t>(NumTriangles));
    int32 MaxGroup = 0;
    for (int32 Triangle = 0; Triangle < NumTriangles; ++Triangle)
    {
        TriangleGroups[static_cast<size_t>(Triangle)] = TriangleGroupOf(Mesh, Triangle);
        MaxGroup = std::max(MaxGroup, TriangleGroups[static_cast<size_t>(Triangle)]);
    }
    std::vector<FPolygonGroupID> Groups;
    Groups.reserve(static_cast<size_t>(MaxGroup) + 1);
    // Every number up to the highest gets a group, used or not, so a group number is also its
    // index in Groups. Triangles in groups 0 and 3 produce four groups, with 1 and 2 empty. A mesh
    // without triangles still gets one.
    for (int32 Group = 0; Group <= MaxGroup; ++Group)
    {
        Groups.push_back(OutMesh.CreatePolygonGroup());
    }

    FInstanceChains Chains(NumVertices);
    Chains.Reserve(static_cast<size_t>(NumVertices));
    for (int32 Triangle = 0; Triangle < NumTriangles; ++Triangle)
    {
        const FIndex3i Corners = Mesh.GetTriangle(Triangle);
        const FIndex3i NormalElements = CornerElements(Normals, Triangle);
        const FIndex3i UVElements = CornerElements(UVs, Triangle);
        const FIndex3i TangentElements = CornerElements(Tangents, Triangle);
        const FIndex3i BitangentElements = CornerElements(Bitangents, Triangle);
        std::array<FVertexInstanceID, 3> Instances;
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            const int32 Vertex = Corners[Corner];
            // Tangents ride on the normal element: a corner pair sharing a normal shares its frame.
            const FCornerKey Key{NormalElements[Corner], UVElements[Corner]};
            int32 Instance = Chains.Find(Vertex, Key);
            if (Instance == INDEX_NONE)
            {
                const FVertexInstanceID NewInstance = OutMesh.CreateVertexInstance(FVertexID(Vertex));
                Instance = NewInstance.GetValue();
                Chains.Add(Vertex, Key, Instance);
                // A corner without an element keeps the attribute's default value.
                if (Key.Normal != INDEX_NONE)
                {
                    InstanceNormals.Set(NewInstance, Normals->GetElement(Key.Normal));
                }
                if (Key.UV != INDEX_NONE)
                {
                    InstanceUVs.Set(NewInstance, 0, UVs->GetElement(Key.UV));
                }
                // More than one layer is possible only when Attributes is set, so the pointer can
                // be used here without a check.
                for (int32 Layer = 1; Layer < NumUVLayers; ++Layer)
                {
                    const FDynamicMeshUVOverlay* Extra = Attributes->GetUVLayer(Layer);
                    const FIndex3i ExtraElements = CornerElements(Extra, Triangle);
                    if (ExtraElements[Corner] != INDEX_NONE)
                    {
                        InstanceUVs.Set(NewInstance, Layer, Extra->GetElement(ExtraElements[Corner]));
                    }
                }
                // Colour belongs to the source vertex, so every instance of it gets the same one
                // and the key does not need it. The source has three components, so alpha is set
                // to 1.
                if (Mesh.HasVertexColors())
                {
                    const FVector3f Color = Mesh.GetVertexColor(Vertex);
                    InstanceColors.Set(NewInstance, FLinearColor(Color.X, Color.Y, Color.Z, 1.f));
                }
                if (TangentElements[Corner] != INDEX_NONE)
                {
                    const FVector3f Tangent = Tangents->GetElement(TangentElements[Corner]);
                    InstanceTangents.Set(NewInstance, Tangent);
                    // The sign needs the normal, tangent and bitangent together; if one is missing
                    // it keeps its default.
                    if (BitangentElements[Corner] != INDEX_NONE && Key.Normal != INDEX_NONE)
                    {
                        const FVector3f Bitangent = Bitangents->GetElement(BitangentElements[Corner]);
                        const FVector3f Normal = Normals->GetElement(Key.Normal);
                        // The sign tells whether the stored bitangent agrees with normal cross
                        // tangent. With normal (0,0,1) and tangent (1,0,0) the cross product is
                        // (0,1,0), so bitangent (0,1,0) gives 1 and (0,-1,0) gives -1. A dot
                        // product of exactly zero counts as positive.
                        InstanceSigns.Set(NewInstance, ((Normal ^ Tangent) | Bitangent) < 0.f ? -1.f : 1.f);
                    }
                }
            }
            Instances[static_cast<size_t>(Corner)] = FVertexInstanceID(Instance);
        }
        // Instances stay in the source corner order, which keeps the triangle's winding.
        OutMesh.CreateTriangle(Groups[static_cast<size_t>(TriangleGroups[static_cast<size_t>(Triangle)])],
                               Instances);
    }
    return true;
}
