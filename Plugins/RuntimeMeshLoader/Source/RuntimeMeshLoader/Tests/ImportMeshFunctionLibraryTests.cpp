/*
 * Builds static meshes from a box written as OBJ, and a mesh description from hand-made records,
 * then checks the results and what was reported. Before each test the fixture clears the recorded
 * build requests, creates a world and writes the file. The tests call the loader with that world,
 * with bad paths and without a context, and read the recorded requests and the captured log
 * afterwards. The request record is shared between tests, so it is cleared on both sides.
 */
#include "ImportMeshFunctionLibrary.h"
#include "MeshBuildTasks.h"

#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "Logging/LogCapture.h"
#include "Materials/Material.h"
#include "MeshDescription.h"
#include "StaticMeshAttributes.h"
#include "StaticMeshResources.h"
#include "TempFolder.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
// A cube from -1 to 1 with two triangles on each of its six sides, wound so that the faces look
// outward.
const char* BoxObj =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 4 3\nf 1 3 2\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\n"
    "f 4 1 5\nf 4 5 8\n";

class ImportMeshFunctionLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetMeshBuildTasks();
        World = UWorld::CreateWorld(EWorldType::Game, "ImportMeshWorld");
        Path = Folder.Path("box.obj");
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before a test reads it.
        std::ofstream(Path) << BoxObj;
    }
    void TearDown() override
    {
        // Recorded requests refer to the world, so they go before it is cleaned up.
        ResetMeshBuildTasks();
        World->CleanupWorld();
    }
    FTempFolder Folder{"ImportMesh"};
    std::string Path;
    UWorld* World = nullptr;
};

TEST_F(ImportMeshFunctionLibrary, BuildsANewStandaloneMeshInTheContextsWorld)
{
    UStaticMesh* Mesh = UImportMeshFunctionLibrary::LoadMeshToStaticMesh(World, Path, true);
    ASSERT_NE(Mesh, nullptr);
    EXPECT_EQ(Mesh->GetOuter(), World);
    EXPECT_TRUE(Mesh->HasAnyFlags(RF_Public) && Mesh->HasAnyFlags(RF_Standalone));
    EXPECT_EQ(Mesh->GetNumLODs(), 1);
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].GetNumTriangles(), 12);
    // An empty list would let the loop below pass without checking a single slot.
    ASSERT_FALSE(Mesh->GetStaticMaterials().empty());
    for (const FStaticMaterial& Slot : Mesh->GetStaticMaterials())
    {
        EXPECT_EQ(Slot.MaterialInterface, UMaterial::GetDefaultMaterial(MD_Surface));
    }
    const std::vector<FMeshBuildRequest>& Requests = GetRecordedMeshBuildTasks().GetRequests();
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_EQ(Requests[0].Kind, EMeshBuildRequest::DoneJob) << "a forced skip reports the job at once";
    EXPECT_EQ(Requests[0].World.Get(), World);
}

TEST_F(ImportMeshFunctionLibrary, FailuresAndAMissingContext)
{
    FScopedLogCapture Log;
    EXPECT_EQ(UImportMeshFunctionLibrary::LoadMeshToStaticMesh(World, "", false), nullptr);
    EXPECT_TRUE(Log.Contains("Runtime Mesh Loader: filepath is empty.\n"));
    EXPECT_EQ(UImportMeshFunctionLibrary::LoadMeshToStaticMesh(World, Folder.Path("missing.obj"), false),
              nullptr);
    EXPECT_TRUE(Log.Contains("Runtime Mesh Loader: Read mesh file failure.\n"));
    // Both failed calls had a valid world, so the empty record is due to the failure and not to a
    // missing context.
    EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty()) << "a failed call reports no job";

    // Without a context the mesh is still built, but it is placed in the transient package, and
    // with no world to report to, no request is recorded.
    UStaticMesh* Loose = UImportMeshFunctionLibrary::LoadMeshToStaticMesh(nullptr, Path, true);
    ASSERT_NE(Loose, nullptr);
    EXPECT_EQ(Loose->GetOuter(), GetTransientPackage());
    EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty());
}

TEST_F(ImportMeshFunctionLibrary, DescriptionGroupsColoursAndBadEntries)
{
    FTempData Data;
    Data.bSuccess = true;
    FMeshData First;
    First.Vertices = {FVector(0, 0, 0), FVector(1, 0, 0), FVector(0, 1, 0)};
    // Two triangles on three vertices; the second names vertex 7, which does not exist.
    First.Triangles = {0, 1, 2, 0, 1, 7};
    First.MaterialIndex = 0;
    FMeshData Second = First;
    Second.Triangles = {0, 1, 2};
    // Skips index 1, so the slot name "2" must come from the material index and not from the
    // section's position in the list.
    Second.MaterialIndex = 2;
    Second.Tangents = {FProcMeshTangent{FVector(1, 0, 0), true}, FProcMeshTangent{}, FProcMeshTangent{}};
    Second.Normals = {FVector(0, 0, 1), FVector(0, 0, 1), FVector(0, 0, 1)};
    Data.meshInfo = {First, Second};
    FMeshDescription Description;
    UImportMeshFunctionLibrary::TempDataToMeshDescription(Data, Description);
    EXPECT_EQ(Description.Polygons().Num(), 2) << "the triangle naming vertex 7 is skipped";
    FStaticMeshAttributes Attributes(Description);
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames().Get(FPolygonGroupID(2)), "2");
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames().Get(FPolygonGroupID(0)), "0");
    EXPECT_EQ(Attributes.GetVertexInstanceUVs().GetNumChannels(), 4);
    const auto Colors = Attributes.GetVertexInstanceColors();
    const auto Signs = Attributes.GetVertexInstanceBinormalSigns();
    for (int32 Instance = 0; Instance < Description.VertexInstances().Num(); ++Instance)
    {
        EXPECT_EQ(Colors.Get(FVertexInstanceID(Instance)), FLinearColor(1, 1, 1, 1));
    }
    // The last triangle adds three instances, so Num() - 3 is its first corner, the one whose
    // tangent asks for a flip. That flip becomes a binormal sign of -1.
    EXPECT_EQ(Signs.Get(FVertexInstanceID(Description.VertexInstances().Num() - 3)), -1.0f);
}
} // namespace
