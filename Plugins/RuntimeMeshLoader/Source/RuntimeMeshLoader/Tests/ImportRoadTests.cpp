// The three import roads against each other and against the importer's own assembled scene:
// records (LoadMesh, and MeshInfoConverStaticMesh of them), ImportMeshByPath and
// LoadMeshToStaticMesh must place, orient and keep the same triangles.
#include "ImportMeshFunctionLibrary.h"
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshSceneConversion.h"

#include "MeshFixtureFiles.h"
#include "MeshTestScenes.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using FTriangle = std::array<FVector, 3>;

// The ways from a file to triangles that the tests compare. A new road needs a branch in
// RoadTriangles, a label in RoadName and an entry in AllRoads, which is written out by hand;
// without that entry the loops pass it by.
enum class ERoad
{
    Records,       // LoadMesh, triangles taken (a, c, b) as the builds take them
    RecordsToMesh, // LoadMesh, then MeshInfoConverStaticMesh
    ImportByPath,  // ImportMeshByPath
    NewStaticMesh, // LoadMeshToStaticMesh
};
constexpr ERoad AllRoads[] = {ERoad::Records, ERoad::RecordsToMesh, ERoad::ImportByPath,
                              ERoad::NewStaticMesh};

const char* RoadName(ERoad Road)
{
    switch (Road)
    {
    case ERoad::Records:
        return "LoadMesh";
    case ERoad::RecordsToMesh:
        return "MeshInfoConverStaticMesh";
    case ERoad::ImportByPath:
        return "ImportMeshByPath";
    case ERoad::NewStaticMesh:
        return "LoadMeshToStaticMesh";
    }
    return "?";
}

// Every LOD's triangles: MeshInfoConverStaticMesh builds record k as LOD k.
std::vector<FTriangle> MeshTriangles(const UStaticMesh* Mesh)
{
    // A null mesh or one without render data gives an empty list, so a failed import shows up as a
    // wrong triangle count instead of a crash.
    std::vector<FTriangle> Result;
    if (!Mesh || !Mesh->GetRenderData())
    {
        return Result;
    }
    for (const FStaticMeshLODResources& LOD : Mesh->GetRenderData()->LODResources)
    {
        // The render-side read: not every road keeps CPU copies of its indices.
        const FRawStaticIndexBuffer& Indices = LOD.IndexBuffer;
        const FPositionVertexBuffer& Positions = LOD.VertexBuffers.PositionVertexBuffer;
        // Stops before an incomplete last triangle: seven indices give the triangles at 0 and 3
        // and leave the seventh out.
        for (int32 Index = 0; Index + 2 < Indices.GetNumIndices(); Index += 3)
        {
            Result.push_back({FVector(Positions.VertexPosition(Indices.GetIndex(Index))),
                              FVector(Positions.VertexPosition(Indices.GetIndex(Index + 1))),
                              FVector(Positions.VertexPosition(Indices.GetIndex(Index + 2)))});
        }
    }
    return Result;
}

// Brings each road's result into one form, a flat list of corner triples, so that the tests can
// compare roads without knowing how the triangles were stored.
std::vector<FTriangle> RoadTriangles(ERoad Road, const FString& Path)
{
    FScopedLogCapture Quiet; // one name line per node
    std::vector<FTriangle> Result;
    switch (Road)
    {
    case ERoad::Records:
    case ERoad::RecordsToMesh:
    {
        FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
        if (Road == ERoad::RecordsToMesh)
        {
            UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
            ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, Mesh, true);
            return MeshTriangles(Mesh);
        }
        for (const FMeshInfo2& Info : Records.MeshInfos)
        {
            // Adding 2 to the index is needed because the size is unsigned: size() - 2 would wrap
            // to a huge number for an empty list.
            for (size_t Index = 0; Index + 2 < Info.Triangles.size(); Index += 3)
            {
                // Takes the second and third corners in swapped order. The other roads read
                // finished meshes, where that swap has been made, so without it here the signed
                // volume of this road would come out negative.
                Result.push_back({Info.Vertices[Info.Triangles[Index]],
                                  Info.Vertices[Info.Triangles[Index + 2]],
                                  Info.Vertices[Info.Triangles[Index + 1]]});
            }
        }
        return Result;
    }
    case ERoad::ImportByPath:
    {
        UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
        ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true);
        return MeshTriangles(Mesh);
    }
    case ERoad::NewStaticMesh:
        return MeshTriangles(UImportMeshFunctionLibrary::LoadMeshToStaticMesh(nullptr, Path, true));
    }
    return Result;
}

// The importer's own assembly: every node's transformation baked in by the importer, then the
// half turn about X that the records apply to the whole placed model.
std::vector<FTriangle> ImporterAssembledTriangles(const FString& Path)
{
    // The importer owns the scene and frees it when it goes out of scope, so the corners are
    // copied into Result before the function returns.
    Assimp::Importer Importer;
    const aiScene* Scene =
        Importer.ReadFile(Path, MeshImportPostProcessFlags | aiProcess_PreTransformVertices);
    std::vector<FTriangle> Result;
    if (!Scene)
    {
        ADD_FAILURE() << Importer.GetErrorString();
        return Result;
    }
    // (1, 2, 3) becomes (1, -2, -3). Two axes change sign, which makes it a rotation and not a
    // mirror, so the winding keeps its sense.
    const auto Turned = [](const aiVector3D& P)
    { return FVector(P.x, -static_cast<double>(P.y), -static_cast<double>(P.z)); };
    for (unsigned int MeshIndex = 0; MeshIndex < Scene->mNumMeshes; ++MeshIndex)
    {
        const aiMesh& Mesh = *Scene->mMeshes[MeshIndex];
        for (unsigned int Face = 0; Face < Mesh.mNumFaces; ++Face)
        {
            const aiFace& F = Mesh.mFaces[Face];
            // Points and lines also arrive as faces, with one or two indices, and have no place in
            // a triangle list.
            if (F.mNumIndices == 3)
            {
                Result.push_back({Turned(Mesh.mVertices[F.mIndices[0]]),
                                  Turned(Mesh.mVertices[F.mIndices[1]]),
                                  Turned(Mesh.mVertices[F.mIndices[2]])});
            }
        }
    }
    return Result;
}

FBox BoundsOf(const std::vector<FTriangle>& Triangles)
{
    // The box starts without a point and takes the first corner as both ends, so the origin does
    // not count unless a triangle touches it.
    FBox Box;
    for (const FTriangle& Triangle : Triangles)
    {
        for (const FVector& Corner : Triangle)
        {
            Box += Corner;
        }
    }
    return Box;
}

// True when the corners coincide within Tolerance in some order. Three shifts in two directions
// cover the six ways to pair three corners.
bool SameCorners(const FTriangle& A, const FTriangle& B, double Tolerance)
{
    // Either winding: the importer's assembly keeps its own corner order.
    for (int32 Shift = 0; Shift < 3; ++Shift)
    {
        bool bForward = true;
        bool bBackward = true;
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            bForward = bForward && FVector::Dist(A[Corner], B[(Corner + Shift) % 3]) <= Tolerance;
            // Walks B the other way round. Shift 1 pairs corners 0, 1, 2 with 1, 0, 2, and the
            // added 3 keeps the index from going negative.
            bBackward = bBackward && FVector::Dist(A[Corner], B[(Shift + 3 - Corner) % 3]) <= Tolerance;
        }
        if (bForward || bBackward)
        {
            return true;
        }
    }
    return false;
}

// Each expected triangle matched by its own actual triangle, corner for corner.
void ExpectSameTriangles(const std::vector<FTriangle>& Actual, const std::vector<FTriangle>& Expected,
                         double Tolerance)
{
    // Equal counts together with Used make the match one to one: two instances in the same place
    // need two actual triangles, and an extra or missing one fails at once.
    ASSERT_EQ(Actual.size(), Expected.size());
    std::vector<bool> Used(Actual.size(), false);
    for (size_t Index = 0; Index < Expected.size(); ++Index)
    {
        bool bFound = false;
        for (size_t Candidate = 0; Candidate < Actual.size() && !bFound; ++Candidate)
        {
            if (!Used[Candidate] && SameCorners(Actual[Candidate], Expected[Index], Tolerance))
            {
                Used[Candidate] = bFound = true;
            }
        }
        EXPECT_TRUE(bFound) << "expected triangle " << Index << " at " << Expected[Index][0].ToString()
                            << ", " << Expected[Index][1].ToString() << ", " << Expected[Index][2].ToString();
    }
}

// Adds the signed volumes of the tetrahedra between the origin and each triangle, where | is the
// dot and ^ the cross product. The corners (1, 0, 0), (0, 1, 0), (0, 0, 1) contribute 1, or 1/6
// after the division. For a closed surface the origin's position does not matter, and reversing
// all faces flips the sign.
double SignedVolume(const std::vector<FTriangle>& Triangles)
{
    double Sum = 0;
    for (const FTriangle& T : Triangles)
    {
        Sum += T[0] | ((T[1] - T[0]) ^ (T[2] - T[0]));
    }
    return Sum / 6.0;
}

// Half the length of the cross product per triangle, so neither winding nor the diagonal chosen to
// split a quad changes the sum.
double Area(const std::vector<FTriangle>& Triangles)
{
    double Sum = 0;
    for (const FTriangle& T : Triangles)
    {
        Sum += 0.5 * ((T[1] - T[0]) ^ (T[2] - T[0])).Size();
    }
    return Sum;
}

// A quaternion in glTF's order x, y, z, w. The axis may have any length except zero, since it is
// divided by its length.
std::array<double, 4> AxisQuarter(double X, double Y, double Z, double Degrees)
{
    const double Length = std::sqrt(X * X + Y * Y + Z * Z);
    // A quaternion holds half the angle, hence 360 and not 180. For 90 degrees about Z the result
    // is about (0, 0, 0.707, 0.707).
    const double Half = Degrees * M_PI / 360.0;
    const double S = std::sin(Half) / Length;
    return {X * S, Y * S, Z * S, std::cos(Half)};
}

// A closed box with outward faces, counter-clockwise seen from outside in the file's frame.
FGltfMesh OutwardBox(float Half)
{
    FGltfMesh Box;
    for (int32 Corner = 0; Corner < 8; ++Corner)
    {
        // The three bits of Corner choose the sign of X, Y and Z: corner 5 is binary 101 and lies
        // at (+, -, +).
        Box.Positions.push_back(
            FVector3f(Corner & 1 ? Half : -Half, Corner & 2 ? Half : -Half, Corner & 4 ? Half : -Half));
    }
    // Two triangles per side, in the order -Z, +Z, -Y, +Y, -X, +X. The order of the corners makes
    // the faces look outward, which the volume test depends on.
    Box.Indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return Box;
}

class ImportRoads : public ::testing::Test
{
protected:
    void SetUp() override { ResetMeshBuildTasks(); }
    void TearDown() override
    {
        ResetMeshBuildTasks();
        CollectGarbage();
    }
    FTempFolder Folder;
};
} // namespace

// Compares every road with the importer's own assembly of a scene that has two roots, nested
// nodes, an instanced mesh, and turns about several axes.
TEST_F(ImportRoads, NestedTurnedScaledInstancedPartsLandWhereTheImporterAssemblesThem)
{
    FGltfMesh Triangle;
    // Three sides of different length, so a triangle with its corners exchanged cannot fall onto
    // itself.
    Triangle.Positions = {{0, 0, 0}, {1, 0, 0.5f}, {0, 2, 0}};
    Triangle.Indices = {0, 1, 2};
    std::vector<FGltfNode> Nodes(5);
    Nodes[0].Name = "Root";
    Nodes[0].Translation = FVector(10, -3, 2);
    Nodes[0].Rotation = AxisQuarter(0, 0, 1, 90);
    Nodes[0].Children = {1, 3};
    Nodes[1].Name = "Arm";
    Nodes[1].Translation = FVector(0, 5, 1);
    Nodes[1].Rotation = AxisQuarter(0, 1, 0, 60);
    // An uneven scale above the turned child "Hand" shears it. A road that combined translation,
    // rotation and scale separately instead of multiplying matrices would put the child's corners
    // in the wrong place.
    Nodes[1].Scale = FVector(2, 1, 0.5);
    Nodes[1].Mesh = 0;
    Nodes[1].Children = {2};
    Nodes[2].Name = "Hand";
    Nodes[2].Translation = FVector(1, 0, -2);
    Nodes[2].Rotation = AxisQuarter(1, 0, 0, 30);
    Nodes[2].Mesh = 0; // the box again: an instance
    Nodes[3].Name = "Tip";
    Nodes[3].Translation = FVector(-4, 0, 0);
    Nodes[3].Rotation = AxisQuarter(1, 1, 1, 45);
    Nodes[3].Mesh = 1;
    Nodes[4].Name = "Other root";
    Nodes[4].Translation = FVector(0, 0, -7);
    Nodes[4].Rotation = AxisQuarter(0, 1, 0, 90);
    Nodes[4].Scale = FVector(1, 3, 1);
    Nodes[4].Mesh = 1;
    const FString Path = Folder.Write("assembly.gltf", MakeGltf({OutwardBox(1), Triangle}, Nodes, {0, 4}));

    const std::vector<FTriangle> Expected = ImporterAssembledTriangles(Path);
    // Two boxes of 12 triangles and two single triangles make 26. This checks the reference itself
    // before a road is measured against it.
    ASSERT_EQ(Expected.size(), 2u * 12u + 2u);
    // Scales with the diagonal of the whole scene, because rounding of float positions grows with
    // their distance from the origin.
    const double Tolerance = 1e-5 * BoundsOf(Expected).GetSize().Size();
    for (const ERoad Road : AllRoads)
    {
        SCOPED_TRACE(RoadName(Road));
        ExpectSameTriangles(RoadTriangles(Road, Path), Expected, Tolerance);
    }
}

TEST_F(ImportRoads, ClosedModelsEncloseAPositiveVolumeOnEveryRoad)
{
    // Outward in the file's own frame: a box written as OBJ, and the same box under a turned,
    // mirrored node.
    const FString Obj = Folder.Write(
        "box.obj",
        "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
        "f 1 4 3\nf 1 3 2\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\n"
        "f 4 1 5\nf 4 5 8\n");
    std::vector<FGltfNode> Nodes(1);
    Nodes[0].Name = "Mirrored";
    Nodes[0].Rotation = AxisQuarter(1, 2, 0, 40);
    // One negative scale turns the box inside out. The faces must be reversed to make up for it,
    // or the volume comes out as -8.
    Nodes[0].Scale = FVector(-1, 1, 1);
    Nodes[0].Mesh = 0;
    const FString Gltf = Folder.Write("mirrored.gltf", MakeGltf({OutwardBox(1)}, Nodes, {0}));
    for (const FString& Path : {Obj, Gltf})
    {
        for (const ERoad Road : AllRoads)
        {
            SCOPED_TRACE(testing::Message() << Path << " " << RoadName(Road));
            const std::vector<FTriangle> Triangles = RoadTriangles(Road, Path);
            ASSERT_EQ(Triangles.size(), 12u);
            // The box has sides of length 2 and mirroring does not change its size, so 8 is right
            // for both files.
            EXPECT_NEAR(SignedVolume(Triangles), 8.0, 1e-4) << "outward faces enclose +8";
        }
    }
}

// An edge with three faces is unusual for a surface, and a builder that expects two at most could
// drop one. The count and the total area must both survive.
TEST_F(ImportRoads, ThreeQuadsOnOneEdgeKeepEveryTriangle)
{
    // Three unit squares sharing the edge (0, 0, 0)-(0, 0, 1): the shared edge has three faces.
    const std::vector<FVector> Positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0},  {1, 0, 1},
                                            {0, 1, 0}, {0, 1, 1}, {-1, 0, 0}, {-1, 0, 1}};
    // Each quad runs from vertex 0 out and back to vertex 1, so all three close along the same
    // edge.
    const std::vector<std::array<int32, 4>> Quads = {{0, 2, 3, 1}, {0, 4, 5, 1}, {0, 6, 7, 1}};
    std::string Ply =
        "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
        "property float z\nelement face 3\nproperty list uchar int vertex_indices\nend_header\n";
    for (const FVector& P : Positions)
    {
        Ply += std::to_string(P.X) + " " + std::to_string(P.Y) + " " + std::to_string(P.Z) + "\n";
    }
    std::vector<FTriangle> FileTriangles;
    for (const std::array<int32, 4>& Quad : Quads)
    {
        Ply += "4 " + std::to_string(Quad[0]) + " " + std::to_string(Quad[1]) + " " +
               std::to_string(Quad[2]) + " " + std::to_string(Quad[3]) + "\n";
        // Splits the quad at corner 0, giving six triangles with a total area of 3 for the whole
        // file.
        FileTriangles.push_back({Positions[Quad[0]], Positions[Quad[1]], Positions[Quad[2]]});
        FileTriangles.push_back({Positions[Quad[0]], Positions[Quad[2]], Positions[Quad[3]]});
    }
    const FString Path = Folder.Write("fins.ply", Ply);
    for (const ERoad Road : AllRoads)
    {
        SCOPED_TRACE(RoadName(Road));
        FScopedLogCapture Capture;
        const std::vector<FTriangle> Triangles = RoadTriangles(Road, Path);
        EXPECT_EQ(Triangles.size(), FileTriangles.size());
        EXPECT_NEAR(Area(Triangles), Area(FileTriangles), 1e-5);
    }
    // Runs the record road once more outside RoadTriangles, which keeps its log capture to itself,
    // so that the conversion's log lines can be read here.
    FScopedLogCapture Capture;
    UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
    FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, Mesh, true);
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        EXPECT_EQ(Line.Text.find("bad indices"), FString::npos) << Line.Text;
    }
}
