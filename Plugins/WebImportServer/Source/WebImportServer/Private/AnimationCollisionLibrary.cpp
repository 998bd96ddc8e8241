/*
 * Gives scripts the geometry of a static mesh or of mesh records, either as an FMeshInfo2 or as
 * one packed byte array: a three-word header, then three floats per vertex, then 32-bit indices.
 * The packed readers add up their totals first, let FPackedGeometryWriter allocate for them, fill
 * its two pointers and take the array with Finish. If the counts, the mesh or an index is refused
 * on the way, they return a default FArrayBufferValue, so a half-filled array never reaches the
 * script. Where several pieces are joined, indices are shifted by the number of vertices placed
 * before their piece.
 */
#include "AnimationCollisionLibrary.h"

#include "PackedGeometrySize.h"

#include "Engine/StaticMesh.h"
#include "PhysicsEngine/BodySetup.h"
#include "StaticMeshResources.h"
#include "UObject/ReflectionBuilder.h"

#include <bit>
#include <cstring>
#include <memory>
#include <utility>

// The buffer's words are written in the machine's byte order.
static_assert(std::endian::native == std::endian::little, "Packed buffers are little-endian");

VELMORA_REGISTER_CLASS(UAnimationCollisionLibrary, "WebImportServer")
{
    constexpr EFunctionFlags Callable =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::ScriptCallable;
    Class.Function("ReadCookedTriangles", &UAnimationCollisionLibrary::ReadCookedTriangles, {"Mesh"},
                   Callable);
    Class.Function("ReadMeshInfosPacked", &UAnimationCollisionLibrary::ReadMeshInfosPacked,
                   {"Infos", "OnlySection"}, Callable);
    Class.Function("ReadStaticMeshPacked", &UAnimationCollisionLibrary::ReadStaticMeshPacked,
                   {"Mesh", "Cooked"}, Callable);
}

namespace
{
// A packed buffer sized once from its header; the readers fill positions and indices in place.
class FPackedGeometryWriter
{
public:
    // False when V and N break the header rules or the size limit.
    bool Begin(uint64 NumVertices, uint64 NumIndices)
    {
        // A size of 0 is the refusal, so nothing is allocated and both pointers stay null. With V
        // = 4 and N = 6 the positions start at byte 12 and the indices at 12 + 48 = 60, ending at
        // 84.
        const uint64 Size = PackedGeometry::PackedSize(NumVertices, NumIndices);
        if (Size == 0)
        {
            return false;
        }
        // Left unset: the header, the positions and the indices cover every byte.
        Buffer = FArrayBufferValue::MakeUninitialized(static_cast<int64>(Size));
        uint8* Bytes = Buffer.GetMutableData();
        const uint32 Header[3] = {UAnimationCollisionLibrary::PackedGeometryMagic,
                                  static_cast<uint32>(NumVertices), static_cast<uint32>(NumIndices)};
        std::memcpy(Bytes, Header, sizeof(Header));
        Positions = reinterpret_cast<float*>(Bytes + sizeof(Header));
        Indices = reinterpret_cast<uint32*>(Bytes + sizeof(Header) + 12 * NumVertices);
        return true;
    }

    // Call it last and once: the array moves out, and Positions and Indices must not be used
    // through this writer afterwards.
    FArrayBufferValue Finish() { return std::move(Buffer); }

    // 3V floats and N indices, both inside the one byte array (4-byte aligned by its allocator).
    float* Positions = nullptr;
    uint32* Indices = nullptr;

private:
    FArrayBufferValue Buffer;
};

// Copies Count indices (widened to 32 bits) and tells whether each is below Limit, in one pass:
// the maximum is a reduction the compiler vectorises alongside the copy.
template <class TIndex> bool CopyIndicesBelow(const TIndex* Indices, uint64 Count, uint64 Limit, uint32* Out)
{
    // The maximum stays in the source width, and there is no early exit, so Out is fully written
    // even when the answer is false; the caller must then drop it. For 0, 3, 1 with Limit 3 the
    // maximum is 3 and the copy is refused.
    TIndex Max = 0;
    for (uint64 I = 0; I < Count; ++I)
    {
        const TIndex Index = Indices[I];
        Max = Index > Max ? Index : Max;
        Out[I] = Index;
    }
    // Without the Count test an empty list with Limit 0 would fail, since Max is still 0.
    return Count == 0 || static_cast<uint64>(Max) < Limit;
}

bool IsLive(const UObject* Object)
{
    return Object && IsValid(Object);
}

// The cooked triangle meshes of a body setup, in order; null entries are left out.
std::vector<const FCookedTriMesh*> CookedMeshesOf(const UBodySetup& Setup)
{
    // The pointers are borrowed from the body setup and share no ownership, so use them only while
    // it keeps its mesh.
    std::vector<const FCookedTriMesh*> Meshes;
    if (const std::shared_ptr<FCookedTriMesh>& TriMesh = Setup.GetTriMesh())
    {
        Meshes.push_back(TriMesh.get());
    }
    return Meshes;
}

FArrayBufferValue ReadRenderGeometry(const UStaticMesh& Mesh)
{
    const FStaticMeshRenderData* Data = Mesh.GetRenderData();
    if (!Mesh.bAllowCPUAccess || !Data || Data->LODResources.empty())
    {
        return {};
    }
    // Only the first LOD is read.
    const FStaticMeshLODResources& LOD = Data->LODResources[0];
    const FPositionVertexBuffer& PositionBuffer = LOD.VertexBuffers.PositionVertexBuffer;
    const uint8* PositionData = reinterpret_cast<const uint8*>(PositionBuffer.GetVertexData());
    if (!PositionData)
    {
        return {};
    }
    const FRawStaticIndexBuffer& IndexBuffer = LOD.IndexBuffer;
    const uint64 V = PositionBuffer.GetNumVertices();
    const int32 CountedIndices = IndexBuffer.GetNumIndices();
    // A negative count is taken as 0 before widening; cast directly it would become a huge
    // unsigned number.
    const uint64 N = CountedIndices > 0 ? static_cast<uint64>(CountedIndices) : 0;
    const uint16* Stream16 = IndexBuffer.AccessStream16();
    const uint32* Stream32 = IndexBuffer.AccessStream32();
    // The count may not promise more indices than the CPU copy holds.
    const uint64 Stored = static_cast<uint64>(IndexBuffer.GetIndexDataSize()) / (Stream32 ? 4 : 2);
    FPackedGeometryWriter Writer;
    // Begin comes last in the condition, so no buffer is allocated for a count the stream cannot
    // back: 12 bytes of 16-bit indices hold 6, and N = 7 stops here.
    if ((!Stream16 && !Stream32) || N > Stored || !Writer.Begin(V, N))
    {
        return {};
    }
    const uint64 Stride = PositionBuffer.GetStride();
    // Tightly packed positions go over in one copy. With a wider stride only the first 12 bytes of
    // each vertex are taken; at stride 16, vertex 2 is read from byte 32.
    if (Stride == 3 * sizeof(float))
    {
        std::memcpy(Writer.Positions, PositionData, static_cast<size_t>(V * Stride));
    }
    else
    {
        for (uint64 I = 0; I < V; ++I)
        {
            std::memcpy(Writer.Positions + 3 * I, PositionData + I * Stride, 3 * sizeof(float));
        }
    }
    // The 32-bit stream wins if both are present, matching the element width used for Stored.
    const bool bIndicesBelowV = Stream32 ? CopyIndicesBelow(Stream32, N, V, Writer.Indices)
                                         : CopyIndicesBelow(Stream16, N, V, Writer.Indices);
    return bIndicesBelowV ? Writer.Finish() : FArrayBufferValue();
}

FArrayBufferValue ReadCookedGeometry(const UStaticMesh& Mesh)
{
    const UBodySetup* Setup = Mesh.GetBodySetup();
    if (!IsLive(Setup))
    {
        return {};
    }
    const std::vector<const FCookedTriMesh*> Meshes = CookedMeshesOf(*Setup);
    uint64 V = 0;
    uint64 N = 0;
    // This pass and the copy below must round indices down to whole triangles in the same way. If
    // they differed, the unset buffer would be overrun or keep unwritten bytes.
    for (const FCookedTriMesh* TriMesh : Meshes)
    {
        V += TriMesh->Positions.size();
        N += 3 * static_cast<uint64>(TriMesh->Indices.size() / 3);
    }
    FPackedGeometryWriter Writer;
    if (!Writer.Begin(V, N))
    {
        return {};
    }
    uint64 VertexOffset = 0;
    uint64 IndexOffset = 0;
    for (const FCookedTriMesh* TriMesh : Meshes)
    {
        const uint64 MeshVertices = TriMesh->Positions.size();
        const uint64 MeshIndices = 3 * static_cast<uint64>(TriMesh->Indices.size() / 3);
        uint32* Out = Writer.Indices + IndexOffset;
        // Indices are tested against their own mesh before the shift; tested afterwards, a bad one
        // could pass by landing on a vertex of another mesh.
        if (!CopyIndicesBelow(TriMesh->Indices.data(), MeshIndices, MeshVertices, Out))
        {
            return {};
        }
        // The first mesh has offset 0 and skips the loop. After a mesh of 4 vertices, index 1 of
        // the next becomes 5.
        for (uint64 I = 0; VertexOffset > 0 && I < MeshIndices; ++I)
        {
            Out[I] += static_cast<uint32>(VertexOffset);
        }
        std::memcpy(Writer.Positions + 3 * VertexOffset, TriMesh->Positions.data(),
                    static_cast<size_t>(MeshVertices * sizeof(FVector3f)));
        VertexOffset += MeshVertices;
        IndexOffset += MeshIndices;
    }
    return Writer.Finish();
}
} // namespace

FMeshInfo2 UAnimationCollisionLibrary::ReadCookedTriangles(UStaticMesh* Mesh)
{
    FMeshInfo2 Info;
    if (!IsLive(Mesh) || !IsLive(Mesh->GetBodySetup()))
    {
        return Info;
    }
    for (const FCookedTriMesh* TriMesh : CookedMeshesOf(*Mesh->GetBodySetup()))
    {
        // Taken before this mesh's vertices are added, so it counts just those of earlier meshes.
        const int32 Offset = static_cast<int32>(Info.Vertices.size());
        for (const FVector3f& Position : TriMesh->Positions)
        {
            Info.Vertices.emplace_back(Position);
        }
        const size_t NumIndices = 3 * (TriMesh->Indices.size() / 3);
        for (size_t I = 0; I < NumIndices; ++I)
        {
            Info.Triangles.push_back(static_cast<int32>(TriMesh->Indices[I]) + Offset);
        }
    }
    return Info;
}

FArrayBufferValue UAnimationCollisionLibrary::ReadMeshInfosPacked(const std::vector<FMeshInfo2>& Infos,
                                                                  int32 OnlySection)
{
    // -1 selects every record and 0 upwards a single one. The sign is tested before the cast to
    // size_t, which would turn a negative number into a huge one.
    if (OnlySection < -1 || (OnlySection >= 0 && static_cast<size_t>(OnlySection) >= Infos.size()))
    {
        return {};
    }
    // The half-open range serves both cases: OnlySection 2 gives First 2 and Last 3.
    const size_t First = OnlySection < 0 ? 0 : static_cast<size_t>(OnlySection);
    const size_t Last = OnlySection < 0 ? Infos.size() : First + 1;
    uint64 V = 0;
    uint64 N = 0;
    for (size_t Record = First; Record < Last; ++Record)
    {
        V += Infos[Record].Vertices.size();
        N += Infos[Record].Triangles.size();
    }
    FPackedGeometryWriter Writer;
    if (!Writer.Begin(V, N))
    {
        return {};
    }
    float* Position = Writer.Positions;
    uint32* Index = Writer.Indices;
    uint64 VertexOffset = 0;
    for (size_t Record = First; Record < Last; ++Record)
    {
        const FMeshInfo2& Info = Infos[Record];
        for (const FVector& Vertex : Info.Vertices)
        {
            *Position++ = static_cast<float>(Vertex.X);
            *Position++ = static_cast<float>(Vertex.Y);
            *Position++ = static_cast<float>(Vertex.Z);
        }
        const int64 RecordVertices = static_cast<int64>(Info.Vertices.size());
        for (const int32 Entry : Info.Triangles)
        {
            // An entry must name a vertex of its own record. One bad entry refuses the whole call,
            // not just the record it is in.
            if (Entry < 0 || Entry >= RecordVertices)
            {
                return {};
            }
            *Index++ = static_cast<uint32>(static_cast<uint64>(Entry) + VertexOffset);
        }
        VertexOffset += Info.Vertices.size();
    }
    return Writer.Finish();
}

FArrayBufferValue UAnimationCollisionLibrary::ReadStaticMeshPacked(UStaticMesh* Mesh, bool Cooked)
{
    if (!IsLive(Mesh))
    {
        return {};
    }
    return Cooked ? ReadCookedGeometry(*Mesh) : ReadRenderGeometry(*Mesh);
}
