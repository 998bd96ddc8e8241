/*
 * Checks how mesh records and model files turn into static meshes, and how the build decides on a
 * distance field, logs and copes with bad input. Tests convert small hand-made shapes, import
 * files or pass a scene in directly, then inspect the mesh's LODs and the requests sent to the
 * build tasks. Those requests normally land in a process-wide recorder, which the fixture resets
 * around each test together with the settings. The last two tests install real background builds
 * instead and pump the ticker and the game thread tasks by hand until the world's mesh manager
 * reports the job.
 */
#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshInfoToDynamicMesh.h"
#include "MeshManager.h"
#include "Modules/ModuleManager.h"
#include "RuntimeMeshLoaderSetting.h"
#include "SceneToStaticMesh.h"
#include <chrono>
#include <thread>

#include "MeshTestScenes.h"

#include "Components/StaticMeshComponent.h"
#include "DynamicMesh/DynamicMesh3.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "Logging/LogCapture.h"
#include "Misc/Paths.h"
#include "StaticMeshResources.h"
#include "String/Printf.h"
#include "ThreadingBase.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"

#include <assimp/Exporter.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// The newline belongs to the logged text, so it has to stay in the expectation.
const char* const ReadFailure = "Runtime Mesh Loader: Read mesh file failure.\n";

// A unit quad over four shared corners: smooth normals tilted per vertex and a distinct UV per
// vertex, so a corner that takes another corner's element shows. LoadMesh's layout: one group
// entry per vertex.
FMeshInfo2 MakeSmoothQuad(double Size = 1.0)
{
    FMeshInfo2 Info;
    Info.Vertices = {{0, 0, 0}, {Size, 0, 0}, {Size, Size, 0}, {0, Size, 0}};
    // Both triangles use the diagonal 0-2, so vertices 0 and 2 each serve two corners.
    Info.Triangles = {0, 1, 2, 0, 2, 3};
    Info.TriangleGroups = {0, 0, 0, 0};
    for (int32 Vertex = 0; Vertex < 4; ++Vertex)
    {
        // Vertex 0 gives (0, 0, 1); vertex 3 gives (0.3, 0, 1) over its length 1.044, about
        // (0.287, 0, 0.958).
        Info.Normals.push_back(FVector3f(0.1f * static_cast<float>(Vertex), 0, 1).GetSafeNormal());
    }
    // These values are exact in float as well as double, so tests can compare them for equality
    // after narrowing.
    Info.UV0 = {{0.0, -0.0}, {1.0, -0.25}, {1.0, -1.0}, {0.25, -1.0}};
    return Info;
}

// An axis-aligned box from the origin to Size: eight corners, twelve triangles.
FMeshInfo2 MakeBox(const FVector& Size, std::vector<int32> TriangleGroups = {})
{
    FMeshInfo2 Info;
    for (int32 Corner = 0; Corner < 8; ++Corner)
    {
        // The bits of the corner number choose the axes: bit 0 is X, bit 1 is Y, bit 2 is Z.
        // Corner 5, binary 101, is (Size.X, 0, Size.Z).
        Info.Vertices.push_back(
            FVector((Corner & 1) ? Size.X : 0, (Corner & 2) ? Size.Y : 0, (Corner & 4) ? Size.Z : 0));
    }
    // Triangles come in pairs, one pair per face: Z low, Z high, Y low, Y high, X low, X high. A
    // group list such as 0, 0, 1, 1 therefore gives whole faces to a group.
    Info.Triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    Info.TriangleGroups = std::move(TriangleGroups);
    return Info;
}

// Wraps records in the form a successful load returns. Conversion makes one LOD per record, so the
// order given here is the LOD order.
FReturnedData RecordsOf(std::vector<FMeshInfo2> Infos)
{
    FReturnedData Data;
    Data.bSuccess = true;
    Data.MeshInfos = std::move(Infos);
    return Data;
}

// Keeps just the kinds, in the order they were asked for, so a test can compare a whole sequence
// at once.
std::vector<EMeshBuildRequest> RequestKinds()
{
    std::vector<EMeshBuildRequest> Kinds;
    for (const FMeshBuildRequest& Request : GetRecordedMeshBuildTasks().GetRequests())
    {
        Kinds.push_back(Request.Kind);
    }
    return Kinds;
}

// Keeps the lines of the static mesh category that start with the build tag. Searching backwards
// from position 0 can match only at the start, which makes rfind a prefix test.
std::vector<FString> MeshBuildLines(const FScopedLogCapture& Capture)
{
    std::vector<FString> Lines;
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        if (Line.Category == "LogStaticMesh" && Line.Text.rfind("[MeshBuild]", 0) == 0)
        {
            Lines.push_back(Line.Text);
        }
    }
    return Lines;
}

// Counts lines equal to Text as a whole; a line that merely contains it does not count.
int32 CountLines(const FScopedLogCapture& Capture, const FString& Text)
{
    // Held in one local so that begin and end come from the same vector.
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    return static_cast<int32>(std::count_if(Lines.begin(), Lines.end(),
                                            [&](const FCapturedLogLine& Line) { return Line.Text == Text; }));
}

// Needs a mesh that has been built with at least one LOD. The reference points into the current
// render data, so take it again after a rebuild.
const FStaticMeshLODResources& LOD0(const UStaticMesh* Mesh)
{
    return Mesh->GetRenderData()->LODResources[0];
}

// Every test starts from the recorder with nothing recorded and the default settings.
class StaticMeshFromMeshInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first so that a test starts with the recorder installed and the rebuild number
        // back at its start.
        ResetMeshBuildTasks();
        World = UWorld::CreateWorld(EWorldType::Game, "MeshBuildWorld");
    }
    void TearDown() override
    {
        // The settings object outlives the test: a value left changed here would alter the
        // distance field decision in the next one.
        URuntimeMeshLoaderSetting* Setting = MutableSetting();
        Setting->BuildDistanceFieldMinSize = 10.0f;
        Setting->bEnableGlobalBuildDistanceFieldFilter = true;
        // Also puts the recorder back where a test installed other build tasks.
        ResetMeshBuildTasks();
        World->CleanupWorld();
    }
    static URuntimeMeshLoaderSetting* MutableSetting()
    {
        // The getter returns a const object. Casting that away edits the very instance the build
        // reads, so a change takes effect at the next conversion.
        return const_cast<URuntimeMeshLoaderSetting*>(GetRuntimeMeshLoaderSetting());
    }
    // A mesh inside the test world, so finished jobs have a world to report to.
    UStaticMesh* NewWorldMesh(const char* Name = "SM_Test") { return NewObject<UStaticMesh>(World, Name); }

    // Outer of the meshes from NewWorldMesh and the world to which their finished jobs are
    // reported.
    UWorld* World = nullptr;
};
} // namespace

// The settings as they come, then changed through their reflected names (the way configuration
// and scripts reach them): every build decides from the values current at the time.
TEST_F(StaticMeshFromMeshInfo, BuildsFollowTheSettingsAsShippedAndAsChangedByName)
{
    // Converts a box of the given size and returns whether a distance field build was queued for
    // it.
    const auto Queued = [&](const FVector& Size)
    {
        FReturnedData Data = RecordsOf({MakeBox(Size)});
        return ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, NewWorldMesh(), false);
    };
    EXPECT_TRUE(Queued(FVector(6, 6, 6))) << "diagonal 10.39 is longer than the shipped minimum";
    EXPECT_FALSE(Queued(FVector(6, 8, 0))) << "diagonal exactly 10 is not";

    // Looked up by script path, then matched with the native class, so the properties found below
    // really describe the object that MutableSetting returns.
    UClass* SettingClass = FindObject<UClass>(nullptr, "/Script/RuntimeMeshLoader.RuntimeMeshLoaderSetting");
    ASSERT_EQ(SettingClass, URuntimeMeshLoaderSetting::StaticClass());
    const FProperty* MinSize = SettingClass->FindPropertyByName("BuildDistanceFieldMinSize");
    const FProperty* Filter = SettingClass->FindPropertyByName("bEnableGlobalBuildDistanceFieldFilter");
    ASSERT_NE(MinSize, nullptr);
    ASSERT_NE(Filter, nullptr);
    URuntimeMeshLoaderSetting* Setting = MutableSetting();
    FString Error;
    // ImportText parses the text straight into the live object: ContainerPtrToValuePtr turns the
    // object's address into the address of this one field.
    ASSERT_TRUE(MinSize->ImportText("5", MinSize->ContainerPtrToValuePtr(Setting), Error)) << Error;
    EXPECT_TRUE(Queued(FVector(6, 8, 0))) << "diagonal 10 is longer than 5";
    ASSERT_TRUE(Filter->ImportText("false", Filter->ContainerPtrToValuePtr(Setting), Error)) << Error;
    // The box's diagonal is 103.9, far above the minimum of 5, so the flag alone causes the
    // refusal.
    EXPECT_FALSE(Queued(FVector(60, 60, 60))) << "with the filter off no mesh qualifies";
}

TEST_F(StaticMeshFromMeshInfo, CornersTakeTheElementsOfTheirOwnVertices)
{
    // Kept apart from the records handed to the build, as the source for the expected values and
    // for the check that the records did not change.
    const FMeshInfo2 Quad = MakeSmoothQuad();
    FReturnedData Data = RecordsOf({Quad});
    UStaticMesh* Mesh = NewWorldMesh();
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, true);
    ASSERT_TRUE(Mesh->HasValidRenderData());
    const FStaticMeshLODResources& LOD = LOD0(Mesh);
    EXPECT_EQ(LOD.GetNumVertices(), 4) << "shared, smoothly shaded corners stay one vertex each";
    // The loop reads six indices, so the count has to hold first.
    ASSERT_EQ(LOD.IndexBuffer.GetNumIndices(), 6);
    for (int32 Corner = 0; Corner < 6; ++Corner)
    {
        SCOPED_TRACE(Corner);
        const uint32 Render = LOD.IndexBuffer.GetIndex(static_cast<uint32>(Corner));
        // The build takes record triangle (a, b, c) as (a, c, b).
        constexpr int32 RecordCorner[3] = {0, 2, 1};
        // Rounds down to the first corner of the triangle, then applies the swapped order. Corner
        // 4 is 4 - 1 + 2 = 5, which names vertex 3; corner 5 is 5 - 2 + 1 = 4, which names vertex
        // 2.
        const int32 Source =
            Quad.Triangles[static_cast<size_t>(Corner - Corner % 3 + RecordCorner[Corner % 3])];
        EXPECT_EQ(LOD.VertexBuffers.PositionVertexBuffer.VertexPosition(Render),
                  FVector3f(Quad.Vertices[Source]));
        const FVector2D& UV = Quad.UV0[static_cast<size_t>(Source)];
        EXPECT_EQ(LOD.VertexBuffers.StaticMeshVertexBuffer.GetVertexUV(Render, 0),
                  FVector2f(static_cast<float>(UV.X), static_cast<float>(UV.Y)));
        // The build renormalises, which may move the last bit.
        const FVector3f Normal = LOD.VertexBuffers.StaticMeshVertexBuffer.VertexTangentZ(Render);
        const FVector3f& Expected = Quad.Normals[static_cast<size_t>(Source)];
        // Y is left out because the quad's normals have none; X alone already tells the four
        // vertices apart.
        EXPECT_NEAR(Normal.X, Expected.X, 1e-6f);
        EXPECT_NEAR(Normal.Z, Expected.Z, 1e-6f);
    }
    EXPECT_EQ(Data.MeshInfos[0].Triangles, Quad.Triangles) << "the records are only read";
}

TEST_F(StaticMeshFromMeshInfo, DynamicMeshKeepsColoursAndGroups)
{
    FMeshInfo2 Quad = MakeSmoothQuad();
    Quad.VertexColors = {{1, 0, 0}}; // one entry: the other vertices stay black
    // Two tangents for four vertices, to see what a triangle gets when one of its corners has
    // none.
    Quad.Tangents = {{1, 0, 0}, {1, 0, 0}};
    FDynamicMesh3 Mesh;
    EXPECT_EQ(MeshInfoToDynamicMesh(Quad, Mesh), 0);
    EXPECT_EQ(Mesh.VertexCount(), 4);
    EXPECT_EQ(Mesh.TriangleCount(), 2);
    EXPECT_EQ(Mesh.GetVertexColor(0), FVector3f(1, 0, 0));
    EXPECT_EQ(Mesh.GetVertexColor(3), FVector3f(0, 0, 0));
    // The layers exist even though the tangents are incomplete. Layer 1 gets an element for each
    // of the two entries, but triangle 0 also needs vertex 2, which has no tangent, so the
    // triangle stays unset there.
    EXPECT_EQ(Mesh.Attributes()->NumNormalLayers(), 3);
    EXPECT_EQ(Mesh.Attributes()->GetNormalLayer(1)->ElementCount(), 2);
    EXPECT_FALSE(Mesh.Attributes()->GetNormalLayer(1)->IsSetTriangle(0));
    // Record triangle (0, 2, 3) as (0, 3, 2), each corner with its own vertex's elements.
    EXPECT_EQ(Mesh.GetTriangle(1), FIndex3i(0, 3, 2));
    EXPECT_EQ(Mesh.Attributes()->PrimaryUV()->GetTriangle(1), FIndex3i(0, 3, 2));
    EXPECT_EQ(Mesh.Attributes()->PrimaryNormals()->GetTriangle(1), FIndex3i(0, 3, 2));
}

// Each case colours the twelve triangles of a box by group and expects one section per group
// number from 0 up to the highest, including numbers that no triangle uses.
TEST_F(StaticMeshFromMeshInfo, TriangleGroupsAreReadPerTriangleWithinBounds)
{
    struct FCase
    {
        const char* Name;
        std::vector<int32> Groups;
        size_t ExpectedSlots;
        std::vector<uint32> ExpectedSectionTriangles;
    };
    // In the third case entries 0 to 6 put seven triangles in group 0. Entry 7 puts triangle 7 in
    // group 2, and triangles 8 to 11 have no entry and follow it, which makes five. Group 1 stays
    // empty but keeps its slot, so there are three slots.
    const FCase Cases[] = {
        {"one entry per triangle", {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2}, 3, {4, 4, 4}},
        // LoadMesh's layout: eight entries for twelve triangles; the last four take the last entry.
        {"one entry per vertex", {1, 1, 1, 1, 1, 1, 1, 1}, 2, {0, 12}},
        {"last entry fills the rest", {0, 0, 0, 0, 0, 0, 0, 2}, 3, {7, 0, 5}},
        {"no entries", {}, 1, {12}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FReturnedData Data = RecordsOf({MakeBox(FVector(1, 1, 1), Case.Groups)});
        UStaticMesh* Mesh = NewWorldMesh();
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, true);
        EXPECT_EQ(Mesh->GetStaticMaterials().size(), Case.ExpectedSlots);
        const std::vector<FStaticMeshSection>& Sections = LOD0(Mesh).Sections;
        // The loop indexes both lists with the same counter, so their lengths must agree first.
        ASSERT_EQ(Sections.size(), Case.ExpectedSectionTriangles.size());
        for (size_t Section = 0; Section < Sections.size(); ++Section)
        {
            EXPECT_EQ(Sections[Section].NumTriangles, Case.ExpectedSectionTriangles[Section])
                << "section " << Section;
            // Section and slot numbers stay equal, even past an empty section.
            EXPECT_EQ(Sections[Section].MaterialIndex, static_cast<int32>(Section));
        }
    }
}

TEST_F(StaticMeshFromMeshInfo, OneLODPerRecordAndSlotsOnlyGrow)
{
    // The records differ in size by factors of ten and in shape, so a LOD built from the wrong
    // record, or from several, shows in the bounds or the counts.
    FReturnedData Data = RecordsOf({MakeBox(FVector(2, 2, 2), {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2}),
                                    MakeBox(FVector(20, 20, 20)), MakeSmoothQuad(200)});
    UStaticMesh* Mesh = NewWorldMesh();
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, true);
    ASSERT_EQ(Mesh->GetNumLODs(), 3);
    EXPECT_EQ(Mesh->GetBoundingBox().Max, FVector(2, 2, 2)) << "LOD 0 is record 0 alone";
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[1].GetNumTriangles(), 12);
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[2].GetNumVertices(), 4);
    // Record 0 uses groups 0 to 2 and the other two only group 0, so three slots serve the three
    // LODs.
    ASSERT_EQ(Mesh->GetStaticMaterials().size(), 3u);
    // Slots made from records carry no material and no name, but their UV densities are filled in;
    // slots made by an import are not, as the cube test shows.
    for (const FStaticMaterial& Slot : Mesh->GetStaticMaterials())
    {
        EXPECT_EQ(Slot.MaterialInterface, nullptr);
        EXPECT_TRUE(Slot.MaterialSlotName.empty());
        EXPECT_TRUE(Slot.UVChannelData.bInitialized);
        EXPECT_EQ(Slot.UVChannelData.LocalUVDensities[3], 1.f);
    }
    // CPU copies of positions and indices, for the proxies and packed buffers that read them.
    EXPECT_NE(LOD0(Mesh).VertexBuffers.PositionVertexBuffer.GetVertexData(), nullptr);
    EXPECT_TRUE(LOD0(Mesh).IndexBuffer.HasCPUCopy());
    EXPECT_TRUE(Mesh->bAllowCPUAccess);

    // A rebuild from one group keeps the three slots.
    FReturnedData Single = RecordsOf({MakeSmoothQuad()});
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Single, Mesh, true);
    // The LOD count follows the new records down from three to one, unlike the slots.
    EXPECT_EQ(Mesh->GetNumLODs(), 1);
    EXPECT_EQ(Mesh->GetStaticMaterials().size(), 3u);
}

// Runs the decision through size, filter, minimum and forced skip, and checks that the return
// value, the recorded requests and the pending state tell the same story.
TEST_F(StaticMeshFromMeshInfo, DistanceFieldDecision)
{
    struct FCase
    {
        const char* Name;
        FVector Size;
        bool bFilter;
        float MinSize;
        bool bForceSkip;
        bool bExpectQueued;
    };
    // For a cube the diagonal is the side times 1.732: 5 gives 8.66 and 50 gives 86.6, which falls
    // short of a minimum of 100. The flat 6 by 8 box gives exactly 10, and the comparison is
    // strict.
    const FCase Cases[] = {
        {"diagonal 10.39 qualifies", FVector(6, 6, 6), true, 10.f, false, true},
        {"diagonal 8.66 does not", FVector(5, 5, 5), true, 10.f, false, false},
        {"diagonal exactly 10 does not", FVector(6, 8, 0), true, 10.f, false, false},
        {"filter off: nothing qualifies", FVector(60, 60, 60), false, 10.f, false, false},
        {"forced skip", FVector(60, 60, 60), true, 10.f, true, false},
        {"larger minimum", FVector(50, 50, 50), true, 100.f, false, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Clears the previous case's requests, so that indices 0 and 1 below belong to this one.
        GetRecordedMeshBuildTasks().Reset();
        MutableSetting()->bEnableGlobalBuildDistanceFieldFilter = Case.bFilter;
        MutableSetting()->BuildDistanceFieldMinSize = Case.MinSize;
        FReturnedData Data = RecordsOf({MakeBox(Case.Size)});
        UStaticMesh* Mesh = NewWorldMesh();
        EXPECT_EQ(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, Case.bForceSkip),
                  Case.bExpectQueued);
        const std::vector<FMeshBuildRequest>& Requests = GetRecordedMeshBuildTasks().GetRequests();
        // One Cancel and one outcome, no more; the checks below index both.
        ASSERT_EQ(Requests.size(), 2u);
        EXPECT_EQ(Requests[0].Kind, EMeshBuildRequest::Cancel);
        EXPECT_EQ(Requests[0].Mesh.Get(), Mesh);
        // A queued build leaves its job open, so no DoneJob is recorded yet. A refused one has
        // nothing to wait for and reports to the mesh's world at once.
        if (Case.bExpectQueued)
        {
            EXPECT_EQ(Requests[1].Kind, EMeshBuildRequest::QueueDistanceField);
            EXPECT_EQ(Requests[1].Mesh.Get(), Mesh);
            EXPECT_EQ(Requests[1].RetryCount, 0);
        }
        else
        {
            EXPECT_EQ(Requests[1].Kind, EMeshBuildRequest::DoneJob);
            EXPECT_EQ(Requests[1].World.Get(), World);
        }
        EXPECT_EQ(GetRecordedMeshBuildTasks().HasPendingBuild(Mesh), Case.bExpectQueued);
    }

    // Without a world there is no job to report.
    GetRecordedMeshBuildTasks().Reset();
    FReturnedData Small = RecordsOf({MakeBox(FVector(1, 1, 1))});
    // The mesh is created without an outer, so it belongs to no world. The Cancel is still sent,
    // and no DoneJob follows it.
    EXPECT_FALSE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Small, NewObject<UStaticMesh>(), false));
    EXPECT_EQ(RequestKinds(), std::vector<EMeshBuildRequest>{EMeshBuildRequest::Cancel});
}

// Converts one mesh twice, first so that a build is left pending, then with a forced skip, which
// must not leave the old build running against the new geometry.
TEST_F(StaticMeshFromMeshInfo, RebuildCancelsThePendingBuildFirst)
{
    UStaticMesh* Mesh = NewWorldMesh();
    FReturnedData Large = RecordsOf({MakeBox(FVector(60, 60, 60))});
    EXPECT_TRUE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Large, Mesh, false));
    EXPECT_TRUE(GetRecordedMeshBuildTasks().HasPendingBuild(Mesh));
    // A forced skip still cancels the running build before the geometry changes.
    EXPECT_FALSE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Large, Mesh, true));
    EXPECT_FALSE(GetRecordedMeshBuildTasks().HasPendingBuild(Mesh));
    // Every conversion opens with its own Cancel, including the first one, when nothing was
    // pending.
    EXPECT_EQ(RequestKinds(), (std::vector<EMeshBuildRequest>{
                                  EMeshBuildRequest::Cancel, EMeshBuildRequest::QueueDistanceField,
                                  EMeshBuildRequest::Cancel, EMeshBuildRequest::DoneJob}));
}

TEST_F(StaticMeshFromMeshInfo, DiagnosticLines)
{
    // The first line logs whether it was written on the game thread, and the test expects
    // gameThread=1.
    SetCurrentThreadAsGameThread();
    UStaticMesh* Mesh = NewWorldMesh("SM_Diag");
    const FString Name = Mesh->GetPathName();
    // The totals in the first line add up both records: 8 + 4 vertices are 12, and 36 + 6 indices
    // are 42.
    FReturnedData Data = RecordsOf({MakeBox(FVector(60, 60, 60)), MakeSmoothQuad()});

    // Sets the flag, then captures a single conversion, so each call returns only its own lines.
    // The same records serve each call because a conversion just reads them.
    auto BuildLines = [&](bool bDiagnostics, UStaticMesh* Target, bool bForceSkip)
    {
        GetRecordedMeshBuildTasks().bDiagnostics = bDiagnostics;
        FScopedLogCapture Capture;
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Target, bForceSkip);
        return MeshBuildLines(Capture);
    };
    std::vector<FString> First = BuildLines(true, Mesh, false);
    ASSERT_EQ(First.size(), 5u);
    // The rebuild number is process-wide; read it back from the first line.
    unsigned long long Rebuild = 0;
    // Reads the number after matching the fixed text before it; sscanf returns 1 when that one
    // value was filled in.
    ASSERT_EQ(std::sscanf(First[0].c_str(), "[MeshBuild] event=RebuildBegin diag=1 rebuild=%llu", &Rebuild),
              1);
    // The mesh has never been built, so the old pointer is null. It is printed with the same %p as
    // the log, because the text of a pointer depends on the platform.
    EXPECT_EQ(First[0],
              Printf("[MeshBuild] event=RebuildBegin diag=1 rebuild=%llu mesh=%s oldRenderData=%p parts=2 "
                     "vertices=12 indices=42 forceSkipDF=0 gameThread=1",
                     Rebuild, Name, static_cast<const void*>(nullptr)));
    // The elapsed time differs from run to run, so only the text before it is compared; position 0
    // means the line starts with it.
    EXPECT_EQ(First[1].rfind(Printf("[MeshBuild] event=RebuildCancelComplete rebuild=%llu mesh=%s elapsedMs=",
                                    Rebuild, Name),
                             0),
              0u);
    EXPECT_EQ(First[2], Printf("[MeshBuild] event=StaticMeshBuildBegin rebuild=%llu mesh=%s", Rebuild, Name));
    // The pointer logged at the end is the one the mesh holds afterwards.
    EXPECT_EQ(First[3], Printf("[MeshBuild] event=StaticMeshBuildEnd rebuild=%llu mesh=%s newRenderData=%p",
                               Rebuild, Name, static_cast<const void*>(Mesh->GetRenderData())));
    EXPECT_EQ(First[4].rfind(
                  Printf("[MeshBuild] event=RebuildGeometryReady rebuild=%llu mesh=%s buildDF=1 elapsedMs=",
                         Rebuild, Name),
                  0),
              0u);

    EXPECT_TRUE(BuildLines(false, Mesh, true).empty()) << "diagnostics off: no line";
    // Taken after the silent rebuild, whose render data is what the next rebuild finds as old.
    const void* OldRenderData = Mesh->GetRenderData();
    const std::vector<FString> Third = BuildLines(true, Mesh, true);
    ASSERT_EQ(Third.size(), 5u);
    // The first rebuild had number N and the silent one N + 1, so this one has N + 2.
    EXPECT_EQ(
        Third[0].rfind(Printf("[MeshBuild] event=RebuildBegin diag=1 rebuild=%llu mesh=%s oldRenderData=%p ",
                              Rebuild + 2, Name, OldRenderData),
                       0),
        0u)
        << "the silent rebuild still took a number";
    EXPECT_NE(Third[0].find("forceSkipDF=1"), FString::npos);
    EXPECT_NE(Third[4].find("buildDF=0"), FString::npos);

    // A null mesh: nothing built, the lines name it None.
    const std::vector<FString> None = BuildLines(true, nullptr, false);
    // Only the begin and the cancel lines appear; the build and geometry lines need a mesh.
    ASSERT_EQ(None.size(), 2u);
    EXPECT_NE(None[0].find(" mesh=None oldRenderData="), FString::npos);
    EXPECT_NE(None[1].find("event=RebuildCancelComplete"), FString::npos);
}

TEST_F(StaticMeshFromMeshInfo, BadRecordsBuildOnlyWhatIsSound)
{
    struct FCase
    {
        const char* Name;
        std::vector<int32> Triangles;
        int32 ExpectedTriangles;
    };
    // Four vertices; the first triangle is always sound. Only indices naming no vertex, repeated
    // corners and a short tail are bad.
    const FCase Cases[] = {
        {"index past the vertices", {0, 1, 2, 0, 2, 7}, 1},
        {"negative index", {0, 1, 2, -1, 2, 3}, 1},
        {"repeated vertex", {0, 1, 2, 0, 0, 3}, 1},
        {"third triangle on an edge is kept", {0, 1, 2, 0, 1, 3, 1, 0, 3}, 3},
        {"trailing indices", {0, 1, 2, 0, 2}, 1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FMeshInfo2 Quad = MakeSmoothQuad();
        Quad.Triangles = Case.Triangles;
        FReturnedData Data = RecordsOf({Quad});
        UStaticMesh* Mesh = NewWorldMesh();
        FScopedLogCapture Capture;
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, true);
        // A record with bad triangles still yields its LOD.
        ASSERT_EQ(Mesh->GetNumLODs(), 1);
        // In the fourth case three triangles meet at edge 0-1, one more than a manifold edge can
        // join, and all three have to survive.
        EXPECT_EQ(LOD0(Mesh).GetNumTriangles(), Case.ExpectedTriangles);
        // Integer division leaves the incomplete tail out of the count. Six indices with one sound
        // triangle give 2 - 1 = 1 dropped; five indices give 1 - 1 = 0, so a tail alone is ignored
        // without a warning.
        const int32 Dropped = static_cast<int32>(Case.Triangles.size() / 3) - Case.ExpectedTriangles;
        // The two sides must be equal, so a warning that reports 0 triangles would fail as well.
        EXPECT_EQ(Capture.Contains(Printf(
                      "Runtime Mesh Loader: mesh record 0: %d triangles dropped (bad indices).", Dropped)),
                  Dropped > 0);
        // Whatever was dropped, an index that reaches the buffer has to name an existing vertex,
        // or drawing would read past the vertex data.
        std::vector<uint32> Indices;
        LOD0(Mesh).IndexBuffer.GetCopy(Indices);
        for (const uint32 Index : Indices)
        {
            EXPECT_LT(Index, static_cast<uint32>(LOD0(Mesh).GetNumVertices()));
        }
    }

    // Short attribute arrays: normals are rebuilt from the faces, UVs read as zero.
    FMeshInfo2 Short = MakeSmoothQuad();
    // Two normals and one UV for four vertices; a partial array must neither be read past its end
    // nor cost the record its triangles.
    Short.Normals.resize(2);
    Short.UV0.resize(1);
    FReturnedData ShortData = RecordsOf({Short});
    UStaticMesh* ShortMesh = NewWorldMesh();
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(ShortData, ShortMesh, true);
    EXPECT_EQ(LOD0(ShortMesh).GetNumTriangles(), 2);
    for (uint32 Vertex = 0; Vertex < static_cast<uint32>(LOD0(ShortMesh).GetNumVertices()); ++Vertex)
    {
        // Checks length only: a normal that was never rebuilt would be zero or not of unit length.
        EXPECT_FLOAT_EQ(
            LOD0(ShortMesh).VertexBuffers.StaticMeshVertexBuffer.VertexTangentZ(Vertex).SizeSquared(), 1.f);
    }

    // No records: nothing is built and the mesh keeps what it had.
    UStaticMesh* Kept = NewWorldMesh();
    FReturnedData One = RecordsOf({MakeSmoothQuad()});
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(One, Kept, true);
    // The address stands for the build: if it is unchanged afterwards, no new render data was
    // made.
    const FStaticMeshRenderData* Before = Kept->GetRenderData();
    FReturnedData Nothing;
    EXPECT_FALSE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Nothing, Kept, false));
    EXPECT_EQ(Kept->GetRenderData(), Before);

    // An empty record is an empty LOD, not a failure.
    FReturnedData EmptyRecord = RecordsOf({FMeshInfo2()});
    UStaticMesh* Empty = NewWorldMesh();
    EXPECT_FALSE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(EmptyRecord, Empty, false));
    // The LOD exists but has nothing to draw, which is why the next check finds no valid render
    // data. The return value is false because no distance field was queued.
    EXPECT_EQ(Empty->GetNumLODs(), 1);
    EXPECT_FALSE(Empty->HasValidRenderData());
}

namespace
{
// Two materials over a unit cube: the bottom face (two triangles) Red, the other ten Blue.
const char* const TwoMaterialCube = "mtllib cube.mtl\n"
                                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                    "usemtl Red\n"
                                    "f 1/1 3/3 2/2\nf 1/1 4/4 3/3\n"
                                    "usemtl Blue\n"
                                    "f 5/1 6/2 7/3\nf 5/1 7/3 8/4\nf 1/1 2/2 6/3\nf 1/1 6/3 5/4\n"
                                    "f 2/1 3/2 7/3\nf 2/1 7/3 6/4\nf 3/1 4/2 8/3\nf 3/1 8/3 7/4\n"
                                    "f 4/1 1/2 5/3\nf 4/1 5/3 8/4\n";

// Writes the material file into the model's own folder, since the mtllib line names it without a
// path, and returns the path of the model.
FString WriteCube(const FTempFolder& Folder, const FString& Relative)
{
    Folder.Write(FPaths::Combine(FPaths::GetPath(Relative), "cube.mtl"),
                 "newmtl Red\nKd 1 0 0\nnewmtl Blue\nKd 0 0 1\n");
    return Folder.Write(Relative, TwoMaterialCube);
}
} // namespace

TEST_F(StaticMeshFromMeshInfo, ImportTwoMaterialCube)
{
    FTempFolder Folder;
    // The second path has non-ASCII characters in both the folder and the file name, so the model
    // and its material file must open through such a path too.
    for (const FString& Relative : {FString("cube.obj"), FString("模型/立方体.obj")})
    {
        SCOPED_TRACE(Relative);
        // The loop imports twice and later compares the full request list, so each pass needs an
        // empty one.
        GetRecordedMeshBuildTasks().Reset();
        const FString Path = WriteCube(Folder, Relative);
        UStaticMesh* Mesh = NewWorldMesh();
        FReturnedData Records;
        ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, false, Records);
        ASSERT_TRUE(Records.bSuccess);
        // The file's faces are split by material into two records. Unlike a conversion of records,
        // the import puts both into one LOD, as a section each.
        ASSERT_EQ(Records.MeshInfos.size(), 2u);
        ASSERT_EQ(Mesh->GetNumLODs(), 1);
        const std::vector<FStaticMeshSection>& Sections = LOD0(Mesh).Sections;
        ASSERT_EQ(Sections.size(), 2u);
        // The order follows the file: the bottom face's two triangles come under the first usemtl,
        // the other ten under the second.
        EXPECT_EQ(Sections[0].NumTriangles, 2u);
        EXPECT_EQ(Sections[1].NumTriangles, 10u);
        // Each section takes its scene mesh's material, which LoadMesh records as the group, and
        // there is a slot per material of the file (the importer adds a default one to OBJ's two).
        EXPECT_EQ(Sections[0].MaterialIndex, Records.MeshInfos[0].TriangleGroups[0]);
        EXPECT_EQ(Sections[1].MaterialIndex, Records.MeshInfos[1].TriangleGroups[0]);
        EXPECT_NE(Sections[0].MaterialIndex, Sections[1].MaterialIndex);
        ASSERT_EQ(Mesh->GetStaticMaterials().size(), 3u);
        EXPECT_LT(Sections[0].MaterialIndex, 3);
        EXPECT_LT(Sections[1].MaterialIndex, 3);
        // The two roads differ here: imported slots keep uninitialised UV densities and the index
        // buffer has no CPU copy, while the positions do.
        EXPECT_FALSE(Mesh->GetStaticMaterials()[0].UVChannelData.bInitialized);
        EXPECT_FALSE(LOD0(Mesh).IndexBuffer.HasCPUCopy());
        EXPECT_NE(LOD0(Mesh).VertexBuffers.PositionVertexBuffer.GetVertexData(), nullptr);
        // Cube of side 1: diagonal 1.73, so the job is done at once, after the cancel.
        EXPECT_EQ(RequestKinds(),
                  (std::vector<EMeshBuildRequest>{EMeshBuildRequest::Cancel, EMeshBuildRequest::DoneJob}));
        // Compares side lengths rather than corners, because the import may turn or mirror the
        // model about the origin.
        const FBox Box = Mesh->GetBoundingBox();
        EXPECT_NEAR(Box.Max.X - Box.Min.X, 1.0, 1e-6);
        EXPECT_NEAR(Box.Max.Y - Box.Min.Y, 1.0, 1e-6);
    }
}

// Imports over a mesh whose distance field build is still pending; the Cancel has to come before
// the import's own outcome.
TEST_F(StaticMeshFromMeshInfo, ImportCancelsThePendingBuildFirst)
{
    UStaticMesh* Mesh = NewWorldMesh();
    FReturnedData Large = RecordsOf({MakeBox(FVector(60, 60, 60))});
    ASSERT_TRUE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Large, Mesh, false));
    ASSERT_TRUE(GetRecordedMeshBuildTasks().HasPendingBuild(Mesh));
    // Drops the first conversion's requests, so that the list checked below comes from the import
    // alone.
    GetRecordedMeshBuildTasks().Reset();
    ASSERT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty());
    FTempFolder Folder;
    ULoaderBPFunctionLibrary::ImportMeshByPath(WriteCube(Folder, "cube.obj"), Mesh, false);
    EXPECT_EQ(RequestKinds(),
              (std::vector<EMeshBuildRequest>{EMeshBuildRequest::Cancel, EMeshBuildRequest::DoneJob}));
    EXPECT_EQ(GetRecordedMeshBuildTasks().GetRequests()[0].Mesh.Get(), Mesh);
}

TEST_F(StaticMeshFromMeshInfo, ImportAppliesTheNodeTransformAndTheRecordsUVs)
{
    // Four vertices shared by two faces, each with a different V, so a swapped vertex or a lost
    // sign shows up.
    FTestMesh Quad;
    Quad.Positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    Quad.Normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Quad.UVs = {{0, 0.25f, 0}, {1, 0.5f, 0}, {1, 1, 0}, {0, 0.75f, 0}};
    Quad.Faces = {{0, 1, 2}, {0, 2, 3}};
    // The mesh hangs on the child node, so its vertices pass through the child's matrix first and
    // the root's second. Using just one of them would give a different position.
    const auto Scene =
        MakeTestScene({Quad}, FTestNode{"Root",
                                        TranslationMatrix(100, 0, 0),
                                        {},
                                        {{"Turned", QuarterTurnZThenTranslate(0, 10, 0), {0}, {}}}});
    FTempFolder Folder;
    Assimp::Exporter Exporter;
    // The scene goes through a real file because ImportMeshByPath takes a path; this format keeps
    // the node tree, so the transforms are still there to apply.
    ASSERT_EQ(Exporter.Export(Scene.get(), "assbin", Folder.Path("turned.assbin")), AI_SUCCESS)
        << Exporter.GetErrorString();

    UStaticMesh* Mesh = NewWorldMesh();
    FReturnedData Records;
    ULoaderBPFunctionLibrary::ImportMeshByPath(Folder.Path("turned.assbin"), Mesh, true, Records);
    ASSERT_EQ(Records.MeshInfos.size(), 1u);
    // The loop below uses one index for both sides: render vertex i is compared with record vertex
    // i, so the build has to keep the records' order.
    const FMeshInfo2& Info = Records.MeshInfos[0];
    const FStaticMeshLODResources& LOD = LOD0(Mesh);
    ASSERT_EQ(LOD.GetNumVertices(), 4) << "shared vertices stay shared";
    for (uint32 Vertex = 0; Vertex < 4; ++Vertex)
    {
        SCOPED_TRACE(Vertex);
        // Positions come from the records, which carry the node transformation.
        EXPECT_EQ(LOD.VertexBuffers.PositionVertexBuffer.VertexPosition(Vertex),
                  FVector3f(Info.Vertices[Vertex]));
        // UVs as the records hold them (V negated), so both roads show a texture the same way up.
        EXPECT_FLOAT_EQ(LOD.VertexBuffers.StaticMeshVertexBuffer.GetVertexUV(Vertex, 0).Y,
                        static_cast<float>(Info.UV0[Vertex].Y));
        // Ties the record back to the scene: a source V of 0.25 has to arrive as -0.25.
        EXPECT_FLOAT_EQ(LOD.VertexBuffers.StaticMeshVertexBuffer.GetVertexUV(Vertex, 0).Y,
                        -Quad.UVs[Vertex].y);
    }
    // (1, 0, 0): the quarter turn, + (0, 10, 0), + (100, 0, 0), then the half turn: Y is -11.
    EXPECT_NEAR(LOD.VertexBuffers.PositionVertexBuffer.VertexPosition(0).Y, -11.f, 1e-5f);
}

// Passes in a scene with one mesh that a node uses but that has no normals, and one that no node
// refers to.
TEST_F(StaticMeshFromMeshInfo, SceneMeshWithoutNodeOrNormals)
{
    FTestMesh Used;
    Used.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Used.Faces = {{0, 1, 2}};
    FTestMesh Unused;
    // The unused mesh has its own material and two triangles, so its geometry would be noticed in
    // the second section if it were not skipped.
    Unused.Positions = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {6, 6, 5}};
    Unused.Faces = {{0, 1, 2}, {1, 3, 2}};
    Unused.MaterialIndex = 1;
    // The importer's mesh optimisation drops such meshes from files, so the scene is handed over
    // directly, as the importer would return it without that step.
    const auto Scene = MakeTestScene({Used, Unused}, FTestNode{"Root", aiMatrix4x4(), {0}, {}}, 2);
    UStaticMesh* Mesh = NewWorldMesh();
    FReturnedData Records;
    FScopedLogCapture Capture;
    SceneToStaticMesh(Scene.get(), Mesh, true, Records);
    // The skipped mesh keeps an empty record, so record numbers still match the scene's mesh
    // numbers.
    ASSERT_EQ(Records.MeshInfos.size(), 2u);
    EXPECT_TRUE(Records.MeshInfos[1].Vertices.empty());
    EXPECT_TRUE(Capture.Contains("Runtime Mesh Loader: mesh 1 is used by no node; its geometry is skipped."));
    // The used mesh has no normals: one warning for the mesh, not one per vertex, and none for
    // the skipped mesh.
    EXPECT_EQ(CountLines(Capture, "Normals not found consider generating them with assimp"), 1);
    // Its section stays too, with no triangles, and the vertex count of 3 shows that none of its
    // four vertices came along.
    ASSERT_EQ(LOD0(Mesh).Sections.size(), 2u);
    EXPECT_EQ(LOD0(Mesh).Sections[0].NumTriangles, 1u);
    EXPECT_EQ(LOD0(Mesh).Sections[1].NumTriangles, 0u);
    EXPECT_EQ(LOD0(Mesh).GetNumVertices(), 3);
    // One slot per material of the scene, including the one that only the skipped mesh names.
    EXPECT_EQ(Mesh->GetStaticMaterials().size(), 2u);
}

TEST_F(StaticMeshFromMeshInfo, SceneWithANullMeshEntry)
{
    FTestMesh Used;
    Used.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Used.Normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Used.Faces = {{0, 1, 2}};
    const auto Scene = MakeTestScene({Used, Used}, FTestNode{"Root", aiMatrix4x4(), {0}, {}});
    // The scene owns its meshes and deletes them in its destructor. The entry is freed here and
    // then set to null, so it is neither leaked nor deleted twice.
    delete Scene->mMeshes[1];
    Scene->mMeshes[1] = nullptr;
    UStaticMesh* Mesh = NewWorldMesh();
    FReturnedData Records;
    SceneToStaticMesh(Scene.get(), Mesh, true, Records);
    ASSERT_EQ(Mesh->GetNumLODs(), 1);
    ASSERT_EQ(LOD0(Mesh).Sections.size(), 2u) << "the entry keeps its section";
    EXPECT_EQ(LOD0(Mesh).Sections[0].NumTriangles, 1u);
    // The null entry behaves like a mesh without triangles, and the sections after such an entry
    // would keep their numbers.
    EXPECT_EQ(LOD0(Mesh).Sections[1].NumTriangles, 0u);
}

TEST_F(StaticMeshFromMeshInfo, ImportFailureLeavesTheMeshUntouched)
{
    FTempFolder Folder;
    // The length is passed explicitly because the data contains a zero byte, at which a plain C
    // string would end.
    Folder.Write("noise.dat", std::string("\x01\x7f\x00\xfe garbage \x13\x37", 16));
    Folder.Write("empty.obj", "");
    // Four ways to fail: a file that is not there, one that is no model, one with no content, and
    // an empty path.
    const FString Paths[] = {Folder.Path("absent.obj"), Folder.Path("noise.dat"), Folder.Path("empty.obj"),
                             FString()};
    for (const FString& Path : Paths)
    {
        SCOPED_TRACE(Path);
        GetRecordedMeshBuildTasks().Reset();
        UStaticMesh* Mesh = NewWorldMesh();
        FReturnedData Records;
        // Starts as true, so the false expected below can only come from the import clearing it.
        Records.bSuccess = true;
        FScopedLogCapture Capture;
        ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, false, Records);
        EXPECT_TRUE(Capture.Contains(ReadFailure));
        EXPECT_FALSE(Records.bSuccess);
        EXPECT_TRUE(Records.MeshInfos.empty());
        // This mesh was never built, so null means that the failed import did not leave even empty
        // render data behind.
        EXPECT_EQ(Mesh->GetRenderData(), nullptr);
        EXPECT_TRUE(Mesh->GetStaticMaterials().empty());
        // The list holds no Cancel either: a failed read leaves a build that is already running
        // alone.
        EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty()) << "no job reported";
    }
}

// Scripts find these functions by name and take their defaults from the reflected text, so the
// spelling and the default values are part of the contract.
TEST_F(StaticMeshFromMeshInfo, ReflectedForScripts)
{
    const UClass* Class = FindObject<UClass>(nullptr, "/Script/RuntimeMeshLoader.LoaderBPFunctionLibrary");
    ASSERT_NE(Class, nullptr);
    const UFunction* Convert = Class->FindFunctionByName("MeshInfoConverStaticMesh");
    ASSERT_NE(Convert, nullptr);
    // The lookup returns null when a parameter has no default, so it is asserted before the text
    // is read.
    ASSERT_NE(Convert->GetDefaultValueText("bForceSkipDistanceField"), nullptr);
    EXPECT_EQ(*Convert->GetDefaultValueText("bForceSkipDistanceField"), "false");
    const UFunction* Import = Class->FindFunctionByName("ImportMeshByPath");
    ASSERT_NE(Import, nullptr);
    // A script must therefore pass this argument to the import, while it can leave it out of the
    // conversion.
    EXPECT_EQ(Import->GetDefaultValueText("bForceSkipDistanceField"), nullptr) << "no script default";
    ASSERT_NE(Class->FindFunctionByName("MarkRenderStateDirty"), nullptr);
    ULoaderBPFunctionLibrary::MarkRenderStateDirty(nullptr); // null does nothing
}

namespace
{
// Counts what the builds ask, in place of the background build module.
class FCountingMeshBuildTasks : public IMeshBuildTasks
{
public:
    void CancelMeshBuildTasks(UStaticMesh*) override { ++Cancels; }
    void QueueMeshDistanceFieldBuild(UStaticMesh*, int32) override { ++Queued; }
    // Turned on so that the test can read the rebuild number from the log lines.
    bool IsMeshBuildDiagnosticsEnabled() const override { return true; }
    void DoneJob(UWorld*) override { ++Done; }
    // Running totals that nothing resets, so a count that stays the same proves that a later
    // conversion went elsewhere.
    int32 Cancels = 0;
    int32 Queued = 0;
    int32 Done = 0;
};
} // namespace

// Installs other build tasks in two ways, through a scope and directly, and checks that each way
// back restores the recorder and that a reset also restarts the rebuild number.
TEST_F(StaticMeshFromMeshInfo, BuildTaskStateHasAnOwnerThatTestsReset)
{
    FReturnedData Small = RecordsOf({MakeBox(FVector(1, 1, 1))});
    FCountingMeshBuildTasks Counting;
    {
        // Refers to Counting without owning it, so Counting is declared outside the block and
        // outlives the installation.
        const FScopedMeshBuildTasks Installed(Counting);
        EXPECT_EQ(&GetMeshBuildTasks(), &Counting);
        FScopedLogCapture Capture;
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Small, NewWorldMesh(), false);
        EXPECT_EQ(Counting.Cancels, 1);
        // The unit cube's diagonal of 1.73 is below the minimum, so the job is reported done
        // during the conversion.
        EXPECT_EQ(Counting.Done, 1);
        EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty()) << "the recorder is out of use";
        // The first rebuild after a reset is number 1.
        EXPECT_FALSE(MeshBuildLines(Capture).empty());
        // The space after the 1 matters: without it, rebuild=10 would match as well.
        EXPECT_EQ(MeshBuildLines(Capture)[0].rfind("[MeshBuild] event=RebuildBegin diag=1 rebuild=1 ", 0), 0u)
            << MeshBuildLines(Capture)[0];
    }
    EXPECT_EQ(&GetMeshBuildTasks(), &GetRecordedMeshBuildTasks()) << "the scope put the recorder back";
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Small, NewWorldMesh(), false);
    // The count is still 1, so this conversion went to the recorder, which holds its Cancel and
    // its DoneJob.
    EXPECT_EQ(Counting.Cancels, 1);
    EXPECT_EQ(GetRecordedMeshBuildTasks().GetRequests().size(), 2u);

    // Installed without a scope this time, and with diagnostics switched on, so that
    // ResetMeshBuildTasks has both to undo.
    SetMeshBuildTasks(&Counting);
    GetRecordedMeshBuildTasks().bDiagnostics = true;
    ResetMeshBuildTasks();
    EXPECT_EQ(&GetMeshBuildTasks(), &GetRecordedMeshBuildTasks());
    EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty());
    EXPECT_FALSE(GetRecordedMeshBuildTasks().IsMeshBuildDiagnosticsEnabled());
    // The reset has just cleared the flag, and without it there would be no line to read the
    // number from.
    GetRecordedMeshBuildTasks().bDiagnostics = true;
    FScopedLogCapture Capture;
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Small, NewWorldMesh(), false);
    ASSERT_FALSE(MeshBuildLines(Capture).empty());
    // Two rebuilds came before, so only the reset explains a number of 1.
    EXPECT_EQ(MeshBuildLines(Capture)[0].rfind("[MeshBuild] event=RebuildBegin diag=1 rebuild=1 ", 0), 0u)
        << MeshBuildLines(Capture)[0];
}

// Follows a box from its record to a finished distance field, with real worker tasks in place of
// the recorder.
TEST_F(StaticMeshFromMeshInfo, ModelEndsWithItsVolumeOnLOD0ThroughTheBackgroundBuilds)
{
    // The task graph and the mesh utilities module have to be up before a build is queued, because
    // the background tasks depend on them.
    FTaskGraphInterface::Startup();
    ASSERT_NE(FModuleManager::Get().LoadModule("MeshUtilities2"), nullptr);
    // Declared before the scope that installs it. Locals are destroyed in reverse order, so the
    // recorder is back in place before this object goes.
    FMeshUtilitiesBuildTasks Background;
    FScopedMeshBuildTasks UseBackground(Background);
    UMeshManager* Manager = World->GetSubsystem<UMeshManager>();
    ASSERT_NE(Manager, nullptr);
    // One job is announced, so a single finished mesh brings the progress to 1.0 and fires the
    // delegate.
    Manager->SetJobNum(1);
    int32 Fired = 0;
    Manager->DoneDealJob.AddLambda([&] { ++Fired; });

    FReturnedData Data = RecordsOf({MakeBox(FVector(60, 60, 60))});
    UStaticMesh* Mesh = NewWorldMesh("SM_EndToEnd");
    ASSERT_TRUE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, false));
    // A steady clock is not moved by changes to the system time. If the build hangs, the loop ends
    // after 30 seconds and the check on Fired fails.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Fired == 0 && std::chrono::steady_clock::now() < Deadline)
    {
        // No engine loop runs here, so the test plays the game thread: it ticks the ticker and
        // runs the tasks that the workers send back. The short sleep leaves the workers time.
        FTSTicker::GetCoreTicker().Tick(0.016f);
        ProcessGameThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more tick after the report: a second report would raise Fired to 2.
    FTSTicker::GetCoreTicker().Tick(0.016f);
    EXPECT_EQ(Fired, 1);
    EXPECT_FLOAT_EQ(Manager->GetJobPercent(), 1.0f);
    const FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
    // The checks below go through this pointer, so it has to be there first.
    ASSERT_NE(LOD.DistanceFieldData, nullptr);
    EXPECT_GT(LOD.DistanceFieldData->Mips[0].NumDistanceFieldBricks, 0);
    EXPECT_FALSE(LOD.DistanceFieldData->bAsyncBuilding);
    EXPECT_NE(LOD.CardRepresentationData, nullptr) << "the card task was queued with the apply";
    // The card task may still be at work on the mesh, so it is cancelled before the build tasks go
    // out of scope.
    Background.CancelMeshBuildTasks(Mesh);
}

// Saves the distance field inside the report and again some frames later. Equal files mean that
// the data was already final when the job was reported.
TEST_F(StaticMeshFromMeshInfo, ADistanceFieldSavedWhenItsJobIsDoneIsTheBuiltOne)
{
    FTaskGraphInterface::Startup();
    ASSERT_NE(FModuleManager::Get().LoadModule("MeshUtilities2"), nullptr);
    FMeshUtilitiesBuildTasks Background;
    FScopedMeshBuildTasks UseBackground(Background);
    UMeshManager* Manager = World->GetSubsystem<UMeshManager>();
    ASSERT_NE(Manager, nullptr);
    Manager->SetJobNum(1);
    FTempFolder Folder;
    const FString OnReport = Folder.Path("on-report.df");
    const FString Later = Folder.Path("later.df");
    UStaticMesh* Mesh = NewWorldMesh("SM_SavedOnReport");
    // Saved the way scripts do, inside the report, with no frames of grace.
    int32 Fired = 0;
    bool bSavedOnReport = false;
    Manager->DoneDealJob.AddLambda(
        [&]
        {
            // Counts the report and saves at once; the result is kept and asserted after the loop,
            // outside the callback.
            ++Fired;
            bSavedOnReport = ULoaderBPFunctionLibrary::SaveStaticMeshDF(Mesh, OnReport);
        });

    FReturnedData Data = RecordsOf({MakeBox(FVector(60, 60, 60))});
    ASSERT_TRUE(ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, false));
    // Tried before any tick or game thread task has run, so the result of the build cannot have
    // been applied yet.
    EXPECT_FALSE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(Mesh, Later)) << "nothing to save while building";
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Fired == 0 && std::chrono::steady_clock::now() < Deadline)
    {
        // Same hand-driven loop as in the test above; the save happens within one of these two
        // calls, when the delegate fires.
        FTSTicker::GetCoreTicker().Tick(0.016f);
        ProcessGameThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Fired, 1);
    ASSERT_TRUE(bSavedOnReport);
    // Ten further frames give any late change to the field time to happen, so that it would show
    // in the second file.
    for (int32 Frame = 0; Frame < 10; ++Frame)
    {
        FTSTicker::GetCoreTicker().Tick(0.016f);
        ProcessGameThreadTasks();
    }
    ASSERT_TRUE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(Mesh, Later));
    const std::string Saved = Folder.Read("on-report.df");
    // Without this, two equally empty files would pass the comparison that follows.
    EXPECT_GT(Saved.size(), 205u) << "more than the empty volume's fixed part";
    EXPECT_EQ(Saved, Folder.Read("later.df"));
    Background.CancelMeshBuildTasks(Mesh);
}
