/*
 * Builds complete glTF 2.0 documents as text, with the geometry embedded as base64, and separately
 * computes where each node should place its points. The writer appends each mesh's arrays to one
 * shared byte buffer, describes them by offset and index, then joins the collected JSON pieces at
 * the end. The matrix code composes the same node values on its own, so a test can compare an
 * importer's placement with a result that did not pass through the importer. Both sides must read
 * rotation as x, y, z, w.
 */
#include "MeshFixtureFiles.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

namespace
{
// Packs three bytes into 24 bits and emits them as four 6-bit symbols, padding a short last group
// with '='. The single byte 0x4D becomes 0x4D0000, whose top groups are 19 and 16, giving "TQ==".
// Empty input gives an empty string.
std::string Base64(const std::vector<uint8>& Bytes)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    for (size_t I = 0; I < Bytes.size(); I += 3)
    {
        const uint32 Chunk = uint32(Bytes[I]) << 16 | (I + 1 < Bytes.size() ? uint32(Bytes[I + 1]) << 8 : 0) |
                             (I + 2 < Bytes.size() ? uint32(Bytes[I + 2]) : 0);
        Out += Alphabet[(Chunk >> 18) & 63];
        Out += Alphabet[(Chunk >> 12) & 63];
        Out += I + 1 < Bytes.size() ? Alphabet[(Chunk >> 6) & 63] : '=';
        Out += I + 2 < Bytes.size() ? Alphabet[Chunk & 63] : '=';
    }
    return Out;
}

// Copies raw bytes, so T must be trivially copyable. Padding to a multiple of 4 keeps the next
// array aligned for floats: three 2-byte indices take 6 bytes and are padded to 8.
template <typename T> void AppendBytes(std::vector<uint8>& Buffer, const T* Data, size_t Count)
{
    // Kept as an offset because the resize may move the storage.
    const size_t Offset = Buffer.size();
    Buffer.resize(Offset + Count * sizeof(T));
    std::memcpy(Buffer.data() + Offset, Data, Count * sizeof(T));
    while (Buffer.size() % 4 != 0)
    {
        Buffer.push_back(0);
    }
}
} // namespace

// Every mesh needs at least one position, since the bounds start from the first one. Node names
// are written as they stand and so must not need JSON escaping. Mesh, child and root numbers are
// indices into the given lists and are not checked.
std::string MakeGltf(const std::vector<FGltfMesh>& Meshes, const std::vector<FGltfNode>& Nodes,
                     const std::vector<int32>& Roots)
{
    std::vector<uint8> Buffer;
    std::ostringstream Views, Accessors, MeshText;
    // Views and accessors are added in pairs, so this one counter numbers both.
    int32 NumViews = 0;
    // Adds a buffer view and its accessor; returns the accessor's index.
    auto AddAccessor = [&](const void* Data, size_t Bytes, size_t Count, int ComponentType, const char* Type,
                           const std::string& MinMax)
    {
        // Read before appending, so it marks where this array starts. The view's length is the
        // unpadded byte count, so padding never counts as data.
        const size_t Offset = Buffer.size();
        AppendBytes(Buffer, static_cast<const uint8*>(Data), Bytes);
        Views << (NumViews ? "," : "") << "{\"buffer\":0,\"byteOffset\":" << Offset << ",\"byteLength\":" << Bytes
              << "}";
        Accessors << (NumViews ? "," : "") << "{\"bufferView\":" << NumViews << ",\"componentType\":" << ComponentType
                  << ",\"count\":" << Count << ",\"type\":\"" << Type << "\"" << MinMax << "}";
        return NumViews++;
    };
    for (size_t MeshIndex = 0; MeshIndex < Meshes.size(); ++MeshIndex)
    {
        const FGltfMesh& Mesh = Meshes[MeshIndex];
        // glTF requires min and max on position accessors. Starting from a real point instead of
        // zero keeps the box right for meshes that do not touch the origin.
        FVector3f Min = Mesh.Positions[0], Max = Mesh.Positions[0];
        for (const FVector3f& P : Mesh.Positions)
        {
            Min = FVector3f(std::min(Min.X, P.X), std::min(Min.Y, P.Y), std::min(Min.Z, P.Z));
            Max = FVector3f(std::max(Max.X, P.X), std::max(Max.Y, P.Y), std::max(Max.Z, P.Z));
        }
        std::ostringstream Bounds;
        Bounds << ",\"min\":[" << Min.X << "," << Min.Y << "," << Min.Z << "],\"max\":[" << Max.X << "," << Max.Y
               << "," << Max.Z << "]";
        // 12 bytes are three 32-bit floats, the component type glTF numbers 5126.
        const int32 Position = AddAccessor(Mesh.Positions.data(), Mesh.Positions.size() * 12, Mesh.Positions.size(),
                                           5126, "VEC3", Bounds.str());
        std::ostringstream Attributes;
        Attributes << "\"POSITION\":" << Position;
        // An empty array adds no accessor and leaves its attribute out, so a mesh can be written
        // without normals or texture coordinates.
        if (!Mesh.Normals.empty())
        {
            Attributes << ",\"NORMAL\":"
                       << AddAccessor(Mesh.Normals.data(), Mesh.Normals.size() * 12, Mesh.Normals.size(), 5126,
                                      "VEC3", "");
        }
        if (!Mesh.UVs.empty())
        {
            Attributes << ",\"TEXCOORD_0\":"
                       << AddAccessor(Mesh.UVs.data(), Mesh.UVs.size() * 8, Mesh.UVs.size(), 5126, "VEC2", "");
        }
        // Indices are 2-byte unsigned values, component type 5123, so the stride of 2 and the type
        // must change together. Mode 4 below means a plain triangle list.
        const int32 Indices =
            AddAccessor(Mesh.Indices.data(), Mesh.Indices.size() * 2, Mesh.Indices.size(), 5123, "SCALAR", "");
        MeshText << (MeshIndex ? "," : "") << "{\"primitives\":[{\"attributes\":{" << Attributes.str()
                 << "},\"indices\":" << Indices << ",\"mode\":4}]}";
    }
    std::ostringstream NodeText;
    // 17 significant digits let a double be read back unchanged; the default of 6 would shift
    // placements away from the matrices computed below.
    NodeText.precision(17);
    for (size_t Index = 0; Index < Nodes.size(); ++Index)
    {
        const FGltfNode& Node = Nodes[Index];
        NodeText << (Index ? "," : "") << "{\"name\":\"" << Node.Name << "\",\"translation\":[" << Node.Translation.X
                 << "," << Node.Translation.Y << "," << Node.Translation.Z << "],\"rotation\":[" << Node.Rotation[0]
                 << "," << Node.Rotation[1] << "," << Node.Rotation[2] << "," << Node.Rotation[3] << "],\"scale\":["
                 << Node.Scale.X << "," << Node.Scale.Y << "," << Node.Scale.Z << "]";
        // A negative mesh index marks a node that only groups or moves its children.
        if (Node.Mesh >= 0)
        {
            NodeText << ",\"mesh\":" << Node.Mesh;
        }
        // glTF does not allow an empty children array, so a leaf leaves the key out.
        if (!Node.Children.empty())
        {
            NodeText << ",\"children\":[";
            for (size_t Child = 0; Child < Node.Children.size(); ++Child)
            {
                NodeText << (Child ? "," : "") << Node.Children[Child];
            }
            NodeText << "]";
        }
        NodeText << "}";
    }
    std::ostringstream RootText;
    for (size_t Root = 0; Root < Roots.size(); ++Root)
    {
        RootText << (Root ? "," : "") << Roots[Root];
    }
    std::ostringstream Out;
    // The stated buffer length includes the padding, matching the bytes that are encoded.
    Out << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[" << RootText.str()
        << "]}],\"nodes\":[" << NodeText.str() << "],\"meshes\":[" << MeshText.str() << "],\"buffers\":[{\"byteLength\":"
        << Buffer.size() << ",\"uri\":\"data:application/octet-stream;base64," << Base64(Buffer)
        << "\"}],\"bufferViews\":[" << Views.str() << "],\"accessors\":[" << Accessors.str() << "]}";
    return Out.str();
}

// Builds translation * rotation * scale for column vectors. The quaternion is not normalized, so
// it must have unit length. With z = w = sqrt(0.5), the first row starts 0, -1 and the second 1,
// 0: a quarter turn taking X to Y.
FTestAffine FTestAffine::FromNode(const FGltfNode& Node)
{
    const double X = Node.Rotation[0], Y = Node.Rotation[1], Z = Node.Rotation[2], W = Node.Rotation[3];
    const double R[3][3] = {{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
                            {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
                            {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}};
    const double S[3] = {Node.Scale.X, Node.Scale.Y, Node.Scale.Z};
    const double T[3] = {Node.Translation.X, Node.Translation.Y, Node.Translation.Z};
    FTestAffine Result;
    for (int Row = 0; Row < 3; ++Row)
    {
        for (int Col = 0; Col < 3; ++Col)
        {
            // Scaling whole columns applies the scale before the rotation, along the node's own
            // axes. The translation goes in afterwards, unscaled.
            Result.M[Row][Col] = R[Row][Col] * S[Col];
        }
        Result.M[Row][3] = T[Row];
    }
    return Result;
}

// The right-hand matrix acts first, so a parent belongs on the left of its child.
FTestAffine FTestAffine::operator*(const FTestAffine& Other) const
{
    FTestAffine Result;
    for (int Row = 0; Row < 4; ++Row)
    {
        for (int Col = 0; Col < 4; ++Col)
        {
            double Sum = 0;
            for (int K = 0; K < 4; ++K)
            {
                Sum += M[Row][K] * Other.M[K][Col];
            }
            Result.M[Row][Col] = Sum;
        }
    }
    return Result;
}

// Treats P as a point, so the translation is added. For a direction, subtract the transformed
// origin.
FVector FTestAffine::Apply(const FVector& P) const
{
    return FVector(M[0][0] * P.X + M[0][1] * P.Y + M[0][2] * P.Z + M[0][3],
                   M[1][0] * P.X + M[1][1] * P.Y + M[1][2] * P.Z + M[1][3],
                   M[2][0] * P.X + M[2][1] * P.Y + M[2][2] * P.Z + M[2][3]);
}

// Expands along the first row and ignores translation. A negative result means the transform
// mirrors: scale (-1, 1, 1) with any unit rotation gives -1, which reverses triangle winding.
double FTestAffine::Determinant3() const
{
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

// Walks down from the roots, carrying the accumulated matrix, until it meets Index. The nodes must
// form a tree, because a cycle could recurse without end. An index that no root reaches gives a
// default-constructed matrix, not an error.
FTestAffine GltfWorldMatrix(const std::vector<FGltfNode>& Nodes, const std::vector<int32>& Roots, int32 Index)
{
    FTestAffine Found;
    // A named std::function lets the lambda call itself.
    std::function<bool(int32, const FTestAffine&)> Search = [&](int32 Node, const FTestAffine& ParentWorld)
    {
        const FTestAffine World = ParentWorld * FTestAffine::FromNode(Nodes[Node]);
        if (Node == Index)
        {
            Found = World;
            return true;
        }
        for (const int32 Child : Nodes[Node].Children)
        {
            // Passing true upward stops the search at once, so later siblings are not visited and
            // Found keeps the first match.
            if (Search(Child, World))
            {
                return true;
            }
        }
        return false;
    };
    for (const int32 Root : Roots)
    {
        if (Search(Root, FTestAffine()))
        {
            break;
        }
    }
    return Found;
}
