/*
 * Writes small OBJ texts to temporary files, loads them and checks the mesh by exact ids, elements
 * and counts. LoadText switches on normals, texture coordinates and vertex colours; tests about
 * flags or paths call the loader directly. OBJ counts vertices from one and the mesh from zero, so
 * the face 1 2 3 is expected as triangle (0, 1, 2).
 */
#include "DynamicMeshOBJReader.h"

#include "DynamicMesh/DynamicMesh3.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Carries the loader's return value beside the mesh, because gtest's fatal assertions cannot be
// used in a helper that returns a value; callers assert bLoaded first.
struct FLoadResult
{
    bool bLoaded = false;
    FDynamicMesh3 Mesh;
};

FLoadResult LoadText(const FString& ObjText, bool bReverseOrientation = false)
{
    FTempFolder Folder;
    FLoadResult Result;
    Result.bLoaded = LoadObjIntoDynamicMesh(Folder.Write("mesh.obj", ObjText), Result.Mesh, true, true, true,
                                            bReverseOrientation);
    return Result;
}

// Unnormalised, so the length is twice the triangle's area and the direction follows the winding.
// UnitTriangle in file order gives (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
FVector TriangleNormalDirection(const FDynamicMesh3& Mesh, int32 TriangleID)
{
    const FIndex3i Tri = Mesh.GetTriangle(TriangleID);
    const FVector A = Mesh.GetVertex(Tri.A);
    return FVector::CrossProduct(Mesh.GetVertex(Tri.B) - A, Mesh.GetVertex(Tri.C) - A);
}

const char* const UnitTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
} // namespace

TEST(DynamicMeshOBJReader, PositionsAndFacesOnly)
{
    const FLoadResult Result = LoadText(FString(UnitTriangle) + "f 1 2 3\n");
    ASSERT_TRUE(Result.bLoaded);
    const FDynamicMesh3& Mesh = Result.Mesh;
    ASSERT_EQ(Mesh.VertexCount(), 3);
    EXPECT_EQ(Mesh.GetVertex(1), FVector(1, 0, 0));
    ASSERT_EQ(Mesh.TriangleCount(), 1);
    EXPECT_EQ(Mesh.GetTriangle(0), FIndex3i(0, 1, 2));
    ASSERT_TRUE(Mesh.HasAttributes());
    // The layers exist because the flags asked for them, but stay empty because the file has no
    // elements; with the flags off there are no attributes.
    EXPECT_EQ(Mesh.Attributes()->PrimaryNormals()->ElementCount(), 0);
    EXPECT_EQ(Mesh.Attributes()->PrimaryUV()->ElementCount(), 0);
    EXPECT_FALSE(Mesh.Attributes()->PrimaryNormals()->IsSetTriangle(0));
    ASSERT_TRUE(Mesh.HasVertexColors());
    for (const int32 Vertex : Mesh.VertexIndicesItr())
    {
        EXPECT_EQ(Mesh.GetVertexColor(Vertex), FVector3f(1, 1, 1)) << "vertex " << Vertex;
    }
}

TEST(DynamicMeshOBJReader, QuadWithNormalsAndTexCoords)
{
    const FLoadResult Result = LoadText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                        "vn 0 0 1\nvn 0 0.6 0.8\nvn 0.6 0 0.8\nvn 0.8 0.6 0\n"
                                        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                        "f 1/1/1 2/2/2 3/3/3 4/4/4\n"
                                        "l 1 3\n");
    ASSERT_TRUE(Result.bLoaded);
    const FDynamicMesh3& Mesh = Result.Mesh;
    ASSERT_EQ(Mesh.TriangleCount(), 2) << "the quad becomes two triangles; the line adds none";
    // The loader splits the quad; together the triangles cover it with the file's winding.
    FVector AreaNormal = FVector::ZeroVector;
    // Each half has area 0.5 and adds (0, 0, 0.5) whichever diagonal the split uses. If one half
    // were wound the other way, the two would cancel to zero.
    for (const int32 Triangle : Mesh.TriangleIndicesItr())
    {
        AreaNormal += TriangleNormalDirection(Mesh, Triangle) * 0.5;
    }
    EXPECT_EQ(AreaNormal, FVector(0, 0, 1));
    const FDynamicMeshNormalOverlay* Normals = Mesh.Attributes()->PrimaryNormals();
    const FDynamicMeshUVOverlay* UVs = Mesh.Attributes()->PrimaryUV();
    ASSERT_EQ(Normals->ElementCount(), 4);
    EXPECT_EQ(Normals->GetElement(1), FVector3f(0, 0.6f, 0.8f));
    ASSERT_EQ(UVs->ElementCount(), 4);
    EXPECT_EQ(UVs->GetElement(2), FVector2f(1, 1)) << "v is not flipped";
    // Each corner names the element with its vertex's number.
    for (const int32 Triangle : Mesh.TriangleIndicesItr())
    {
        // Comparing whole triples keeps the check independent of the chosen diagonal and of the
        // corner a triangle starts with.
        EXPECT_EQ(Normals->GetTriangle(Triangle), Mesh.GetTriangle(Triangle));
        EXPECT_EQ(UVs->GetTriangle(Triangle), Mesh.GetTriangle(Triangle));
    }
}

TEST(DynamicMeshOBJReader, CornersWithoutUsableElementsKeepTheTriangle)
{
    struct FCase
    {
        const char* Name;
        const char* Face;
    };
    // In the first row all three corners share element 0. In the second, 9 means element 8 of a
    // list of three, and the triangle stays unset although its other two corners name existing
    // elements.
    const FCase Cases[] = {
        {"one normal for the whole face", "f 1//1 2//1 3//1\n"},
        {"normal index past the list", "f 1//1 2//2 3//9\n"},
        {"no normal indices", "f 1 2 3\n"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FLoadResult Result =
            LoadText(FString(UnitTriangle) + "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\n" + Case.Face);
        ASSERT_TRUE(Result.bLoaded);
        ASSERT_EQ(Result.Mesh.TriangleCount(), 1);
        EXPECT_FALSE(Result.Mesh.Attributes()->PrimaryNormals()->IsSetTriangle(0));
    }
}

TEST(DynamicMeshOBJReader, RefusedTriangleIsDroppedAndTheRestLoad)
{
    // The third face puts a third triangle on the edge 1-2, the fourth repeats a vertex and the
    // last names a vertex the file does not have.
    const FLoadResult Result = LoadText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 1 1 1\n"
                                        "f 1 2 3\nf 2 1 4\nf 1 2 5\nf 3 3 6\nf 2 6 3\nf 4 5 99\n");
    ASSERT_TRUE(Result.bLoaded);
    // Faces 1, 2 and 5 remain. In zero-based ids the first two fill edge 0-1, so (0, 1, 4) is
    // refused, while face 5 is only the second triangle on edge 1-2. Refused triangles take no id,
    // so the ids stay consecutive.
    ASSERT_EQ(Result.Mesh.TriangleCount(), 3);
    EXPECT_EQ(Result.Mesh.GetTriangle(0), FIndex3i(0, 1, 2));
    EXPECT_EQ(Result.Mesh.GetTriangle(1), FIndex3i(1, 0, 3));
    EXPECT_EQ(Result.Mesh.GetTriangle(2), FIndex3i(1, 5, 2));
}

TEST(DynamicMeshOBJReader, ReverseOrientationFlipsWindingAndNormals)
{
    const FString Text = FString(UnitTriangle) + "vn 0 0 1\nvn 0 0.6 0.8\nvn 0.6 0 0.8\nf 1//1 2//2 3//3\n";
    const FLoadResult AsFile = LoadText(Text, false);
    const FLoadResult Reversed = LoadText(Text, true);
    ASSERT_TRUE(AsFile.bLoaded && Reversed.bLoaded);
    ASSERT_EQ(Reversed.Mesh.TriangleCount(), 1);
    EXPECT_EQ(TriangleNormalDirection(AsFile.Mesh, 0), FVector(0, 0, 1));
    EXPECT_EQ(TriangleNormalDirection(Reversed.Mesh, 0), FVector(0, 0, -1));
    const FDynamicMeshNormalOverlay* Normals = Reversed.Mesh.Attributes()->PrimaryNormals();
    EXPECT_EQ(Normals->GetElement(1), FVector3f(0, -0.6f, -0.8f));
    // Corners keep their normals: each vertex still names the element of its own number.
    const FIndex3i Tri = Reversed.Mesh.GetTriangle(0);
    // The overlay triangle has to be reordered together with the mesh triangle, or two vertices
    // would exchange normals. Which two corners swap is left open.
    EXPECT_EQ(Normals->GetTriangle(0), Tri);
}

TEST(DynamicMeshOBJReader, VertexColoursAndMissingMaterialLibrary)
{
    const FLoadResult Result = LoadText("mtllib nowhere/missing.mtl\nusemtl Red\n"
                                        "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 0.5\nf 1 2 3\n");
    ASSERT_TRUE(Result.bLoaded) << "a missing material library is no failure";
    EXPECT_EQ(Result.Mesh.GetVertexColor(0), FVector3f(1, 0, 0));
    // The 0.5 comes back as written, so colours are stored without a gamma conversion.
    EXPECT_EQ(Result.Mesh.GetVertexColor(2), FVector3f(0, 0, 0.5f));
}

TEST(DynamicMeshOBJReader, FlagsOffLeaveLayersOff)
{
    FTempFolder Folder;
    FDynamicMesh3 Mesh;
    ASSERT_TRUE(LoadObjIntoDynamicMesh(Folder.Write("plain.obj", FString(UnitTriangle) + "f 1 2 3\n"), Mesh,
                                       false, false, false, false));
    EXPECT_EQ(Mesh.TriangleCount(), 1);
    EXPECT_FALSE(Mesh.HasAttributes());
    EXPECT_FALSE(Mesh.HasVertexColors());
}

// The loader must know that the file is good before it touches the mesh: in the first row three
// valid positions precede the bad face, yet no vertex may remain, nor the attributes the flags ask
// for.
TEST(DynamicMeshOBJReader, UnreadableFilesFailAndLeaveTheMeshEmpty)
{
    FTempFolder Folder;
    struct FCase
    {
        const char* Name;
        FString Path;
    };
    const FCase Cases[] = {
        {"face index zero", Folder.Write("zero.obj", FString(UnitTriangle) + "f 0 1 2\n")},
        {"missing file", Folder.Path("absent.obj")},
        {"a folder", Folder.Path() + "/"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FDynamicMesh3 Mesh;
        EXPECT_FALSE(LoadObjIntoDynamicMesh(Case.Path, Mesh, true, true, true, true));
        EXPECT_EQ(Mesh.VertexCount(), 0);
        EXPECT_EQ(Mesh.TriangleCount(), 0);
        EXPECT_FALSE(Mesh.HasAttributes());
    }
}

// Folder and file name both lie outside ASCII, so a path converted through a narrow code page
// would not be found.
TEST(DynamicMeshOBJReader, NonAsciiPath)
{
    FTempFolder Folder;
    const FString Path = Folder.Write("模型/椅子.obj", FString(UnitTriangle) + "f 1 2 3\n");
    FDynamicMesh3 Mesh;
    ASSERT_TRUE(LoadObjIntoDynamicMesh(Path, Mesh, true, true, true, true));
    EXPECT_EQ(Mesh.TriangleCount(), 1);
}

TEST(DynamicMeshOBJReader, SkinWeightLinesAreIgnoredWhateverTheyHold)
{
    // The loader casts a joint value to int unchecked (1e11 is undefined behaviour) and fails the
    // whole file on a negative joint; skin weights are not used, so such lines change nothing.
    struct FCase
    {
        const char* Name;
        FString Text;
    };
    // The rows vary how a vw line begins and ends. In the CR row, skipping to the next line feed
    // would swallow the third vertex and the face; in the last row, the skip has to stop at the
    // end of the text.
    const FCase Cases[] = {
        {"joint out of int range", FString(UnitTriangle) + "vw 0 1e11 0.5\nf 1 2 3\n"},
        {"negative joint", FString(UnitTriangle) + "vw 0 -1 0.5\nf 1 2 3\n"},
        {"indented, tab-separated, CR LF", FString(UnitTriangle) + " \tvw\t0 -7 1\r\nf 1 2 3\r\n"},
        {"CR line ends keep the next line", "v 0 0 0\rv 1 0 0\rvw 0 -1 1\rv 0 1 0\rf 1 2 3\r"},
        {"last line without a break", FString(UnitTriangle) + "f 1 2 3\nvw 2 -1e300 0"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FLoadResult Result = LoadText(Case.Text);
        ASSERT_TRUE(Result.bLoaded);
        EXPECT_EQ(Result.Mesh.VertexCount(), 3);
        EXPECT_EQ(Result.Mesh.TriangleCount(), 1);
        EXPECT_EQ(Result.Mesh.GetVertex(2), FVector(0, 1, 0));
    }
}
