// The records a model file is read into: one FMeshInfo2 (or FMeshData) per mesh of the file.
// Plain values, copied on assignment; any thread may hold them.
#pragma once
#include "Components/ProceduralMeshComponent.h"
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "UObject/PropertyTraits.h"
#include <iosfwd>
#include <vector>

// How LoadMesh reads its path.
enum class EPathType : uint8
{
    Absolute = 0, // used unchanged
    Relative = 1, // below the project's content folder
};
VELMORA_DECLARE_ENUM(EPathType);

// The procedural mesh's tangent record, reflected here for the mesh records scripts read.
VELMORA_DECLARE_STRUCT(FProcMeshTangent);

// One mesh of a model file. Arrays are per vertex unless said otherwise.
struct FMeshInfo2
{
    std::vector<FVector> Vertices; // node transformations applied, one copy per node using the mesh
    std::vector<int32> Triangles;  // three indices into Vertices per triangle, each copy its own
    // Read per triangle by the mesh build; LoadMesh writes one entry per vertex, each the source
    // mesh's material index.
    std::vector<int32> TriangleGroups;
    std::vector<FVector3f> Normals;
    std::vector<FVector2D> UV0;
    std::vector<FVector3f> VertexColors; // red, green, blue
    std::vector<FVector3f> Tangents;
    FTransform RelativeTransform; // what was applied to Vertices, for reference only
};
VELMORA_DECLARE_STRUCT(FMeshInfo2);

struct FReturnedData
{
    // LoadMesh and the file import: a read with at least one triangle. The node walk alone sets it
    // for any scene with meshes.
    bool bSuccess = false;
    std::vector<FMeshInfo2> MeshInfos;
};
VELMORA_DECLARE_STRUCT(FReturnedData);

// One mesh of a model file in the form the file import into new static meshes reads.
struct FMeshData
{
    std::vector<FVector> Vertices;
    std::vector<int32> Triangles;
    std::vector<FVector> Normals;
    std::vector<FVector2D> UV0;
    std::vector<FVector2D> UV1;
    std::vector<FVector2D> UV2;
    std::vector<FVector2D> UV3;
    std::vector<FLinearColor> VertexColors;
    std::vector<FProcMeshTangent> Tangents;
    FTransform RelativeTransform;
    int32 MaterialIndex = 0;
};
VELMORA_DECLARE_STRUCT(FMeshData);

struct FTempData
{
    bool bSuccess = false;
    std::vector<FMeshData> meshInfo;
    int32 MatNum = 0; // materials of the scene
};
VELMORA_DECLARE_STRUCT(FTempData);

// Counts, so failed checks show what a record holds.
void PrintTo(const FMeshInfo2& Info, std::ostream* Stream);
void PrintTo(const FReturnedData& Data, std::ostream* Stream);
void PrintTo(const FMeshData& Data, std::ostream* Stream);
