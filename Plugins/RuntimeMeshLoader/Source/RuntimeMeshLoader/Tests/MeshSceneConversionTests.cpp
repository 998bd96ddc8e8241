/*
 * Checks how imported scenes become the loader's two record forms. A test describes meshes and
 * nodes in code, MakeTestScene turns them into an importer scene, and ToMeshInfos or ToTempData
 * converts that into a fresh result. The expected numbers are worked out by hand from one rule:
 * the node and its parents place a point, then a half turn about X negates its Y and Z. Tests
 * share no scene or result, and those that check log lines open their capture before converting.
 */
#include "MeshSceneConversion.h"

#include "MeshTestScenes.h"

#include "Logging/LogCapture.h"
#include "Math/Quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The half turn about X is built in single precision: its sine term moves coordinates by about
// 1e-7 per unit, which this tolerance covers for the small coordinates used here.
constexpr double HalfTurnTolerance = 1e-5;

// The tolerance applies to each axis separately, not to the distance between the points. A failing
// axis prints the whole actual vector, so a swapped or negated coordinate can be recognised at
// once.
void ExpectNear(const FVector& Actual, const FVector& Expected, double Tolerance = HalfTurnTolerance)
{
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance) << "actual " << Actual.ToString();
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance) << "actual " << Actual.ToString();
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance) << "actual " << Actual.ToString();
}

// Carries positions and one face only, so the other attributes count as missing until a test fills
// them. The first vertex (1, 2, 3) has three different non-zero coordinates, which makes a swapped
// axis or a wrong sign visible.
FTestMesh TriangleMesh()
{
    FTestMesh Mesh;
    Mesh.Positions = {{1, 2, 3}, {4, 5, 6}, {-1, 0, 2}};
    Mesh.Faces = {{0, 1, 2}};
    return Mesh;
}

// The braces fill FTestNode in the order of its fields, so reordering that struct breaks this
// helper.
FTestNode Node(const char* Name, const aiMatrix4x4& Transform, std::vector<unsigned int> Meshes,
               std::vector<FTestNode> Children = {})
{
    return FTestNode{Name, Transform, std::move(Meshes), std::move(Children)};
}

// Starts from a default result, so the success flag and the records come from this conversion
// alone.
FReturnedData ToMeshInfos(const aiScene& Scene)
{
    FReturnedData Result;
    SceneToMeshInfos(&Scene, Result);
    return Result;
}

FTempData ToTempData(const aiScene& Scene)
{
    FTempData Result;
    SceneToTempData(&Scene, Result);
    return Result;
}
} // namespace

// With an identity node only the half turn is left: (1, 2, 3) must become (1, -2, -3). Normals
// turn the same way, while triangles and tangents must come through as they were.
TEST(MeshSceneConversion, IdentityNodeGetsHalfTurnAboutX)
{
    FTestMesh Mesh = TriangleMesh();
    Mesh.Normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    Mesh.UVs = {{0.25f, 0.75f, 0}, {1, 0, 0}, {0, 1, 0}};
    Mesh.Colors = {{1, 0.5f, 0.25f, 0.1f}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    // Turned like a normal, the first tangent would become (0, -1, -1), so the check below can
    // tell a turned tangent from an untouched one.
    Mesh.Tangents = {{0, 1, 1}, {1, 0, 0}, {0, 0, 1}};
    // The last of the three materials the scene is built with; an index left at 0 would show.
    Mesh.MaterialIndex = 2;
    const auto Scene = MakeTestScene({Mesh}, Node("Root", aiMatrix4x4(), {0}), 3);

    const FReturnedData Result = ToMeshInfos(*Scene);
    ASSERT_TRUE(Result.bSuccess);
    ASSERT_EQ(Result.MeshInfos.size(), 1u);
    const FMeshInfo2& Info = Result.MeshInfos[0];
    ASSERT_EQ(Info.Vertices.size(), 3u);
    ExpectNear(Info.Vertices[0], FVector(1, -2, -3));
    ExpectNear(Info.Vertices[1], FVector(4, -5, -6));
    ExpectNear(Info.Vertices[2], FVector(-1, 0, -2));
    // The quaternion (x, y, z, w) = (1, 0, 0, 0) is the exact half turn about X.
    EXPECT_TRUE(Info.RelativeTransform.Equals(FTransform(FQuat(1, 0, 0, 0)), 1e-6));
    EXPECT_EQ(Info.Triangles, (std::vector<int32>{0, 1, 2}));
    EXPECT_EQ(Info.TriangleGroups, (std::vector<int32>{2, 2, 2})) << "one material entry per vertex";
    ASSERT_EQ(Info.Normals.size(), 3u);
    ExpectNear(FVector(Info.Normals[0]), FVector(0, 0, -1));
    ExpectNear(FVector(Info.Normals[1]), FVector(0, -1, 0));
    ExpectNear(FVector(Info.Normals[2]), FVector(1, 0, 0));
    ASSERT_EQ(Info.UV0.size(), 3u);
    // The input V is 0.75, so 1 - v would give 0.25. The two differ by one whole texture repeat.
    EXPECT_EQ(Info.UV0[0], FVector2D(0.25, -0.75)) << "V is negated, not 1 - v";
    ASSERT_EQ(Info.VertexColors.size(), 3u);
    // The input alpha of 0.1 has no place in this three-component colour.
    EXPECT_EQ(Info.VertexColors[0], FVector3f(1, 0.5f, 0.25f));
    ASSERT_EQ(Info.Tangents.size(), 3u);
    EXPECT_EQ(Info.Tangents[0], FVector3f(0, 1, 1)) << "tangents are stored as imported";
}

// The point (0, 0, 1) isolates the sine term: its Y becomes 0 * -1 + 1 * s = s. The tight
// tolerance matters, since the default of 1e-5 would also accept an exact half turn with Y = 0.
TEST(MeshSceneConversion, HalfTurnKeepsItsSinglePrecisionSineTerm)
{
    FTestMesh Mesh;
    Mesh.Positions = {{0, 0, 1}};
    const auto Scene = MakeTestScene({Mesh}, Node("Root", aiMatrix4x4(), {0}));
    const FReturnedData Result = ToMeshInfos(*Scene);
    ASSERT_EQ(Result.MeshInfos[0].Vertices.size(), 1u);
    // Row two of the float half turn is (0, -1, s, 0) with s = 8.742278e-8; the decomposition to a
    // quaternion and back keeps it to within 1e-12.
    ExpectNear(Result.MeshInfos[0].Vertices[0], FVector(0, 8.742278e-8, -1), 1e-12);
}

TEST(MeshSceneConversion, NodeTranslationInBothRecordForms)
{
    const auto Scene = MakeTestScene({TriangleMesh()}, Node("Moved", TranslationMatrix(0, 10, 0), {0}));
    const FReturnedData Infos = ToMeshInfos(*Scene);
    const FTempData Temp = ToTempData(*Scene);
    ASSERT_EQ(Infos.MeshInfos.size(), 1u);
    ASSERT_EQ(Temp.meshInfo.size(), 1u);
    // Both forms place the point first and then turn it (negate Y and Z), so the translation
    // turns with it.
    ExpectNear(Infos.MeshInfos[0].Vertices[0], FVector(1, -2 - 10, -3));
    // The record's transform holds the node's move after the turn, so (0, 10, 0) reads back as (0,
    // -10, 0).
    ExpectNear(Infos.MeshInfos[0].RelativeTransform.GetTranslation(), FVector(0, -10, 0));
    // Compared exactly, unlike the other form: here Y and Z must be plain negations without the
    // small sine error.
    EXPECT_EQ(Temp.meshInfo[0].Vertices[0], FVector(1, -2 - 10, -3));
    EXPECT_EQ(Temp.meshInfo[0].RelativeTransform.GetTranslation(), FVector(0, -10, 0));
}

TEST(MeshSceneConversion, ParentsTransformationsAccumulate)
{
    FTestMesh Mesh;
    Mesh.Positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Mesh.Faces = {{0, 1, 2}};
    // The parent holds no mesh and only moves, so its 100 along X can reach the vertices only
    // through this child.
    const FTestNode Child = Node("Turned", QuarterTurnZThenTranslate(0, 10, 0), {0});
    const auto Scene = MakeTestScene({Mesh}, Node("Parent", TranslationMatrix(100, 0, 0), {}, {Child}));

    const FReturnedData Result = ToMeshInfos(*Scene);
    const std::vector<FVector>& Vertices = Result.MeshInfos[0].Vertices;
    ASSERT_EQ(Vertices.size(), 3u);
    // (x, y, z) -> quarter turn about Z (-y, x, z) -> + (0, 10, 0) -> the parent's + (100, 0, 0),
    // then the half turn of the placed point: (100 - y, -(x + 10), -z).
    ExpectNear(Vertices[0], FVector(100, -11, 0));
    // From (0, 1, 0): the quarter turn gives (-1, 0, 0), the child's move (-1, 10, 0), the
    // parent's (99, 10, 0), and the half turn (99, -10, 0).
    ExpectNear(Vertices[1], FVector(99, -10, 0));
    ExpectNear(Vertices[2], FVector(100, -10, -1));
    // Outside the walk the parents are found through the node's parent links.
    FReturnedData Direct;
    // The direct call skips SceneToMeshInfos, so the record for the scene's one mesh is put in
    // place by hand.
    Direct.MeshInfos.resize(1);
    FindMeshInfo(Scene.get(), Scene->mRootNode->mChildren[0], Direct);
    ASSERT_EQ(Direct.MeshInfos[0].Vertices.size(), 3u);
    ExpectNear(Direct.MeshInfos[0].Vertices[0], FVector(100, -11, 0));
    EXPECT_EQ(Direct.MeshInfos[0].Triangles, (std::vector<int32>{0, 1, 2}));
}

TEST(MeshSceneConversion, NormalsFollowNonUniformScale)
{
    FTestMesh Mesh;
    Mesh.Positions = {{1, 1, 0}};
    // The unit normal of a surface x + y = c. Scaled like a position it would lean towards X,
    // about (0.89, -0.45, 0); the correct result leans towards Y, about (0.45, -0.89, 0).
    Mesh.Normals = {{static_cast<float>(M_SQRT1_2), static_cast<float>(M_SQRT1_2), 0}};
    aiMatrix4x4 Scale;
    aiMatrix4x4::Scaling(aiVector3D(2, 1, 1), Scale);
    const auto Scene = MakeTestScene({Mesh}, Node("Stretched", Scale, {0}));
    // Copied by value on purpose: a reference into the temporary result would dangle after this
    // statement.
    const FMeshInfo2 Info = ToMeshInfos(*Scene).MeshInfos[0];
    ExpectNear(Info.Vertices[0], FVector(2, -1, 0));
    // The surface x + y = c becomes x / 2 + y = c: its normal is (1/2, 1, 0), then Y negated.
    ExpectNear(FVector(Info.Normals[0]), FVector(0.5, -1, 0).GetSafeNormal());
}

// Records belong to meshes, not nodes: two nodes using mesh 0 append to record 0. Its four
// vertices appear twice, and the second copy's indices are raised by 4, so 0, 2, 3 becomes 4, 6,
// 7.
TEST(MeshSceneConversion, SharedMeshGetsOneVertexCopyPerNode)
{
    FTestMesh Quad;
    Quad.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Quad.Faces = {{0, 1, 2}, {0, 2, 3}};
    const auto Scene =
        MakeTestScene({Quad, TriangleMesh()},
                      Node("Root", aiMatrix4x4(), {0}, {Node("Copy", TranslationMatrix(0, 0, 5), {0})}));

    const FReturnedData Result = ToMeshInfos(*Scene);
    ASSERT_EQ(Result.MeshInfos.size(), 2u);
    const FMeshInfo2& Shared = Result.MeshInfos[0];
    ASSERT_EQ(Shared.Vertices.size(), 8u);
    EXPECT_EQ(Shared.Triangles, (std::vector<int32>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}))
        << "each copy has its own triangles, in walk order";
    ExpectNear(Shared.Vertices[2], FVector(1, -1, 0));
    // Vertex 6 is corner 2 of the second copy: (1, 1, 0) moves to (1, 1, 5) and turns to (1, -1,
    // -5).
    ExpectNear(Shared.Vertices[6], FVector(1, -1, -5));
    // The last node's transform.
    ExpectNear(Shared.RelativeTransform.GetTranslation(), FVector(0, 0, -5));
    // The other record form gives each copy its own triangles the same way.
    const FTempData Temp = ToTempData(*Scene);
    ASSERT_EQ(Temp.meshInfo.size(), 2u);
    EXPECT_EQ(Temp.meshInfo[0].Vertices.size(), 8u);
    EXPECT_EQ(Temp.meshInfo[0].Triangles, Shared.Triangles);
    EXPECT_TRUE(Temp.meshInfo[1].Triangles.empty());
    // No node uses the second mesh: its record stays empty, with no triangles naming missing
    // vertices.
    EXPECT_TRUE(Result.MeshInfos[1].Vertices.empty());
    EXPECT_TRUE(Result.MeshInfos[1].Triangles.empty());
}

TEST(MeshSceneConversion, MissingAttributesLeaveArraysEmpty)
{
    const auto Scene = MakeTestScene({TriangleMesh()}, Node("Root", aiMatrix4x4(), {0}));
    const FMeshInfo2 Info = ToMeshInfos(*Scene).MeshInfos[0];
    EXPECT_EQ(Info.Vertices.size(), 3u);
    // Normals are the exception: a mesh without them still gets one zero vector per vertex, while
    // the optional arrays below stay empty.
    EXPECT_EQ(Info.Normals, std::vector<FVector3f>(3, FVector3f(0, 0, 0)));
    EXPECT_EQ(Info.TriangleGroups.size(), 3u);
    EXPECT_TRUE(Info.UV0.empty());
    EXPECT_TRUE(Info.VertexColors.empty());
    EXPECT_TRUE(Info.Tangents.empty());
}

TEST(MeshSceneConversion, OnlySoundTrianglesEnterTheIndexList)
{
    FTestMesh Mesh;
    Mesh.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // A line, a point and a face naming a missing vertex sit between two triangles.
    Mesh.Faces = {{0, 1, 2}, {1, 2}, {3}, {0, 1, 9}, {0, 2, 3}};
    // Four vertices allow indices 0 to 3, so the face naming 9 must go, as must those without
    // exactly three corners. Of the five faces two remain, in their old order and with their
    // indices unchanged.
    const auto Scene = MakeTestScene({Mesh}, Node("Root", aiMatrix4x4(), {0}));
    EXPECT_EQ(ToMeshInfos(*Scene).MeshInfos[0].Triangles, (std::vector<int32>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(ToTempData(*Scene).meshInfo[0].Triangles, (std::vector<int32>{0, 1, 2, 0, 2, 3}));
}

TEST(MeshSceneConversion, SceneWithoutMeshesLeavesTheResultUnchanged)
{
    const auto Empty = MakeTestScene({}, Node("Root", aiMatrix4x4(), {}));
    struct FCase
    {
        const char* Name;
        const aiScene* Scene;
    };
    // The cases hold plain pointers, so Empty has to outlive the loop.
    const FCase Cases[] = {{"no meshes", Empty.get()}, {"no scene", nullptr}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Capture;
        FReturnedData Infos;
        SceneToMeshInfos(Case.Scene, Infos);
        EXPECT_FALSE(Infos.bSuccess);
        EXPECT_TRUE(Infos.MeshInfos.empty());
        FTempData Temp;
        SceneToTempData(Case.Scene, Temp);
        EXPECT_FALSE(Temp.bSuccess);
        EXPECT_TRUE(Temp.meshInfo.empty());
        // A scene with nothing to convert is passed over silently, without a warning.
        EXPECT_TRUE(Capture.GetLines().empty());
    }
}

// The walk goes depth first, a node before its children, so Inner is logged before Second. First
// has two mesh slots and gives two lines; Root has none and gives no line.
TEST(MeshSceneConversion, OneNameLinePerMeshSlotInWalkOrder)
{
    const auto Scene =
        MakeTestScene({TriangleMesh(), TriangleMesh()},
                      Node("Root", aiMatrix4x4(), {},
                           {Node("First", aiMatrix4x4(), {0, 1}, {Node("Inner", aiMatrix4x4(), {1})}),
                            Node("Second", aiMatrix4x4(), {0})}));
    FScopedLogCapture Capture;
    ToMeshInfos(*Scene);
    std::vector<FString> Lines;
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        EXPECT_EQ(Line.Category, "LogTemp");
        EXPECT_EQ(Line.Verbosity, ELogVerbosity::Warning);
        Lines.push_back(Line.Text);
    }
    EXPECT_EQ(Lines, (std::vector<FString>{"FindMeshInfo. First\n", "FindMeshInfo. First\n",
                                           "FindMeshInfo. Inner\n", "FindMeshInfo. Second\n"}));
}

TEST(MeshSceneConversion, TempDataForm)
{
    FTestMesh Mesh = TriangleMesh();
    Mesh.Normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    Mesh.UVs = {{0.25f, 0.75f, 0}, {1, 0, 0}, {0, 1, 0}};
    Mesh.SecondUVs = {{0.5f, 0.5f, 0}, {1, 1, 0}, {0, 0, 0}};
    Mesh.Colors = {{1, 0.5f, 0.25f, 0.1f}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    Mesh.Tangents = {{0, 1, 1}, {1, 0, 0}, {0, 0, 1}};
    Mesh.MaterialIndex = 1;
    FTestMesh NoFaces = TriangleMesh();
    // Without faces the material index 2 set below must not reach the record, which the check for
    // 0 confirms.
    NoFaces.Faces.clear();
    NoFaces.MaterialIndex = 2;
    auto Scene = MakeTestScene({Mesh, NoFaces}, Node("Root", aiMatrix4x4(), {0, 1}), 3);
    // The scene takes over this block and frees it with itself.
    Scene->mMetaData = aiMetadata::Alloc(2);
    Scene->mMetaData->Set(0, "UpAxis", int32_t(7));
    Scene->mMetaData->Set(1, "Source", aiString("tool"));

    FScopedLogCapture Capture;
    const FTempData Result = ToTempData(*Scene);
    ASSERT_TRUE(Result.bSuccess);
    EXPECT_EQ(Result.MatNum, 3);
    ASSERT_EQ(Result.meshInfo.size(), 2u);
    const FMeshData& Data = Result.meshInfo[0];
    EXPECT_EQ(Data.MaterialIndex, 1);
    EXPECT_EQ(Result.meshInfo[1].MaterialIndex, 0) << "a mesh without faces keeps material 0";
    EXPECT_EQ(Data.Vertices[0], FVector(1, -2, -3));
    // Normals turn with the positions, so they keep facing the way the faces do.
    ExpectNear(Data.Normals[0], FVector(0, 0, -1), 1e-6);
    EXPECT_EQ(Data.UV0[0], FVector2D(0.25, -0.75));
    EXPECT_EQ(Data.UV1[0], FVector2D(0.5, -0.5));
    EXPECT_TRUE(Data.UV2.empty());
    // This form keeps the alpha that the other one drops.
    EXPECT_EQ(Data.VertexColors[0], FLinearColor(1, 0.5f, 0.25f, 0.1f));
    ASSERT_EQ(Data.Tangents.size(), 3u);
    EXPECT_EQ(Data.Tangents[0].TangentX, FVector(0, 1, 1));
    EXPECT_FALSE(Data.Tangents[0].bFlipTangentY);

    std::vector<FString> Lines;
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        Lines.push_back(Line.Text);
    }
    // The metadata comes first, a line per entry: the integer prints as 7, the text entry as 0.
    // Then follows one name line for each of Root's two mesh slots.
    EXPECT_EQ(Lines, (std::vector<FString>{"7", "0", "FindMeshInfo. Root\n", "FindMeshInfo. Root\n"}));
}
