/*
 * Runs the mesh loader's file and text entry points on small models with known geometry and
 * compares the returned records with values worked out by hand. Fixtures are OBJ text or scenes
 * built in memory and exported through Assimp, written to a temporary folder and read back by
 * path. Several tests feed the same two-material box through different routes and share one
 * checking helper, so its numbers must hold for each of those routes. The last tests cover
 * rejected input, with the log line it must leave, and calls made through reflection by function
 * name.
 */
#include "LoaderBPFunctionLibrary.h"

#include "MeshTestScenes.h"

#include "Logging/LogCapture.h"
#include "Misc/Paths.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"

#include <assimp/Exporter.hpp>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// Expected for every rejected input here except an empty path, which has its own message.
const char* const ReadFailure = "Runtime Mesh Loader: Read mesh file failure.\n";

// Two materials: one triangle of Red, two of Blue, with one normal and texture coordinates.
const char* const TwoMaterialObj = "mtllib two.mtl\n"
                                   "o Box\n"
                                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                                   "vt 0.25 0.75\nvt 1 0\nvt 1 1\n"
                                   "vn 0 0 1\n"
                                   "usemtl Red\n"
                                   "f 1/1/1 2/2/1 3/3/1\n"
                                   "usemtl Blue\n"
                                   "f 1/1/1 3/3/1 4/1/1\n"
                                   "f 1/1/1 4/1/1 5/1/1\n";
const char* const TwoMaterialMtl = "newmtl Red\nKd 1 0 0\nnewmtl Blue\nKd 0 0 1\n";

// The OBJ names its material library without a folder, so two.mtl has to sit beside it, whatever
// subfolder Relative has. Returns what the OBJ write gives back, which the tests pass on as the
// path to load.
FString WriteTwoMaterialObj(const FTempFolder& Folder, const FString& Relative)
{
    Folder.Write(FPaths::Combine(FPaths::GetPath(Relative), "two.mtl"), TwoMaterialMtl);
    return Folder.Write(Relative, TwoMaterialObj);
}

// Each axis is checked separately and without stopping the test, so one bad point reports all its
// wrong coordinates.
void ExpectNear(const FVector& Actual, const FVector& Expected)
{
    // Covers the single-precision half turn about X on unit coordinates.
    constexpr double Tolerance = 1e-5;
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance) << "actual " << Actual.ToString();
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance) << "actual " << Actual.ToString();
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance) << "actual " << Actual.ToString();
}

// The importer mirrors Z into left-handed space and the walk turns half about X: an OBJ
// position (x, y, z) arrives as (x, -y, z).
void ExpectTwoMaterialRecords(const FReturnedData& Result)
{
    // A failed ASSERT leaves only this helper, not the calling test. The size checks come first
    // because the lines below index into the arrays.
    ASSERT_TRUE(Result.bSuccess);
    ASSERT_EQ(Result.MeshInfos.size(), 2u) << ::testing::PrintToString(Result);
    const FMeshInfo2& Red = Result.MeshInfos[0];
    const FMeshInfo2& Blue = Result.MeshInfos[1];
    ASSERT_EQ(Red.Vertices.size(), 3u);
    // Two triangles with three corners each give 6 vertices: corners 1 and 4 are used by both
    // faces but are not merged.
    ASSERT_EQ(Blue.Vertices.size(), 6u);
    ExpectNear(Red.Vertices[0], FVector(0, 0, 0));
    ExpectNear(Red.Vertices[1], FVector(1, 0, 0));
    // The third corner is v 1 1 0, so y changes sign and the result is (1, -1, 0).
    ExpectNear(Red.Vertices[2], FVector(1, -1, 0));
    // The last corner of the last Blue face is v 0 0 1, which the mapping leaves in place.
    ExpectNear(Blue.Vertices[5], FVector(0, 0, 1));
    EXPECT_EQ(Red.Triangles, (std::vector<int32>{0, 1, 2}));
    EXPECT_EQ(Blue.Triangles.size(), 6u);
    ASSERT_EQ(Red.UV0.size(), 3u);
    EXPECT_NEAR(Red.UV0[0].X, 0.25, 1e-7);
    EXPECT_NEAR(Red.UV0[0].Y, -0.75, 1e-7) << "V is negated";
    ExpectNear(FVector(Red.Normals[0]), FVector(0, 0, 1));
    // Each record carries its own material, once per vertex.
    const std::set<int32> RedGroups(Red.TriangleGroups.begin(), Red.TriangleGroups.end());
    const std::set<int32> BlueGroups(Blue.TriangleGroups.begin(), Blue.TriangleGroups.end());
    EXPECT_EQ(Red.TriangleGroups.size(), Red.Vertices.size());
    EXPECT_EQ(Blue.TriangleGroups.size(), Blue.Vertices.size());
    // One distinct value per record means no vertex carries the other material. The values
    // themselves are not fixed, only that the two differ.
    ASSERT_EQ(RedGroups.size(), 1u);
    ASSERT_EQ(BlueGroups.size(), 1u);
    EXPECT_NE(*RedGroups.begin(), *BlueGroups.begin());
}

// A returned record as the field map scripts read; None when the value holds no record.
FReflectedValue FieldsOf(const FReflectedValue& Value)
{
    // Both the boxed value and its struct type are checked before use, so a value of another kind
    // gives an empty result that the callers' field checks then catch.
    const FReflectedStructValue* Boxed = Value.GetStruct();
    return Boxed && Boxed->Struct ? Boxed->Struct->ToFieldMap(Boxed->Data.get()) : FReflectedValue();
}

// Restores the default project folder when a test that moved it ends.
struct FProjectDirGuard
{
    // The project folder is global state. The destructor sets a fixed value instead of a
    // remembered one, so guards cannot be nested.
    explicit FProjectDirGuard(const FString& Dir) { FPaths::SetProjectDir(Dir); }
    ~FProjectDirGuard() { FPaths::SetProjectDir(""); }
};
} // namespace

TEST(LoadMesh, ObjFileWithTwoMaterials)
{
    FTempFolder Folder;
    ExpectTwoMaterialRecords(ULoaderBPFunctionLibrary::LoadMesh(WriteTwoMaterialObj(Folder, "box.obj")));
}

TEST(LoadMesh, NonAsciiFileName)
{
    // Both the folder and the file name are non-ASCII, so the model and the material library
    // beside it are each reached through such a path.
    FTempFolder Folder;
    ExpectTwoMaterialRecords(
        ULoaderBPFunctionLibrary::LoadMesh(WriteTwoMaterialObj(Folder, "模型/椅子.obj")));
}

TEST(LoadMesh, RelativePathIsBelowTheContentFolder)
{
    FTempFolder Folder;
    WriteTwoMaterialObj(Folder, "Project/Content/Models/a.obj");
    // With the project folder at Project, the relative path Models/a.obj must resolve to
    // Project/Content/Models/a.obj, the file written above.
    const FProjectDirGuard Guard(Folder.Path("Project"));
    ExpectTwoMaterialRecords(ULoaderBPFunctionLibrary::LoadMesh("Models/a.obj", EPathType::Relative));
}

TEST(LoadMesh, NodeHierarchyWithRotationAndSharedVertices)
{
    // An indexed quad under a child node turned a quarter about Z and moved 10 along Y, below a
    // parent moved 100 along X: both reach the vertices.
    FTestMesh Quad;
    // Four corners serve two faces through indices, so six face corners refer to only four
    // vertices.
    Quad.Positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    Quad.Normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Quad.Faces = {{0, 1, 2}, {0, 2, 3}};
    // The root holds no mesh and its child holds mesh 0, so a loader that applied only the child's
    // own matrix would miss the 100 along X.
    const auto Scene =
        MakeTestScene({Quad}, FTestNode{"Root",
                                        TranslationMatrix(100, 0, 0),
                                        {},
                                        {{"Turned", QuarterTurnZThenTranslate(0, 10, 0), {0}, {}}}});
    FTempFolder Folder;
    Assimp::Exporter Exporter;
    ASSERT_EQ(Exporter.Export(Scene.get(), "assbin", Folder.Path("turned.assbin")), AI_SUCCESS)
        << Exporter.GetErrorString();

    const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Folder.Path("turned.assbin"));
    ASSERT_TRUE(Result.bSuccess);
    ASSERT_EQ(Result.MeshInfos.size(), 1u);
    const FMeshInfo2& Info = Result.MeshInfos[0];
    ASSERT_EQ(Info.Vertices.size(), 4u) << "shared vertices stay shared";
    EXPECT_EQ(Info.Triangles, (std::vector<int32>{0, 1, 2, 0, 2, 3}));
    // Mirror Z, the node, its parent, then the half turn about X of the placed point:
    // (x, y, z) -> (x, y, -z) -> (-y, x, -z) + (0, 10, 0) -> + (100, 0, 0) -> (100 - y, -x - 10, z).
    ExpectNear(Info.Vertices[0], FVector(100, -11, 0));
    // Source corner (0, 1, 0) gives x = 100 - 1 = 99 and y = -0 - 10 = -10.
    ExpectNear(Info.Vertices[1], FVector(99, -10, 0));
    ExpectNear(Info.Vertices[2], FVector(100, -10, 1));
    ExpectNear(Info.Vertices[3], FVector(99, -11, 1));
    // A normal is a direction, so neither translation may reach it. The mirror turns (0, 0, 1)
    // into (0, 0, -1), the quarter turn about Z leaves that alone, and the half turn about X
    // brings it back.
    ExpectNear(FVector(Info.Normals[0]), FVector(0, 0, 1));
}

// The text has no mtllib line, so Red and Blue are names without definitions. The faces must still
// split into two records with different material numbers.
TEST(LoadMesh, FromStringReadsLikeAFile)
{
    ExpectTwoMaterialRecords(ULoaderBPFunctionLibrary::LoadMeshFromString(
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
        "vt 0.25 0.75\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
        "usemtl Red\nf 1/1/1 2/2/1 3/3/1\n"
        "usemtl Blue\nf 1/1/1 3/3/1 4/1/1\nf 1/1/1 4/1/1 5/1/1\n"));
}

TEST(LoadMesh, LineStatementsDoNotShiftTheTriangles)
{
    // The importer keeps the line as a two-index face between the triangles' corners.
    const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMeshFromString(
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nl 1 4\nf 1 3 4\n");
    ASSERT_TRUE(Result.bSuccess);
    ASSERT_EQ(Result.MeshInfos.size(), 1u);
    // Three corners, two for the line and three more make 8 vertices.
    ASSERT_EQ(Result.MeshInfos[0].Vertices.size(), 8u);
    // The line occupies vertices 3 and 4, so the second triangle starts at 5. Numbering by
    // triangle count alone would give 3, 4, 5 and join the wrong points.
    EXPECT_EQ(Result.MeshInfos[0].Triangles, (std::vector<int32>{0, 1, 2, 5, 6, 7}));
}

TEST(LoadMesh, BadInputFailsCleanly)
{
    FTempFolder Folder;
    const FString Valid = WriteTwoMaterialObj(Folder, "valid.obj");
    {
        FTestMesh Mesh;
        Mesh.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        Mesh.Faces = {{0, 1, 2}};
        Assimp::Exporter Exporter;
        const auto Scene = MakeTestScene({Mesh}, FTestNode{"Root", aiMatrix4x4(), {0}, {}});
        ASSERT_EQ(Exporter.Export(Scene.get(), "assbin", Folder.Path("whole.assbin")), AI_SUCCESS);
        const std::string Whole = Folder.Read("whole.assbin");
        // Cutting a valid export in half keeps its beginning intact, so reading starts on good
        // data and runs out partway.
        Folder.Write("truncated.assbin", Whole.substr(0, Whole.size() / 2));
    }
    // The explicit length is needed because the third byte is zero: built from the bare literal,
    // the string would end after two bytes.
    Folder.Write("noise.dat", std::string("\x01\x7f\x00\xfe garbage \x13\x37", 16));
    Folder.Write("empty.obj", "");

    // One row per rejected input. Name only labels a failure in the test output.
    struct FCase
    {
        const char* Name;
        FString Path;
        EPathType Type;
        const char* ExpectedLine;
    };
    // The row with the unknown path type points at a file that loads normally, so its failure can
    // come only from the type.
    const FCase Cases[] = {
        {"empty path", "", EPathType::Absolute, "Runtime Mesh Loader: filepath is empty.\n"},
        {"missing file", Folder.Path("absent.obj"), EPathType::Absolute, ReadFailure},
        {"missing below content", "absent.obj", EPathType::Relative, ReadFailure},
        {"unknown path type", Valid, static_cast<EPathType>(7), ReadFailure},
        {"a folder", Folder.Path() + "/", EPathType::Absolute, ReadFailure},
        {"truncated file", Folder.Path("truncated.assbin"), EPathType::Absolute, ReadFailure},
        {"malformed bytes", Folder.Path("noise.dat"), EPathType::Absolute, ReadFailure},
        {"empty file", Folder.Path("empty.obj"), EPathType::Absolute, ReadFailure},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The capture is created anew for each row, so the shared failure line has to come from
        // that row's own load.
        FScopedLogCapture Capture;
        const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Case.Path, Case.Type);
        EXPECT_FALSE(Result.bSuccess);
        EXPECT_TRUE(Result.MeshInfos.empty());
        EXPECT_TRUE(Capture.Contains(Case.ExpectedLine));
    }

    // The text entry point has no path to find empty, so empty text is expected to report the
    // general read failure.
    FScopedLogCapture Capture;
    const FReturnedData Empty = ULoaderBPFunctionLibrary::LoadMeshFromString("");
    EXPECT_FALSE(Empty.bSuccess);
    EXPECT_TRUE(Empty.MeshInfos.empty());
    EXPECT_TRUE(Capture.Contains(ReadFailure));
}

// Takes the route a script takes: find the class by its path, the function by its name, and pass
// boxed values. Renaming the class, either function or a checked field breaks this test even where
// direct C++ calls still compile.
TEST(LoadMesh, ScriptsCallByName)
{
    FTempFolder Folder;
    const FString Path = WriteTwoMaterialObj(Folder, "box.obj");
    const UClass* Class = FindObject<UClass>(nullptr, "/Script/RuntimeMeshLoader.LoaderBPFunctionLibrary");
    ASSERT_NE(Class, nullptr);
    const UFunction* LoadMesh = Class->FindFunctionByName("LoadMesh");
    ASSERT_NE(LoadMesh, nullptr);

    std::vector<FReflectedValue> Args = {Path}; // type takes its script default, Absolute
    FReflectedValue Result;
    FString Error;
    // No target object is passed. Error is printed if the call itself fails, which is separate
    // from a load that runs and reports bSuccess as false.
    ASSERT_TRUE(LoadMesh->Invoke(nullptr, Args, &Result, &Error)) << Error;
    FReflectedValue Fields = FieldsOf(Result);
    ASSERT_NE(Fields.FindField("bSuccess"), nullptr);
    EXPECT_TRUE(Fields.FindField("bSuccess")->AsBool());
    ASSERT_NE(Fields.FindField("MeshInfos"), nullptr);
    // The count is asserted before the first item is taken, since indexing an empty list would be
    // undefined.
    ASSERT_EQ(Fields.FindField("MeshInfos")->Num(), 2);
    // Scripts see the records' fields by name.
    const FReflectedValue RedFields = FieldsOf(Fields.FindField("MeshInfos")->GetItems()[0]);
    ASSERT_NE(RedFields.FindField("Vertices"), nullptr);
    EXPECT_EQ(RedFields.FindField("Vertices")->Num(), 3);
    ASSERT_NE(RedFields.FindField("Normals"), nullptr);
    EXPECT_EQ(RedFields.FindField("Normals")->Num(), 3);

    const UFunction* FromString = Class->FindFunctionByName("LoadMeshFromString");
    ASSERT_NE(FromString, nullptr);
    // The function takes the model's text here, not its path, so the OBJ is read back from disk
    // first.
    std::vector<FReflectedValue> TextArgs = {FReflectedValue(Folder.Read("box.obj"))};
    ASSERT_TRUE(FromString->Invoke(nullptr, TextArgs, &Result, &Error)) << Error;
    // Result now holds the second call's record, so the field map must be built again; the old one
    // describes the first load.
    Fields = FieldsOf(Result);
    ASSERT_NE(Fields.FindField("bSuccess"), nullptr);
    EXPECT_TRUE(Fields.FindField("bSuccess")->AsBool());
}
