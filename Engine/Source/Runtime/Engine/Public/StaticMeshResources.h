// Render data of a static mesh: per level of detail, sections, vertex buffers (positions, tangent
// basis, UVs, colours) and an index buffer. The buffers stand for what a GPU would hold: the
// renderer reads them through the element accessors; game code may read the CPU copy only where
// the buffer says it keeps one. Game thread, except where the renderer reads.
#pragma once
#include "CoreTypes.h"
#include "DistanceFieldAtlas.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "MeshCardRepresentation.h"
#include <memory>
#include <vector>

// A run of triangles drawn with one material slot.
struct FStaticMeshSection
{
    int32 MaterialIndex = 0;
    uint32 FirstIndex = 0;
    uint32 NumTriangles = 0;
    uint32 MinVertexIndex = 0;
    uint32 MaxVertexIndex = 0;
    bool bEnableCollision = true;
    bool bCastShadow = true;
    bool bVisibleInRayTracing = true;
    bool bAffectDistanceFieldLighting = true;
};

class FPositionVertexBuffer
{
public:
    void Init(std::vector<FVector3f> InPositions, bool bInNeedsCPUAccess = true);
    uint32 GetNumVertices() const { return static_cast<uint32>(Positions.size()); }
    uint32 GetStride() const { return sizeof(FVector3f); }
    // Render-side read; Index must be below GetNumVertices().
    const FVector3f& VertexPosition(uint32 Index) const { return Positions[Index]; }
    bool GetAllowCPUAccess() const { return bNeedsCPUAccess; }
    // The CPU copy (GetNumVertices() positions at GetStride()), or null without CPU access.
    const FVector3f* GetVertexData() const;

private:
    std::vector<FVector3f> Positions;
    bool bNeedsCPUAccess = true;
};

// Tangent basis and texture coordinates per vertex. TangentY is derived: (Z x X) * basis sign.
class FStaticMeshVertexBuffer
{
public:
    void Init(uint32 InNumVertices, uint32 InNumTexCoords);
    uint32 GetNumVertices() const { return NumVertices; }
    uint32 GetNumTexCoords() const { return NumTexCoords; }

    void SetVertexTangents(uint32 VertexIndex, const FVector3f& X, const FVector3f& Y, const FVector3f& Z);
    const FVector3f& VertexTangentX(uint32 VertexIndex) const { return TangentsX[VertexIndex]; }
    FVector3f VertexTangentY(uint32 VertexIndex) const;
    const FVector3f& VertexTangentZ(uint32 VertexIndex) const { return TangentsZ[VertexIndex]; }
    void SetVertexUV(uint32 VertexIndex, uint32 UVIndex, const FVector2f& UV);
    const FVector2f& GetVertexUV(uint32 VertexIndex, uint32 UVIndex) const;

private:
    uint32 NumVertices = 0;
    uint32 NumTexCoords = 0;
    std::vector<FVector3f> TangentsX;
    std::vector<FVector3f> TangentsZ;
    std::vector<float> BasisSigns;
    std::vector<FVector2f> UVs; // NumTexCoords per vertex
};

class FColorVertexBuffer
{
public:
    void Init(std::vector<FColor> InColors) { Colors = std::move(InColors); }
    uint32 GetNumVertices() const { return static_cast<uint32>(Colors.size()); }
    const FColor& VertexColor(uint32 VertexIndex) const { return Colors[VertexIndex]; }

private:
    std::vector<FColor> Colors;
};

struct FStaticMeshVertexBuffers
{
    FStaticMeshVertexBuffer StaticMeshVertexBuffer;
    FPositionVertexBuffer PositionVertexBuffer;
    FColorVertexBuffer ColorVertexBuffer;
};

enum class EIndexBufferStride : uint8
{
    Force16Bit,
    Force32Bit,
    // 16 bits when every index fits.
    AutoDetect,
};

class FRawStaticIndexBuffer
{
public:
    // Replaces the indices. Force16Bit with an index above 65535 stores 32 bits instead, since
    // narrowing would corrupt the triangles.
    void SetIndices(const std::vector<uint32>& InIndices, EIndexBufferStride DesiredStride);
    // Whether game code keeps a CPU copy; without one the CPU accessors below read as empty.
    void SetNeedsCPUAccess(bool bInNeedsCPUAccess) { bNeedsCPUAccess = bInNeedsCPUAccess; }
    bool Is32Bit() const { return b32Bit; }
    // The cached count; a buffer filled without SetIndices derives it from its storage.
    int32 GetNumIndices() const;
    // Render-side read; Index must be below GetNumIndices().
    uint32 GetIndex(uint32 Index) const;

    // CPU copy: bytes held, the entries of the stored width, and a widened copy.
    bool HasCPUCopy() const { return bNeedsCPUAccess && !Storage.empty(); }
    int64 GetIndexDataSize() const { return bNeedsCPUAccess ? static_cast<int64>(Storage.size()) : 0; }
    const uint16* AccessStream16() const;
    const uint32* AccessStream32() const;
    void GetCopy(std::vector<uint32>& OutIndices) const;

private:
    std::vector<uint8> Storage;
    int32 CachedNumIndices = -1;
    bool b32Bit = false;
    bool bNeedsCPUAccess = true;
};

struct FStaticMeshLODResources
{
    std::vector<FStaticMeshSection> Sections;
    FStaticMeshVertexBuffers VertexBuffers;
    FRawStaticIndexBuffer IndexBuffer;
    // Lighting data built in the background and swapped in whole; null until the first build.
    std::unique_ptr<FDistanceFieldVolumeData> DistanceFieldData;
    std::unique_ptr<FCardRepresentationData> CardRepresentationData;

    int32 GetNumVertices() const
    {
        return static_cast<int32>(VertexBuffers.PositionVertexBuffer.GetNumVertices());
    }
    int32 GetNumTriangles() const;
    int32 GetNumTexCoords() const
    {
        return static_cast<int32>(VertexBuffers.StaticMeshVertexBuffer.GetNumTexCoords());
    }
};

struct FStaticMeshRenderData
{
    // LOD 0 first.
    std::vector<FStaticMeshLODResources> LODResources;
    // Local-space bounds of LOD 0.
    FBoxSphereBounds Bounds;
    // Set once the mesh's render resources are initialised (UStaticMesh::InitResources).
    bool bIsInitialized = false;

    // The bounds around every position of LOD 0 (zero bounds without vertices).
    void ComputeBoundsFromLOD0();
};
