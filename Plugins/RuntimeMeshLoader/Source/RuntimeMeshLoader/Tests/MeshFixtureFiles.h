// Small model files the loader's tests write: glTF text with an embedded buffer, and the
// independent arithmetic the tests check the loader against.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"

#include <array>
#include <string>
#include <vector>

// One indexed triangle mesh of a glTF file.
struct FGltfMesh
{
    std::vector<FVector3f> Positions;
    std::vector<FVector3f> Normals; // empty: none
    std::vector<FVector2f> UVs;     // empty: none
    std::vector<uint16> Indices;
};

// A glTF node: translation, rotation (quaternion x, y, z, w) and scale, a mesh (-1 for none) and
// children by node index.
struct FGltfNode
{
    std::string Name;
    FVector Translation = FVector(0, 0, 0);
    std::array<double, 4> Rotation = {0, 0, 0, 1};
    FVector Scale = FVector(1, 1, 1);
    int32 Mesh = -1;
    std::vector<int32> Children;
};

// The glTF 2 text of a scene whose roots are Roots, with every buffer inline as base64.
std::string MakeGltf(const std::vector<FGltfMesh>& Meshes, const std::vector<FGltfNode>& Nodes,
                     const std::vector<int32>& Roots);

// A 4x4 affine matrix acting on column vectors, in double precision: the tests' own arithmetic.
struct FTestAffine
{
    double M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static FTestAffine FromNode(const FGltfNode& Node); // T * R * S
    FTestAffine operator*(const FTestAffine& Other) const;
    FVector Apply(const FVector& P) const;
    double Determinant3() const;
};

// The world matrix of node Index (parents' matrices first), found by searching the tree from Roots.
FTestAffine GltfWorldMatrix(const std::vector<FGltfNode>& Nodes, const std::vector<int32>& Roots,
                            int32 Index);

// Where the loader's FMeshInfo2 records put a point Local of a node whose world matrix (in the
// file's right-handed frame) is World: the node and its parents place it, the import mirrors Z and
// the half turn about X turns the placed point, so the world point (x, y, z) lands at (x, -y, z).
inline FVector RecordPositionOf(const FTestAffine& World, const FVector& Local)
{
    const FVector Placed = World.Apply(Local);
    return FVector(Placed.X, -Placed.Y, Placed.Z);
}
inline FVector RecordPositionOf(const FVector& Local)
{
    return RecordPositionOf(FTestAffine(), Local);
}

// The FMeshData records: the node and its parents first, then Y and Z negated after the mirror
// of Z, so the world point (x, y, z) lands at (x, -y, z).
inline FVector TempDataPositionOf(const FTestAffine& World, const FVector& Local)
{
    const FVector Placed = World.Apply(Local);
    return FVector(Placed.X, -Placed.Y, Placed.Z);
}
