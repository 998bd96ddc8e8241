// Meshes the build tests make by hand: render data set directly, so each test controls the
// triangles, sections and slots the generators see.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "StaticMeshResources.h"
#include <functional>
#include <vector>

class FScopedLogCapture;
struct FDistanceFieldVolumeData;
class UObject;
class UStaticMesh;

struct FTestTriangles
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
};

// A closed box of the given half size around the origin, faces wound counter-clockwise seen from
// outside (12 triangles).
FTestTriangles MakeBox(float HalfSize);
// A closed UV sphere, outward wound.
FTestTriangles MakeSphere(float Radius, int32 Rings, int32 Segments);

// LOD 0 resources with one section per (first triangle, triangle count, slot) entry; no entry gives
// one section over all triangles with slot 0.
struct FTestSection
{
    uint32 FirstTriangle;
    uint32 NumTriangles;
    int32 MaterialIndex;
};
FStaticMeshLODResources MakeLOD(const FTestTriangles& Triangles,
                                const std::vector<FTestSection>& Sections = {});
// A mesh with that LOD, its bounds and NumSlots empty material slots.
UStaticMesh* MakeMesh(UObject* Outer, const char* Name, const FTestTriangles& Triangles, int32 NumSlots = 1);

// Closest distance from P to the triangles, by brute force.
double BruteForceDistance(const FVector& P, const FTestTriangles& Triangles);

// Lines of the capture whose text contains Part, in order.
std::vector<FString> LinesContaining(const FScopedLogCapture& Log, const FString& Part);

// The bytes of one mip of a volume: the always-loaded one, or its part of the streamed payload.
std::vector<uint8> MipBytes(const FDistanceFieldVolumeData& Data, int32 MipIndex);
// Calls Visit(local position, decoded distance, quantisation step, raw value) for every voxel of a
// kept brick of mip 0, decoding the layout as a reader of the data would.
void ForEachMip0Voxel(const FDistanceFieldVolumeData& Data,
                      const std::function<void(const FVector&, double, double, uint8)>& Visit);
