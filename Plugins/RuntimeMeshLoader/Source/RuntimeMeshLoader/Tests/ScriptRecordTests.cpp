// Records on the script road: LoadMesh's records reach a script and come back to
// MeshInfoConverStaticMesh as the native road's, and a script's edit of one vertex reaches the mesh.
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"

#include "Engine/StaticMesh.h"
#include "JsEnv.h"
#include "Logging/LogCapture.h"
#include "StaticMeshResources.h"
#include "TempFolder.h"
#include "TempProject.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace
{
using FPositionKey = std::tuple<float, float, float>;

// Reads LOD 0's positions as tuples and sorts them, so two meshes compare equal whatever vertex
// order their builds chose. Duplicates stay in the list, so the vertex counts must agree as well.
// The mesh needs render data with at least one LOD.
std::vector<FPositionKey> SortedPositions(const UStaticMesh* Mesh)
{
    std::vector<FPositionKey> Positions;
    const FPositionVertexBuffer& Buffer =
        Mesh->GetRenderData()->LODResources[0].VertexBuffers.PositionVertexBuffer;
    for (uint32 Vertex = 0; Vertex < Buffer.GetNumVertices(); ++Vertex)
    {
        const FVector3f P = Buffer.VertexPosition(Vertex);
        Positions.emplace_back(P.X, P.Y, P.Z);
    }
    std::sort(Positions.begin(), Positions.end());
    return Positions;
}

// Joins the captured lines into one text, so an expected line can be searched for as a substring
// and the whole log printed when it is absent.
FString Joined(const FScopedLogCapture& Capture)
{
    FString Text;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Text += Line.Text + "\n";
    return Text;
}

// Resets the build tasks on both sides of a test, because they are shared by the process, and
// collects garbage once the test's meshes are no longer needed.
class ScriptRecords : public ::testing::Test
{
protected:
    void SetUp() override { ResetMeshBuildTasks(); }
    void TearDown() override
    {
        ResetMeshBuildTasks();
        CollectGarbage();
    }
};
} // namespace

TEST_F(ScriptRecords, RecordsCrossAsTheNativeRoadsAndEditsReachTheMesh)
{
    FTempProject Project;
    FTempFolder Folder;
    const FString Model =
        Folder.Write("quad.obj", "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                 "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
    UStaticMesh* Native = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
    UStaticMesh* Untouched = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
    UStaticMesh* Edited = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
    // Opened before the script runs: the script's console.log lines are read back from this
    // capture.
    FScopedLogCapture Capture;
    FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Model);
    ASSERT_TRUE(Records.bSuccess);
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, Native, true);
    // Copied before anything is edited. It names the vertex, index 0 of record 0, that the script
    // moves.
    const FVector First = Records.MeshInfos[0].Vertices[0];

    // The script loads the model itself, converts the records unedited, adds 7.5 to one X and
    // converts again. 7.5 has an exact binary form, so the reported difference prints as 7.5
    // without a rounding tail. Strict mode matters for the last check, where a refused write has
    // to throw.
    Project.WriteScript("RecordCheck.js", R"JS(
'use strict';
const report = (name, value) => console.log(`CHECK ${name} ${value}`);
const lib = UE.LoaderBPFunctionLibrary;
const data = lib.LoadMesh(process.env.VELMORA_RECORD_MODEL);
const record = data.MeshInfos[0];
report('shape', `${data.bSuccess} ${data.MeshInfos.length} ${record.Vertices.length} ${record.Triangles.length}`);
report('fields', Object.keys(record).includes('Vertices') && Object.keys(record).includes('UV0'));
report('iterate', record.Vertices.map((v) => v.X).length === record.Vertices.length);
lib.MeshInfoConverStaticMesh(data, puerts.getNamedObject('Untouched'), true);
const before = record.Vertices[0].X;
data.MeshInfos[0].Vertices[0].X = before + 7.5;
report('edited', record.Vertices[0].X - before);
lib.MeshInfoConverStaticMesh(data, puerts.getNamedObject('Edited'), true);
// The first records are as they were: an edit copies the record it changes.
report('again', lib.LoadMesh(process.env.VELMORA_RECORD_MODEL).MeshInfos[0].Vertices[0].X === before);
try {
  record.Vertices[record.Vertices.length] = { X: 0, Y: 0, Z: 0 };
  report('grow', 'allowed');
} catch (error) {
  report('grow', 'refused');
}
)JS");
    // The model path reaches the script through the process environment, so it must be set before
    // the environment below starts.
    setenv("VELMORA_RECORD_MODEL", Model.c_str(), 1);
    {
        // The inner block ends the script environment before the variable is removed and the log
        // is read.
        puerts::FJsEnv Env(Project.GetScriptRoot());
        Env.Start("RecordCheck", {{"Untouched", Untouched}, {"Edited", Edited}});
    }
    unsetenv("VELMORA_RECORD_MODEL");
    const FString Log = Joined(Capture);
    // Built from the native records' own counts, so the script has to see the same sizes; two
    // triangles give an index count of 6.
    const FString Shape = "CHECK shape true 1 " + std::to_string(Records.MeshInfos[0].Vertices.size()) + " " +
                          std::to_string(Records.MeshInfos[0].Triangles.size());
    for (const FString& Expected :
         {Shape, FString("CHECK fields true"), FString("CHECK iterate true"), FString("CHECK edited 7.5"),
          FString("CHECK again true"), FString("CHECK grow refused")})
        EXPECT_NE(Log.find(Expected), FString::npos) << Expected << "\n" << Log;

    // Both meshes are dereferenced below, so a missing build has to stop the test here.
    ASSERT_TRUE(Untouched->HasValidRenderData());
    ASSERT_TRUE(Edited->HasValidRenderData());
    EXPECT_EQ(SortedPositions(Untouched), SortedPositions(Native))
        << "an untouched record builds the native mesh";
    std::vector<FPositionKey> Expected;
    const FPositionVertexBuffer& Buffer =
        Native->GetRenderData()->LODResources[0].VertexBuffers.PositionVertexBuffer;
    // Limits the shift to one vertex, as the script edited one: a second vertex at the same place
    // would keep its position.
    bool bMoved = false;
    for (uint32 Vertex = 0; Vertex < Buffer.GetNumVertices(); ++Vertex)
    {
        FVector3f P = Buffer.VertexPosition(Vertex);
        // The record holds doubles and the buffer floats, so the record's vertex is narrowed
        // before the comparison.
        if (!bMoved && P == FVector3f(First))
        {
            P.X += 7.5f;
            bMoved = true;
        }
        Expected.emplace_back(P.X, P.Y, P.Z);
    }
    // If no vertex matched, Expected would just be the native positions and the final comparison
    // would test the wrong thing.
    ASSERT_TRUE(bMoved);
    // Sorted after the shift, since a larger X can move the tuple to another place.
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(SortedPositions(Edited), Expected) << "the script's edit of one vertex reaches the mesh";
}
