/*
 * Holds the CPU-side vertex and index data of static meshes. Positions, tangents and texture
 * coordinates sit in separate arrays, while indices are packed as 16-bit or 32-bit values in a
 * byte array that the accessors unpack. Collision cooking reads LOD 0 through GetVertexData and
 * GetCopy, and both give nothing when the CPU copy is not available.
 */
#include "StaticMeshResources.h"

#include "Math/Box.h"

#include <algorithm>
#include <cstring>

void FPositionVertexBuffer::Init(std::vector<FVector3f> InPositions, bool bInNeedsCPUAccess)
{
    Positions = std::move(InPositions);
    bNeedsCPUAccess = bInNeedsCPUAccess;
}

// Null means either that no CPU access was requested or that there are no vertices, so callers
// must test it before building a range from it.
const FVector3f* FPositionVertexBuffer::GetVertexData() const
{
    return bNeedsCPUAccess && !Positions.empty() ? Positions.data() : nullptr;
}

// Fills in a default basis: Z (0,0,1) crossed with X (1,0,0) gives Y (0,1,0) with sign 1. The
// setters write into these arrays without resizing them, so this must run first.
void FStaticMeshVertexBuffer::Init(uint32 InNumVertices, uint32 InNumTexCoords)
{
    NumVertices = InNumVertices;
    NumTexCoords = InNumTexCoords;
    TangentsX.assign(InNumVertices, FVector3f(1, 0, 0));
    TangentsZ.assign(InNumVertices, FVector3f(0, 0, 1));
    BasisSigns.assign(InNumVertices, 1.f);
    UVs.assign(static_cast<size_t>(InNumVertices) * InNumTexCoords, FVector2f(0, 0));
}

void FStaticMeshVertexBuffer::SetVertexTangents(uint32 VertexIndex, const FVector3f& X, const FVector3f& Y,
                                                const FVector3f& Z)
{
    TangentsX[VertexIndex] = X;
    TangentsZ[VertexIndex] = Z;
    // Only the handedness of Y is kept; the renderer rebuilds Y from Z and X.
    BasisSigns[VertexIndex] = ((Z ^ X) | Y) < 0.f ? -1.f : 1.f;
}

FVector3f FStaticMeshVertexBuffer::VertexTangentY(uint32 VertexIndex) const
{
    return (TangentsZ[VertexIndex] ^ TangentsX[VertexIndex]) * BasisSigns[VertexIndex];
}

void FStaticMeshVertexBuffer::SetVertexUV(uint32 VertexIndex, uint32 UVIndex, const FVector2f& UV)
{
    // All channels of one vertex lie together: with 3 channels, channel 1 of vertex 2 is at 2 * 3
    // + 1 = 7. UVIndex must be below NumTexCoords, or the result lands in another vertex's data.
    UVs[static_cast<size_t>(VertexIndex) * NumTexCoords + UVIndex] = UV;
}

const FVector2f& FStaticMeshVertexBuffer::GetVertexUV(uint32 VertexIndex, uint32 UVIndex) const
{
    return UVs[static_cast<size_t>(VertexIndex) * NumTexCoords + UVIndex];
}

// Uses 16 bits only if every index is at most 65535 and 32 bits were not forced. A single index of
// 70000 widens the whole buffer whatever stride was asked for, so no index is ever truncated.
void FRawStaticIndexBuffer::SetIndices(const std::vector<uint32>& InIndices, EIndexBufferStride DesiredStride)
{
    const bool bFits16 =
        std::all_of(InIndices.begin(), InIndices.end(), [](uint32 Index) { return Index <= 0xFFFFu; });
    b32Bit = DesiredStride == EIndexBufferStride::Force32Bit || !bFits16;
    if (b32Bit)
    {
        Storage.resize(InIndices.size() * sizeof(uint32));
        std::memcpy(Storage.data(), InIndices.data(), Storage.size());
    }
    else
    {
        Storage.resize(InIndices.size() * sizeof(uint16));
        for (size_t Index = 0; Index < InIndices.size(); ++Index)
        {
            const uint16 Narrow = static_cast<uint16>(InIndices[Index]);
            std::memcpy(Storage.data() + Index * sizeof(uint16), &Narrow, sizeof(uint16));
        }
    }
    CachedNumIndices = static_cast<int32>(InIndices.size());
}

int32 FRawStaticIndexBuffer::GetNumIndices() const
{
    if (CachedNumIndices >= 0)
    {
        return CachedNumIndices;
    }
    // A negative cached count means none was recorded, so the count comes from the byte size: 12
    // bytes hold 3 indices at 32 bits or 6 at 16 bits.
    return static_cast<int32>(Storage.size() / (b32Bit ? sizeof(uint32) : sizeof(uint16)));
}

// Index must be below GetNumIndices, as there is no range check. The copy goes through memcpy
// because Storage is a byte array.
uint32 FRawStaticIndexBuffer::GetIndex(uint32 Index) const
{
    if (b32Bit)
    {
        uint32 Value = 0;
        std::memcpy(&Value, Storage.data() + static_cast<size_t>(Index) * sizeof(uint32), sizeof(uint32));
        return Value;
    }
    uint16 Value = 0;
    std::memcpy(&Value, Storage.data() + static_cast<size_t>(Index) * sizeof(uint16), sizeof(uint16));
    return Value;
}

// At most one of AccessStream16 and AccessStream32 returns a pointer, depending on the stored
// width, so callers have to handle null or use GetIndex.
const uint16* FRawStaticIndexBuffer::AccessStream16() const
{
    return HasCPUCopy() && !b32Bit ? reinterpret_cast<const uint16*>(Storage.data()) : nullptr;
}

const uint32* FRawStaticIndexBuffer::AccessStream32() const
{
    return HasCPUCopy() && b32Bit ? reinterpret_cast<const uint32*>(Storage.data()) : nullptr;
}

// Widens the indices to 32 bits whatever the stored width. The output is cleared first, so it ends
// up empty and not stale when there is no CPU copy.
void FRawStaticIndexBuffer::GetCopy(std::vector<uint32>& OutIndices) const
{
    OutIndices.clear();
    if (!HasCPUCopy())
    {
        return;
    }
    const int32 Count = GetNumIndices();
    OutIndices.reserve(static_cast<size_t>(Count));
    for (int32 Index = 0; Index < Count; ++Index)
    {
        OutIndices.push_back(GetIndex(static_cast<uint32>(Index)));
    }
}

// Adds up the sections and does not look at the index buffer, so triangles outside every section
// are not counted.
int32 FStaticMeshLODResources::GetNumTriangles() const
{
    int32 Triangles = 0;
    for (const FStaticMeshSection& Section : Sections)
    {
        Triangles += static_cast<int32>(Section.NumTriangles);
    }
    return Triangles;
}

void FStaticMeshRenderData::ComputeBoundsFromLOD0()
{
    FBox Box;
    if (!LODResources.empty())
    {
        const FPositionVertexBuffer& Positions = LODResources[0].VertexBuffers.PositionVertexBuffer;
        for (uint32 Index = 0; Index < Positions.GetNumVertices(); ++Index)
        {
            const FVector3f& P = Positions.VertexPosition(Index);
            Box += FVector(P.X, P.Y, P.Z);
        }
    }
    // The box becomes valid only once a point is added, so a mesh with no LODs or no vertices gets
    // default bounds.
    Bounds = Box.IsValid ? FBoxSphereBounds(Box) : FBoxSphereBounds();
}
