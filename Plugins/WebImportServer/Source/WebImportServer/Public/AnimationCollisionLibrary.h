// UAnimationCollisionLibrary: geometry for the script layer in one call, as a mesh record or as
// one packed buffer. Game thread.
//
// Packed geometry buffer, little-endian 32-bit words: magic 0x41434D31, V (vertices, at least
// 1), N (indices, at least 1, a multiple of 3), then 3V float positions, then N uint32 indices
// each below V. Exactly 4 * (3 + 3V + N) bytes and at most 2147483647; a result that would break
// any rule is an empty buffer, the readers' only failure signal.
#pragma once
#include "ArrayBuffer.h"
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"
#include "UObject/Object.h"
#include <vector>

class UStaticMesh;

class UAnimationCollisionLibrary : public UObject
{
    VELMORA_CLASS(UAnimationCollisionLibrary, UObject)

    static constexpr uint32 PackedGeometryMagic = 0x41434D31;

    // The cooked complex-collision triangles of the mesh's body setup, positions widened to
    // double; a default record for a null or garbage mesh or one without a body setup.
    static FMeshInfo2 ReadCookedTriangles(UStaticMesh* Mesh);
    // OnlySection -1 packs every record, 0 .. Num - 1 that record alone; an index outside its
    // record's vertices (or any other section value) gives an empty buffer.
    static FArrayBufferValue ReadMeshInfosPacked(const std::vector<FMeshInfo2>& Infos, int32 OnlySection);
    // LOD 0's CPU render data (Cooked false: needs bAllowCPUAccess and CPU copies), or the cooked
    // collision triangles (Cooked true).
    static FArrayBufferValue ReadStaticMeshPacked(UStaticMesh* Mesh, bool Cooked);
};
