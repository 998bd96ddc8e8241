// Model files written by the tests (OBJ text, glTF with nested, instanced and mirrored nodes),
// read through both roads and compared with answers the tests work out themselves.
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshSceneConversion.h"
#include "SceneToStaticMesh.h"

#include "MeshFixtureFiles.h"
#include "MeshTestScenes.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "Math/Matrix.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace
{
void ExpectNear(const FVector& Actual, const FVector& Expected, double Tolerance = 1e-4)
{
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance)
        << "actual " << Actual.ToString() << " expected " << Expected.ToString();
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance)
        << "actual " << Actual.ToString() << " expected " << Expected.ToString();
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance)
        << "actual " << Actual.ToString() << " expected " << Expected.ToString();
}

// A unit square in the plane x = 0 facing -X (counter-clockwise seen from -X in the file's
// right-handed frame), with normals and texture coordinates; V runs up Y.
FGltfMesh FacingMinusXQuad()
{
    FGltfMesh Quad;
    Quad.Positions = {{0, -1, -1}, {0, -1, 1}, {0, 1, 1}, {0, 1, -1}};
    Quad.Normals = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    Quad.UVs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Quad.Indices = {0, 1, 2, 0, 2, 3};
    return Quad;
}

FGltfNode MeshNode(const char* Name, const FVector& Translation, int32 Mesh = 0)
{
    FGltfNode Node;
    Node.Name = Name;
    Node.Translation = Translation;
    Node.Mesh = Mesh;
    return Node;
}

// The records of Triangles[3k .. 3k + 2] as positions.
std::array<FVector, 3> TriangleCorners(const FMeshInfo2& Info, size_t Triangle)
{
    return {Info.Vertices[Info.Triangles[3 * Triangle]], Info.Vertices[Info.Triangles[3 * Triangle + 1]],
            Info.Vertices[Info.Triangles[3 * Triangle + 2]]};
}

// Which way the winding of a triangle faces relative to the normal stored at its first corner:
// +1 the same way, -1 the other.
double WindingAgainstNormal(const FMeshInfo2& Info, size_t Triangle)
{
    const std::array<FVector, 3> P = TriangleCorners(Info, Triangle);
    const FVector Winding = (P[1] - P[0]) ^ (P[2] - P[0]);
    const FVector Normal(Info.Normals[Info.Triangles[3 * Triangle]]);
    return (Winding | Normal) > 0 ? 1.0 : -1.0;
}

class ModelFixtures : public ::testing::Test
{
protected:
    void SetUp() override { ResetMeshBuildTasks(); }
    void TearDown() override
    {
        ResetMeshBuildTasks();
        CollectGarbage();
    }
    static UStaticMesh* NewMesh() { return NewObject<UStaticMesh>(nullptr, FString(), RF_Transient); }
    FTempFolder Folder;
    FScopedLogCapture Quiet;
};
} // namespace

TEST_F(ModelFixtures, ObjTextAgainstItsOwnNumbers)
{
    // Two objects; the first has a quad (two triangles) and a triangle, the second a pentagon.
    const std::string Text = "o First\n"
                             "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nv 1 1 4\n"
                             "f 1 2 3 4\nf 1 2 5\n"
                             "o Second\n"
                             "v 10 0 0\nv 12 0 0\nv 13 2 0\nv 11 4 1\nv 9 2 0\n"
                             "f 6 7 8 9 10\n";
    const FString Path = Folder.Write("two objects.obj", Text);

    // The file's own numbers: positions, and per object the corners of its faces in order.
    std::vector<FVector> Positions;
    std::vector<std::vector<int32>> ObjectCorners;
    std::vector<int32> ObjectTriangles;
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line))
    {
        std::istringstream Words(Line);
        std::string Kind;
        Words >> Kind;
        if (Kind == "v")
        {
            double X, Y, Z;
            Words >> X >> Y >> Z;
            Positions.emplace_back(X, Y, Z);
        }
        else if (Kind == "o")
        {
            ObjectCorners.emplace_back();
            ObjectTriangles.push_back(0);
        }
        else if (Kind == "f")
        {
            int32 Corner = 0, NumCorners = 0;
            while (Words >> Corner)
            {
                ObjectCorners.back().push_back(Corner - 1);
                ++NumCorners;
            }
            ObjectTriangles.back() += NumCorners - 2;
        }
    }

    const FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
    ASSERT_TRUE(Records.bSuccess);
    ASSERT_EQ(Records.MeshInfos.size(), ObjectCorners.size()) << ::testing::PrintToString(Records);
    for (size_t Object = 0; Object < ObjectCorners.size(); ++Object)
    {
        SCOPED_TRACE(Object);
        const FMeshInfo2& Info = Records.MeshInfos[Object];
        EXPECT_EQ(static_cast<int32>(Info.Triangles.size() / 3), ObjectTriangles[Object]);
        // The reader makes a vertex per face corner, in face order.
        ASSERT_EQ(Info.Vertices.size(), ObjectCorners[Object].size());
        for (size_t Vertex = 0; Vertex < Info.Vertices.size(); ++Vertex)
        {
            ExpectNear(Info.Vertices[Vertex], RecordPositionOf(Positions[ObjectCorners[Object][Vertex]]));
        }
    }

    UStaticMesh* Mesh = NewMesh();
    FReturnedData Imported;
    ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true, Imported);
    ASSERT_TRUE(Mesh->HasValidRenderData());
    const std::vector<FStaticMeshSection>& Sections = Mesh->GetRenderData()->LODResources[0].Sections;
    ASSERT_EQ(Sections.size(), ObjectTriangles.size());
    for (size_t Object = 0; Object < ObjectTriangles.size(); ++Object)
    {
        EXPECT_EQ(static_cast<int32>(Sections[Object].NumTriangles), ObjectTriangles[Object]);
    }
}

TEST_F(ModelFixtures, NestedNodesLandWhereTheirParentsPutThem)
{
    FGltfMesh Triangle;
    Triangle.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Triangle.Indices = {0, 1, 2};
    // Root: 10 along X and a quarter turn about Y; child: 5 up and scaled 2; grandchild: 1 along X
    // with the mesh. The parts' distances depend on every level.
    std::vector<FGltfNode> Nodes(3);
    Nodes[0].Name = "Root";
    Nodes[0].Translation = FVector(10, 0, 0);
    Nodes[0].Rotation = {0, std::sqrt(0.5), 0, std::sqrt(0.5)};
    Nodes[0].Children = {1};
    Nodes[1].Name = "Arm";
    Nodes[1].Translation = FVector(0, 5, 0);
    Nodes[1].Scale = FVector(2, 2, 2);
    Nodes[1].Children = {2};
    Nodes[2] = MeshNode("Hand", FVector(1, 0, 0));
    const FString Path = Folder.Write("nested.gltf", MakeGltf({Triangle}, Nodes, {0}));

    const FTestAffine World = GltfWorldMatrix(Nodes, {0}, 2);
    std::vector<FVector> Expected;
    std::vector<FVector> ExpectedTemp;
    for (const FVector3f& P : Triangle.Positions)
    {
        Expected.push_back(RecordPositionOf(World, FVector(P)));
        ExpectedTemp.push_back(TempDataPositionOf(World, FVector(P)));
    }
    // By hand for the second corner (1, 0, 0): + (1, 0, 0) = (2, 0, 0); * 2 + (0, 5, 0) = (4, 5, 0);
    // a quarter turn about Y takes it to (0, 5, -4); + (10, 0, 0) = (10, 5, -4); the mirror of Z
    // gives (10, 5, 4) and the half turn about X (10, -5, -4). Both record forms agree.
    ExpectNear(Expected[1], FVector(10, -5, -4), 1e-9);
    ExpectNear(ExpectedTemp[1], FVector(10, -5, -4), 1e-9);

    const FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
    ASSERT_TRUE(Records.bSuccess);
    ASSERT_EQ(Records.MeshInfos.size(), 1u);
    ASSERT_EQ(Records.MeshInfos[0].Vertices.size(), 3u);
    for (size_t Vertex = 0; Vertex < 3; ++Vertex)
    {
        ExpectNear(Records.MeshInfos[0].Vertices[Vertex], Expected[Vertex]);
    }

    // The other record form and the file import road put them in the same places.
    Assimp::Importer Importer;
    const aiScene* Scene = Importer.ReadFile(Path, MeshImportPostProcessFlags);
    ASSERT_NE(Scene, nullptr) << Importer.GetErrorString();
    FTempData Temp;
    SceneToTempData(Scene, Temp);
    ASSERT_EQ(Temp.meshInfo.size(), 1u);
    ASSERT_EQ(Temp.meshInfo[0].Vertices.size(), 3u);
    UStaticMesh* Mesh = NewMesh();
    FReturnedData Imported;
    ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true, Imported);
    ASSERT_TRUE(Mesh->HasValidRenderData());
    const FPositionVertexBuffer& Built =
        Mesh->GetRenderData()->LODResources[0].VertexBuffers.PositionVertexBuffer;
    ASSERT_EQ(Built.GetNumVertices(), 3u);
    for (uint32 Vertex = 0; Vertex < 3; ++Vertex)
    {
        ExpectNear(Temp.meshInfo[0].Vertices[Vertex], ExpectedTemp[Vertex]);
        ExpectNear(FVector(Built.VertexPosition(Vertex)), Expected[Vertex]);
    }
}

TEST_F(ModelFixtures, MeshesUnderAnIdentityRootTakeTheirNodeThenTheHalfTurn)
{
    // Every mesh node hangs from an identity root: the records are what the node's own
    // transformation followed by the half turn gives, through the record's transform. They
    // agree to the inputs' single precision: under non-uniform scale the transform cannot hold the
    // half turn's float sine term exactly, which moves coordinates by about 1e-7 of their size.
    constexpr double SinglePrecision = 1e-5;
    FTestMesh Mesh;
    Mesh.Positions = {{1, 2, 3}, {4, -5, 6}, {-1, 0, 2}};
    Mesh.Normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    Mesh.Faces = {{0, 1, 2}};
    aiMatrix4x4 Scale;
    aiMatrix4x4::Scaling(aiVector3D(2, 1, 3), Scale);
    const auto Scene =
        MakeTestScene({Mesh}, FTestNode{"Root",
                                        aiMatrix4x4(),
                                        {},
                                        {{"Moved", TranslationMatrix(0, 10, 0), {0}, {}},
                                         {"Turned", QuarterTurnZThenTranslate(3, 0, 1), {0}, {}},
                                         {"Scaled", Scale, {0}, {}}}});
    FReturnedData Result;
    SceneToMeshInfos(Scene.get(), Result);
    ASSERT_EQ(Result.MeshInfos.size(), 1u);
    const FMeshInfo2& Info = Result.MeshInfos[0];
    ASSERT_EQ(Info.Vertices.size(), 9u);
    // The file's corner order, each copy with its own triangle.
    EXPECT_EQ(Info.Triangles, (std::vector<int32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const aiMatrix4x4 Own[] = {TranslationMatrix(0, 10, 0), QuarterTurnZThenTranslate(3, 0, 1), Scale};
    for (size_t Copy = 0; Copy < 3; ++Copy)
    {
        SCOPED_TRACE(Copy);
        aiMatrix4x4 HalfTurn;
        aiMatrix4x4::RotationX(static_cast<ai_real>(AI_MATH_PI), HalfTurn);
        aiMatrix4x4 Correction = HalfTurn;
        Correction *= Own[Copy];
        FMatrix Engine;
        for (int Row = 0; Row < 4; ++Row)
            for (int Col = 0; Col < 4; ++Col)
                Engine.M[Row][Col] = Correction[Col][Row];
        const FTransform Transform(Engine);
        for (size_t Vertex = 0; Vertex < 3; ++Vertex)
        {
            const aiVector3D& P = Mesh.Positions[Vertex];
            ExpectNear(Info.Vertices[3 * Copy + Vertex], Transform.TransformPosition(FVector(P.x, P.y, P.z)),
                       SinglePrecision);
            const aiVector3D& N = Mesh.Normals[Vertex];
            const FVector Normal =
                Transform.GetRotation()
                    .RotateVector(FVector(N.x, N.y, N.z) *
                                  FTransform::GetSafeScaleReciprocal(Transform.GetScale3D()))
                    .GetSafeNormal();
            ExpectNear(FVector(Info.Normals[3 * Copy + Vertex]), Normal, 1e-6);
        }
    }
    EXPECT_TRUE(Info.RelativeTransform.Equals(FTransform(FMatrix(
                                                  [&]
                                                  {
                                                      FMatrix M;
                                                      aiMatrix4x4 HalfTurn;
                                                      aiMatrix4x4::RotationX(static_cast<ai_real>(AI_MATH_PI),
                                                                             HalfTurn);
                                                      aiMatrix4x4 Correction = HalfTurn;
                                                      Correction *= Scale;
                                                      for (int Row = 0; Row < 4; ++Row)
                                                          for (int Col = 0; Col < 4; ++Col)
                                                              M.M[Row][Col] = Correction[Col][Row];
                                                      return M;
                                                  }())),
                                              1e-9))
        << "the last copy's transform";
}

TEST_F(ModelFixtures, InstancedPairDrawsBothCopies)
{
    const FGltfMesh Quad = FacingMinusXQuad();
    const std::vector<FGltfNode> Nodes = {MeshNode("Left", FVector(0, 0, -5)),
                                          MeshNode("Right", FVector(0, 0, 5))};
    const FString Path = Folder.Write("pair.gltf", MakeGltf({Quad}, Nodes, {0, 1}));
    const size_t FileTriangles = Quad.Indices.size() / 3;

    const FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
    ASSERT_TRUE(Records.bSuccess);
    ASSERT_EQ(Records.MeshInfos.size(), 1u);
    const FMeshInfo2& Info = Records.MeshInfos[0];
    ASSERT_EQ(Info.Vertices.size(), 2 * Quad.Positions.size());
    ASSERT_EQ(Info.Triangles.size(), 2 * Quad.Indices.size()) << "each copy has its own triangles";
    // Copy c's triangle t has the file triangle t's corners, each where copy c's node puts it.
    for (size_t Copy = 0; Copy < 2; ++Copy)
    {
        const FTestAffine World = GltfWorldMatrix(Nodes, {0, 1}, static_cast<int32>(Copy));
        for (size_t Triangle = 0; Triangle < FileTriangles; ++Triangle)
        {
            SCOPED_TRACE(testing::Message() << "copy " << Copy << " triangle " << Triangle);
            const std::array<FVector, 3> Corners = TriangleCorners(Info, Copy * FileTriangles + Triangle);
            for (size_t Corner = 0; Corner < 3; ++Corner)
            {
                const size_t FileCorner = Corner;
                const int32 Index = Info.Triangles[3 * (Copy * FileTriangles + Triangle) + Corner];
                EXPECT_GE(Index, static_cast<int32>(Copy * Quad.Positions.size()));
                EXPECT_LT(Index, static_cast<int32>((Copy + 1) * Quad.Positions.size()));
                ExpectNear(Corners[Corner],
                           RecordPositionOf(
                               World, FVector(Quad.Positions[Quad.Indices[3 * Triangle + FileCorner]])));
            }
        }
    }

    // Both roads draw twice the file's triangles.
    UStaticMesh* FromRecords = NewMesh();
    FReturnedData Copy = Records;
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Copy, FromRecords, true);
    UStaticMesh* Imported = NewMesh();
    FReturnedData ImportedRecords;
    ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Imported, true, ImportedRecords);
    for (UStaticMesh* Mesh : {FromRecords, Imported})
    {
        ASSERT_TRUE(Mesh->HasValidRenderData());
        EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].IndexBuffer.GetNumIndices(),
                  static_cast<int32>(2 * Quad.Indices.size()));
        const FBox Box = Mesh->GetBoundingBox();
        EXPECT_NEAR(Box.Max.Z - Box.Min.Z, 12.0, 1e-4) << "from the lower copy's foot to the upper's top";
    }
}

TEST_F(ModelFixtures, MirroredNodeKeepsFacingOut)
{
    const FGltfMesh Quad = FacingMinusXQuad();
    // The second copy is mirrored in Z, within the quad's plane, so it still faces -X.
    std::vector<FGltfNode> Nodes = {MeshNode("Plain", FVector(0, 0, -2)),
                                    MeshNode("Mirrored", FVector(0, 0, 2))};
    Nodes[1].Scale = FVector(1, 1, -1);
    ASSERT_LT(GltfWorldMatrix(Nodes, {0, 1}, 1).Determinant3(), 0.0);
    const FString Path = Folder.Write("mirrored.gltf", MakeGltf({Quad}, Nodes, {0, 1}));

    const FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
    ASSERT_TRUE(Records.bSuccess);
    const FMeshInfo2& Info = Records.MeshInfos[0];
    ASSERT_EQ(Info.Triangles.size(), 12u);
    ASSERT_EQ(Info.Normals.size(), 8u);
    // Both copies' normals point to -X, where the file says the quad faces.
    for (const FVector3f& Normal : Info.Normals)
    {
        ExpectNear(FVector(Normal), FVector(-1, 0, 0), 1e-5);
    }
    // The records keep the importer's winding: every triangle of both copies stands to its normal
    // as the plain copy's first does (the static mesh build turns them all to face out).
    const double Plain = WindingAgainstNormal(Info, 0);
    for (size_t Triangle = 0; Triangle < 4; ++Triangle)
    {
        SCOPED_TRACE(Triangle);
        EXPECT_EQ(WindingAgainstNormal(Info, Triangle), Plain);
    }
    // The plain copy keeps the file's corner order; the mirrored copy's come second and third
    // swapped, undoing its mirror.
    const FTestAffine PlainWorld = GltfWorldMatrix(Nodes, {0, 1}, 0);
    const FTestAffine Mirrored = GltfWorldMatrix(Nodes, {0, 1}, 1);
    const std::array<FVector, 3> PlainCorners = TriangleCorners(Info, 0);
    for (size_t Corner = 0; Corner < 3; ++Corner)
    {
        ExpectNear(PlainCorners[Corner],
                   RecordPositionOf(PlainWorld, FVector(Quad.Positions[Quad.Indices[Corner]])));
    }
    const std::array<FVector, 3> Corners = TriangleCorners(Info, 2);
    ExpectNear(Corners[0], RecordPositionOf(Mirrored, FVector(Quad.Positions[Quad.Indices[0]])));
    ExpectNear(Corners[1], RecordPositionOf(Mirrored, FVector(Quad.Positions[Quad.Indices[2]])));
    ExpectNear(Corners[2], RecordPositionOf(Mirrored, FVector(Quad.Positions[Quad.Indices[1]])));
}

TEST_F(ModelFixtures, NonFiniteValuesDropOnlyTheirTriangles)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    FTestMesh Mesh;
    Mesh.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {static_cast<float>(NaN), 0, 0}};
    Mesh.Normals = {{0, 0, 1}, {0, 0, Inf}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Mesh.UVs = {{0, 0, 0}, {Inf, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    Mesh.Faces = {{0, 1, 2}, {0, 2, 3}, {2, 3, 4}, {4, 0, 1}};
    FTestMesh Clean;
    Clean.Positions = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
    Clean.Faces = {{0, 1, 2}};
    const auto Scene = MakeTestScene({Clean, Mesh}, FTestNode{"Root", aiMatrix4x4(), {0, 1}, {}});

    FScopedLogCapture Capture;
    FReturnedData Records;
    SceneToMeshInfos(Scene.get(), Records);
    ASSERT_EQ(Records.MeshInfos.size(), 2u);
    const FMeshInfo2& Info = Records.MeshInfos[1];
    EXPECT_EQ(Info.Triangles, (std::vector<int32>{0, 1, 2, 0, 2, 3})) << "the two triangles on vertex 4 go";
    EXPECT_EQ(Records.MeshInfos[0].Triangles.size(), 3u);
    EXPECT_TRUE(
        Capture.Contains("Runtime Mesh Loader: mesh record 1: 2 triangles dropped (non-finite positions)."));
    for (const FVector& Position : Info.Vertices)
    {
        EXPECT_TRUE(std::isfinite(Position.X) && std::isfinite(Position.Y) && std::isfinite(Position.Z));
    }
    EXPECT_EQ(Info.Normals[1], FVector3f(0, 0, 0)) << "a non-finite normal is zeroed";
    EXPECT_EQ(Info.UV0[1], FVector2D(0, 0)) << "a non-finite UV is zeroed";

    // Records straight from a script get the same treatment in the build, and the bounds stay finite.
    FMeshInfo2 Scripted = Info;
    Scripted.Vertices.push_back(FVector(NaN, 0, 0));
    Scripted.Normals.push_back(FVector3f(0, 0, 1));
    Scripted.UV0.push_back(FVector2D(0, 0));
    Scripted.TriangleGroups.assign(Scripted.Vertices.size(), 0);
    Scripted.Triangles.insert(Scripted.Triangles.end(), {0, 1, 5});
    Scripted.Normals[2] = FVector3f(NaN, 0, 0);
    FReturnedData Data;
    Data.MeshInfos = {Records.MeshInfos[0], Scripted};
    UStaticMesh* Built = NewMesh();
    FScopedLogCapture BuildCapture;
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Built, true);
    EXPECT_TRUE(BuildCapture.Contains(
        "Runtime Mesh Loader: mesh record 1: 1 triangles dropped (non-finite positions)."));
    ASSERT_TRUE(Built->HasValidRenderData());
    EXPECT_EQ(Built->GetRenderData()->LODResources[1].IndexBuffer.GetNumIndices(), 6);
    const FBox Box = Built->GetBoundingBox();
    EXPECT_TRUE(std::isfinite(Box.Min.X) && std::isfinite(Box.Max.X) && std::isfinite(Box.Min.Y) &&
                std::isfinite(Box.Max.Y) && std::isfinite(Box.Min.Z) && std::isfinite(Box.Max.Z));
    const FStaticMeshVertexBuffer& Attributes =
        Built->GetRenderData()->LODResources[1].VertexBuffers.StaticMeshVertexBuffer;
    for (uint32 Vertex = 0; Vertex < Attributes.GetNumVertices(); ++Vertex)
    {
        const FVector3f Normal = Attributes.VertexTangentZ(Vertex);
        EXPECT_TRUE(std::isfinite(Normal.X) && std::isfinite(Normal.Y) && std::isfinite(Normal.Z));
    }
}

TEST_F(ModelFixtures, DroppedTrianglesNameTheirRecordOnBothRoads)
{
    // The second mesh repeats a corner in one of its two triangles: both roads drop it and say
    // which record it was.
    FGltfMesh Good;
    Good.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Good.Indices = {0, 1, 2};
    FGltfMesh Degenerate;
    Degenerate.Positions = {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}};
    Degenerate.Indices = {0, 1, 2, 0, 0, 1};
    const std::vector<FGltfNode> Nodes = {MeshNode("Good", FVector(0, 0, 0), 0),
                                          MeshNode("Degenerate", FVector(0, 0, 0), 1)};
    const FString Path = Folder.Write("degenerate.gltf", MakeGltf({Good, Degenerate}, Nodes, {0, 1}));
    const char* const Warning = "Runtime Mesh Loader: mesh record 1: 1 triangles dropped (bad indices).";
    {
        FScopedLogCapture Capture;
        FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
        ASSERT_EQ(Records.MeshInfos.size(), 2u);
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, NewMesh(), true);
        EXPECT_TRUE(Capture.Contains(Warning));
    }
    {
        FScopedLogCapture Capture;
        UStaticMesh* Mesh = NewMesh();
        ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true);
        EXPECT_TRUE(Capture.Contains(Warning));
        ASSERT_TRUE(Mesh->HasValidRenderData());
        EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].IndexBuffer.GetNumIndices(), 6);
    }
}

TEST_F(ModelFixtures, SectionsDrawWithSlotsThatExist)
{
    // One object using the second of two materials; the reader adds its default material first.
    Folder.Write("one.mtl", "newmtl Paint\nKd 1 0 0\nnewmtl Wood\nKd 0.5 0.3 0.1\n");
    const FString Path =
        Folder.Write("one.obj", "mtllib one.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Wood\nf 1 2 3\n");
    UStaticMesh* Imported = NewMesh();
    FReturnedData Records;
    ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Imported, true, Records);
    ASSERT_TRUE(Records.bSuccess);
    UStaticMesh* FromRecords = NewMesh();
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, FromRecords, true);
    for (UStaticMesh* Mesh : {Imported, FromRecords})
    {
        ASSERT_TRUE(Mesh->HasValidRenderData());
        const int32 NumSlots = static_cast<int32>(Mesh->GetStaticMaterials().size());
        int32 Drawn = 0;
        for (const FStaticMeshSection& Section : Mesh->GetRenderData()->LODResources[0].Sections)
        {
            EXPECT_GE(Section.MaterialIndex, 0);
            EXPECT_LT(Section.MaterialIndex, NumSlots) << "every section names an existing slot";
            if (Section.NumTriangles > 0)
            {
                ++Drawn;
                // Slot m is the file's material m on both roads.
                EXPECT_EQ(Section.MaterialIndex, Records.MeshInfos[0].TriangleGroups[0]);
            }
        }
        EXPECT_EQ(Drawn, 1);
    }
}
