// Files that must fail cleanly: each gives one clear failure on every road, leaves a mesh that was
// already built as it was, and keeps the process alive.
#include "ImportMeshFunctionLibrary.h"
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "ModelFileGuards.h"

#include "MeshFixtureFiles.h"
#include "MeshTestScenes.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <assimp/Exporter.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Compared with the captured text as a whole, so the line break at the end is part of the match.
// The two other texts that FailureLinesFor looks for are compared without one.
const char* const ReadFailure = "Runtime Mesh Loader: Read mesh file failure.\n";

// How a bad file is allowed to fail: a read failure with its reason line, or a read without
// triangles; either way one warning names the file.
enum class EFailure
{
    // ExpectOneClearFailure insists on the read failure, so a file that is read but holds no
    // triangles does not pass.
    Read,
    NoTriangles,
    // Adds no check beyond "exactly one kind of failure". It suits input where the importer may
    // either give up or return a scene without triangles.
    Either,
};

// What FailureLinesFor found in one capture. Reason stays empty unless a reason line with the
// right prefix was found, so a search in it then gives npos and the test fails.
struct FFailureLines
{
    bool bReadFailure = false;
    bool bReasonNamesFile = false;
    bool bNoTriangles = false;
    FString Reason;
};

// Source must be written just as the loader prints it: the path handed to the call, or "model
// text" for an import from a string. The whole capture is scanned, so a caller opens a new capture
// for the one call it wants to judge.
FFailureLines FailureLinesFor(const FScopedLogCapture& Capture, const FString& Source)
{
    FFailureLines Result;
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    for (size_t Index = 0; Index < Lines.size(); ++Index)
    {
        if (Lines[Index].Text == ReadFailure)
        {
            Result.bReadFailure = true;
            // The reason follows at once, naming the file and saying something.
            const FString Prefix = "Runtime Mesh Loader: " + Source + ": ";
            // rfind(Prefix, 0) == 0 means "starts with Prefix". The index is checked first because
            // the failure line may be the last one captured, and the size check turns down a line
            // that names the file but gives no reason after it.
            if (Index + 1 < Lines.size() && Lines[Index + 1].Text.rfind(Prefix, 0) == 0 &&
                Lines[Index + 1].Text.size() > Prefix.size())
            {
                Result.bReasonNamesFile = true;
                Result.Reason = Lines[Index + 1].Text.substr(Prefix.size());
            }
        }
        if (Lines[Index].Text == "Runtime Mesh Loader: " + Source + ": no triangles, nothing was built.")
        {
            Result.bNoTriangles = true;
        }
    }
    return Result;
}

// Judges one call on one file. The reason line is demanded only with a read failure, because the
// "no triangles" line already carries the file name inside the text that was matched.
void ExpectOneClearFailure(const FFailureLines& Lines, EFailure Expected)
{
    // Unequal flags mean exactly one is set: both false (a silent failure) and both true (two
    // kinds reported) fail here alike.
    EXPECT_NE(Lines.bReadFailure, Lines.bNoTriangles) << "exactly one kind of failure";
    if (Lines.bReadFailure)
    {
        EXPECT_TRUE(Lines.bReasonNamesFile) << "the reason line names the file";
    }
    if (Expected == EFailure::Read)
    {
        EXPECT_TRUE(Lines.bReadFailure);
    }
    if (Expected == EFailure::NoTriangles)
    {
        EXPECT_TRUE(Lines.bNoTriangles);
    }
}

// Gives the bytes of a unit square of two triangles, written by the importer library's own
// exporter and left in Folder under Name. On failure it records a test failure and returns an
// empty string, so callers assert that the result is not empty before they use it.
std::string Exported(const FTempFolder& Folder, const char* FormatId, const char* Name)
{
    FTestMesh Mesh;
    Mesh.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    Mesh.Normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // Both triangles run counter-clockwise seen from +Z, in agreement with the normals. Two
    // triangles make the six indices that HonestHeadersStillRead expects back.
    Mesh.Faces = {{0, 1, 2}, {1, 3, 2}};
    const auto Scene = MakeTestScene({Mesh}, FTestNode{"Root", aiMatrix4x4(), {0}, {}});
    Assimp::Exporter Exporter;
    if (Exporter.Export(Scene.get(), FormatId, Folder.Path(Name)) != AI_SUCCESS)
    {
        ADD_FAILURE() << "cannot export " << FormatId << ": " << Exporter.GetErrorString();
        return std::string();
    }
    return Folder.Read(Name);
}

// UTF-16 (little-endian, with its mark) of ASCII text.
std::string Utf16(const std::string& Text)
{
    std::string Out = "\xff\xfe";
    for (const char C : Text)
    {
        Out += C;
        Out += '\0';
    }
    return Out;
}

// The allowance and the recorded build requests outlive a single test, so the fixture resets them.
// The folder belongs to the fixture object, and gtest makes a new one for each test.
class BadModelFiles : public ::testing::Test
{
protected:
    void SetUp() override { ResetMeshBuildTasks(); }
    void TearDown() override
    {
        // Puts the usual room back even when a failed ASSERT left a test before its own reset; a
        // small allowance left behind would make the next test's good imports fail.
        SetImportAddressSpaceAllowance(0);
        ResetMeshBuildTasks();
        CollectGarbage();
    }
    // A mesh built from a good file, so a failed import onto it can be seen to change nothing.
    UStaticMesh* BuiltMesh()
    {
        const FString Good = Folder.Write("good/good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
        ULoaderBPFunctionLibrary::ImportMeshByPath(Good, Mesh, true);
        // Guards the premise: if the good import had built nothing, comparing the mesh before and
        // after a bad import would prove nothing.
        EXPECT_TRUE(Mesh->HasValidRenderData());
        return Mesh;
    }
    FTempFolder Folder;
};
} // namespace

// Sends each case down three roads: LoadMesh, ImportMeshByPath onto a mesh that is already built,
// and LoadMeshToStaticMesh. Every road has its own block and capture, so lines from one cannot
// satisfy or spoil the check of another.
TEST_F(BadModelFiles, EachFailsOnceAndLeavesTheMeshAsItWas)
{
    const std::string Obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";
    const std::string Glb = Exported(Folder, "glb2", "whole.glb");
    const std::string Fbx = Exported(Folder, "fbx", "whole.fbx");
    // An empty export cut in half is still empty, and the truncated cases would then merely repeat
    // the empty file case.
    ASSERT_FALSE(Glb.empty());
    ASSERT_FALSE(Fbx.empty());
    // The paths are UTF-8 bytes, and u8path converts them to the platform's own form; without it
    // the non-ASCII folder name could come out wrong where the native encoding differs.
    std::filesystem::create_directories(std::filesystem::u8path(Folder.Path("folder.obj")));
    std::filesystem::create_directories(std::filesystem::u8path(Folder.Path("模型目录")));

    struct FCase
    {
        const char* Name;
        FString Path;
        EFailure Expected;
    };
    // Missing files must be read failures, and points or lines must be read and then found to have
    // no triangles. The cut OBJ ends at the first "f 1", after 32 bytes, which leaves four
    // vertices and no face. The binary sample passes its length of 4 because it holds a zero byte,
    // at which a plain C string would stop after two.
    const FCase Cases[] = {
        {"missing file", Folder.Path("absent.obj"), EFailure::Read},
        {"missing non-ASCII file", Folder.Path("模型/不存在.obj"), EFailure::Read},
        {"empty file", Folder.Write("empty.obj", ""), EFailure::Either},
        {"a folder", Folder.Path("模型目录"), EFailure::Either},
        {"a folder named like a model", Folder.Path("folder.obj"), EFailure::Either},
        {"truncated glb", Folder.Write("cut.glb", Glb.substr(0, Glb.size() / 2)), EFailure::Either},
        {"truncated fbx", Folder.Write("cut.fbx", Fbx.substr(0, Fbx.size() / 2)), EFailure::Either},
        {"truncated obj", Folder.Write("cut.obj", Obj.substr(0, Obj.find("f 1"))), EFailure::Either},
        {"unknown format", Folder.Write("notes.xyz123", "just some words\n"), EFailure::Either},
        {"non-ASCII unknown format", Folder.Write("文件夹/数据.bin", std::string("\x01\x7f\x00\xfe", 4)),
         EFailure::Either},
        {"UTF-16 OBJ", Folder.Write("wide.obj", Utf16(Obj)), EFailure::Either},
        {"points only", Folder.Write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n"),
         EFailure::NoTriangles},
        {"lines only", Folder.Write("lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n"),
         EFailure::NoTriangles},
        {"glTF without nodes",
         Folder.Write("nodeless.gltf",
                      MakeGltf({FGltfMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, {0, 1, 2}}}, {}, {})),
         EFailure::Either},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        {
            FScopedLogCapture Capture;
            const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Case.Path);
            EXPECT_FALSE(Result.bSuccess);
            EXPECT_TRUE(Result.MeshInfos.empty());
            ExpectOneClearFailure(FailureLinesFor(Capture, Case.Path), Case.Expected);
        }
        {
            UStaticMesh* Mesh = BuiltMesh();
            // Kept for its address alone: a rebuild would install other render data, so an equal
            // pointer afterwards shows that the failed import replaced nothing.
            const FStaticMeshRenderData* Before = Mesh->GetRenderData();
            const size_t Slots = Mesh->GetStaticMaterials().size();
            // Drops whatever the good import in BuiltMesh recorded, so that the check for no
            // requests below speaks of the failed import alone. The capture is opened after
            // BuiltMesh for the same reason.
            ResetMeshBuildTasks();
            FScopedLogCapture Capture;
            FReturnedData Records;
            // Starts as true so that the false expected below must have been written by the call;
            // with the default value a call that ignored Records might pass.
            Records.bSuccess = true;
            ULoaderBPFunctionLibrary::ImportMeshByPath(Case.Path, Mesh, false, Records);
            EXPECT_FALSE(Records.bSuccess);
            EXPECT_TRUE(Records.MeshInfos.empty());
            ExpectOneClearFailure(FailureLinesFor(Capture, Case.Path), Case.Expected);
            EXPECT_EQ(Mesh->GetRenderData(), Before) << "the built mesh is untouched";
            EXPECT_TRUE(Mesh->HasValidRenderData());
            EXPECT_EQ(Mesh->GetStaticMaterials().size(), Slots);
            EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty()) << "nothing cancelled or reported";
        }
        {
            ResetMeshBuildTasks();
            FScopedLogCapture Capture;
            EXPECT_EQ(UImportMeshFunctionLibrary::LoadMeshToStaticMesh(nullptr, Case.Path, false), nullptr);
            ExpectOneClearFailure(FailureLinesFor(Capture, Case.Path), Case.Expected);
            EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty()) << "nothing reported";
        }
    }
}

// Checks that the text after the file name in the reason line comes from the importer, once for a
// path and once for a model given as a string.
TEST_F(BadModelFiles, TheReasonLineCarriesTheImportersOwnText)
{
    const FString Missing = Folder.Path("absent.obj");
    FScopedLogCapture Capture;
    ULoaderBPFunctionLibrary::LoadMesh(Missing);
    const FFailureLines Lines = FailureLinesFor(Capture, Missing);
    ASSERT_TRUE(Lines.bReasonNamesFile);
    // The importer says the file cannot be opened; the line passes that on.
    EXPECT_NE(Lines.Reason.find("absent.obj"), FString::npos) << Lines.Reason;

    FScopedLogCapture TextCapture;
    // A string import has no path to name, so its reason line carries the fixed name "model text"
    // and FailureLinesFor is given that as the source.
    ULoaderBPFunctionLibrary::LoadMeshFromString("");
    EXPECT_TRUE(FailureLinesFor(TextCapture, "model text").bReasonNamesFile);
}

// Every case declares far more elements than its bytes could hold. Finding the declared count in
// the reason shows that the refusal came from comparing the header with the size, not from an
// importer that ran out of memory later.
TEST_F(BadModelFiles, HeadersDeclaringMoreThanTheFileHoldsAreRefusedBeforeImport)
{
    // An OFF header declaring 353,535,235,358 vertices in a file of about 300 bytes.
    std::string Off = "OFF\n353535235358 1 0\n";
    while (Off.size() < 300)
    {
        Off += "0 0 0\n";
    }
    Off += "3 0 1 2\n";
    // Three 4-byte floats per vertex would need 48,000,000,000 bytes, against 64 that follow the
    // header. The count fits an unsigned 32-bit number but not a signed one, and the byte total
    // fits neither.
    const std::string Ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\n"
        "property float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n" +
        std::string(64, '\0');
    // This count does fit a signed 32-bit number, and a comment line stands between the format and
    // the element, so the check has to get past it to find the count.
    const std::string AsciiPly =
        "ply\nformat ascii 1.0\ncomment big\nelement vertex 900000000\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n0 0 0\n";
    // About 300 bytes declaring 10^8 vertices: read as declared it needs more than a gigabyte.
    std::string SmallOff = "OFF\n100000000 1 0\n";
    while (SmallOff.size() < 290)
    {
        SmallOff += "0 0 0\n";
    }
    SmallOff += "3 0 1 2\n";
    // A binary STL has 80 bytes of header, a 4-byte triangle count and 50 bytes per triangle, so
    // this file has room for one. The zeroed header does not begin with "solid", the word that
    // opens a text STL.
    std::string Stl(84 + 50, '\0');
    const uint32 Declared = 1u << 30;
    std::memcpy(Stl.data() + 80, &Declared, 4);

    struct FCase
    {
        const char* Name;
        FString Path;
        // The count and the kind of element, as they must appear in the reason.
        const char* Declares;
    };
    // The last case puts the OFF bytes in a file ending in .obj and expects the same refusal, so
    // the check cannot rely on the extension.
    const FCase Cases[] = {
        {"OFF", Folder.Write("huge.off", Off), "353535235358 vertices"},
        {"small OFF", Folder.Write("small.off", SmallOff), "100000000 vertices"},
        {"binary PLY", Folder.Write("huge.ply", Ply), "4000000000 vertex elements"},
        {"text PLY", Folder.Write("huge ascii.ply", AsciiPly), "900000000 vertex elements"},
        {"binary STL", Folder.Write("huge.stl", Stl), "1073741824 triangles"},
        {"OFF under another name", Folder.Write("huge.obj", Off), "353535235358 vertices"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        {
            FScopedLogCapture Capture;
            EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadMesh(Case.Path).bSuccess);
            const FFailureLines Lines = FailureLinesFor(Capture, Case.Path);
            ExpectOneClearFailure(Lines, EFailure::Read);
            EXPECT_NE(Lines.Reason.find(Case.Declares), FString::npos) << Lines.Reason;
        }
        {
            UStaticMesh* Mesh = BuiltMesh();
            const FStaticMeshRenderData* Before = Mesh->GetRenderData();
            FScopedLogCapture Capture;
            ULoaderBPFunctionLibrary::ImportMeshByPath(Case.Path, Mesh, true);
            ExpectOneClearFailure(FailureLinesFor(Capture, Case.Path), EFailure::Read);
            EXPECT_EQ(Mesh->GetRenderData(), Before);
        }
        {
            FScopedLogCapture Capture;
            EXPECT_EQ(UImportMeshFunctionLibrary::LoadMeshToStaticMesh(nullptr, Case.Path, true), nullptr);
            const FFailureLines Lines = FailureLinesFor(Capture, Case.Path);
            ExpectOneClearFailure(Lines, EFailure::Read);
            EXPECT_NE(Lines.Reason.find(Case.Declares), FString::npos) << Lines.Reason;
        }
    }
    // Text given directly goes through the same count check, here without a file name or an
    // extension to hint at the format.
    FScopedLogCapture Capture;
    EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadMeshFromString(Off).bSuccess);
    EXPECT_NE(FailureLinesFor(Capture, "model text").Reason.find("353535235358 vertices"), FString::npos);
}

// The counterpart of the refusal test: the same kinds of header with counts that fit must lead to
// a successful read, or the check would be too strict.
TEST_F(BadModelFiles, HonestHeadersStillRead)
{
    // The count check must not refuse files whose counts fit, in any of the checked formats.
    const std::string Off = "OFF\n# a comment\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n";
    const std::string AsciiPly =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
        "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const FString Files[] = {
        Folder.Write("fits.off", Off),
        Folder.Write("fits.ply", AsciiPly),
    };
    for (const FString& Path : Files)
    {
        SCOPED_TRACE(Path);
        FScopedLogCapture Quiet;
        const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Path);
        EXPECT_TRUE(Result.bSuccess);
        EXPECT_GT(Result.MeshInfos.size(), 0u);
    }
    for (const char* Format : {"plyb", "stlb", "stl", "ply"})
    {
        SCOPED_TRACE(Format);
        // "plyb" and "ply" both go to exported.ply, "stlb" and "stl" to exported.stl. The second
        // of a pair overwrites the first, so a file has to be loaded before the next pass.
        const std::string Name = std::string("exported.") + (Format[0] == 'p' ? "ply" : "stl");
        ASSERT_FALSE(Exported(Folder, Format, Name.c_str()).empty());
        FScopedLogCapture Quiet;
        const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Folder.Path(Name));
        EXPECT_TRUE(Result.bSuccess);
        ASSERT_EQ(Result.MeshInfos.size(), 1u);
        EXPECT_EQ(Result.MeshInfos[0].Triangles.size(), 6u);
    }
}

// Reads one good file with too little room on all three roads, then again with the usual room,
// which shows that the limit caused the refusals and not the file.
TEST_F(BadModelFiles, AnImportThatOutgrowsItsAddressSpaceIsRefusedCleanly)
{
    // A plain grid of about 160,000 triangles, read with room for far less than it needs.
    std::string Obj;
    // Gives 90,000 vertices and 2 * 299 * 299 = 178,802 triangles.
    constexpr int32 Side = 300;
    for (int32 Row = 0; Row < Side; ++Row)
    {
        for (int32 Col = 0; Col < Side; ++Col)
        {
            Obj += "v " + std::to_string(Col) + " " + std::to_string(Row) + " 0\n";
        }
    }
    for (int32 Row = 0; Row + 1 < Side; ++Row)
    {
        for (int32 Col = 0; Col + 1 < Side; ++Col)
        {
            // OBJ counts vertices from 1. The first cell has A = 1 and writes the faces 1 2 301
            // and 2 302 301; the last has A = 89,699 and reaches vertex 90,000, the last one
            // written.
            const int32 A = Row * Side + Col + 1;
            Obj += "f " + std::to_string(A) + " " + std::to_string(A + 1) + " " + std::to_string(A + Side) +
                   "\n";
            Obj += "f " + std::to_string(A + 1) + " " + std::to_string(A + Side + 1) + " " +
                   std::to_string(A + Side) + "\n";
        }
    }
    const FString Path = Folder.Write("grid.obj", Obj);
    SetImportAddressSpaceAllowance(8u << 20);
    {
        FScopedLogCapture Capture;
        EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadMesh(Path).bSuccess);
        const FFailureLines Lines = FailureLinesFor(Capture, Path);
        ExpectOneClearFailure(Lines, EFailure::Read);
        // The importer's allocation failed; nothing else is wrong with the file.
        EXPECT_NE(Lines.Reason.find("alloc"), FString::npos) << Lines.Reason;
    }
    {
        FScopedLogCapture Capture;
        EXPECT_EQ(UImportMeshFunctionLibrary::LoadMeshToStaticMesh(nullptr, Path, true), nullptr);
        ExpectOneClearFailure(FailureLinesFor(Capture, Path), EFailure::Read);
    }
    // The good mesh needs the usual room, so the small allowance is lifted for BuiltMesh and set
    // again just before the import that must fail.
    SetImportAddressSpaceAllowance(0);
    {
        UStaticMesh* Mesh = BuiltMesh();
        const FStaticMeshRenderData* Before = Mesh->GetRenderData();
        SetImportAddressSpaceAllowance(8u << 20);
        FScopedLogCapture Capture;
        ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true);
        ExpectOneClearFailure(FailureLinesFor(Capture, Path), EFailure::Read);
        EXPECT_EQ(Mesh->GetRenderData(), Before);
    }
    // With the usual room the same file reads, and the bound is gone afterwards.
    SetImportAddressSpaceAllowance(0);
    FScopedLogCapture Quiet;
    const FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Path);
    ASSERT_TRUE(Result.bSuccess);
    // 178,802 triangles of three indices each, 536,406 in all.
    EXPECT_EQ(Result.MeshInfos[0].Triangles.size(), size_t(2 * (Side - 1) * (Side - 1) * 3));
    // Takes and fills 64 MiB, eight times 8u << 20. If the limit of an earlier import still bound
    // the process, this allocation would throw.
    std::vector<char> Large(size_t(64) << 20, 1);
    EXPECT_EQ(Large.back(), 1);
}
