// The packed buffers as scripts use them: a transform packet written into a real ArrayBuffer and
// geometry read back as ArrayBuffers, through the script bridge.
#include "AnimationCollisionLibrary.h"
#include "AnimationTransformLibrary.h"

#include "Components/SceneComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "JsEnv.h"
#include "Logging/LogCapture.h"
#include "TempProject.h"
#include "TriangleMeshFixture.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

// What the script reads (actors, roots, a mesh) and what it reports back.
class UPackedBufferScriptHost : public UObject
{
    VELMORA_CLASS(UPackedBufferScriptHost, UObject)

    std::vector<AActor*> Actors;
    // Runs parallel to Actors: the entry at an index is the root component of the actor at the
    // same index.
    std::vector<USceneComponent*> Roots;
    UStaticMesh* Mesh = nullptr;
    FString Report;
};
VELMORA_REGISTER_CLASS(UPackedBufferScriptHost, "WebImportServerTests")
{
    // The script reaches the fields by these strings, as in host.Actors, so a changed name here
    // must be changed in the script too.
    Class.Property("Actors", &UPackedBufferScriptHost::Actors)
        .Property("Roots", &UPackedBufferScriptHost::Roots)
        .Property("Mesh", &UPackedBufferScriptHost::Mesh)
        .Property("Report", &UPackedBufferScriptHost::Report);
}

namespace
{
// The packet is 152 bytes: a 16-byte header and one 136-byte record, made of an 8-byte actor index
// and sixteen little-endian doubles from byte 24, with the translation in elements 12 to 14.
// Geometry comes back as three 32-bit header words, then float positions, then indices. For the
// quad that is 12 + 48 + 24 = 84 bytes, and the indices start at word 3 + 12 = 15. The report is
// assigned last, so a script that throws leaves it empty.
const char* const Script = R"JS(
'use strict';
const host = puerts.getNamedObject('Host');
const lines = [];
const report = (line) => lines.push(line);

// Two actors; one record moves actor 1 to (10, 20, 30) with scale 2.
const packet = new ArrayBuffer(16 + 136);
const view = new DataView(packet);
view.setUint32(0, 0x41544231, true);
view.setUint32(4, 2, true);
view.setUint32(8, 1, true);
view.setUint32(12, 0, true);
view.setBigUint64(16, 1n, true);
const matrix = [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1];
matrix.forEach((value, i) => view.setFloat64(24 + 8 * i, value, true));
const before = new Uint8Array(packet.slice(0));
const applied = UE.AnimationTransformLibrary.ApplyTransformsPacked(host.Actors, host.Roots, packet);
report(`apply ${applied.ErrorCode} ${applied.FailedIndex} ${applied.AppliedCount}`);
report(`unchanged ${new Uint8Array(packet).every((b, i) => b === before[i])}`);
// A typed array over the same bytes, one record short: a bad packet.
const short = UE.AnimationTransformLibrary.ApplyTransformsPacked(host.Actors, host.Roots, new Uint8Array(packet, 0, 100));
report(`short ${short.ErrorCode} ${short.FailedIndex} ${short.AppliedCount}`);
const missing = UE.AnimationTransformLibrary.ApplyTransformsPacked(host.Actors, host.Roots, null);
report(`missing ${missing.ErrorCode}`);

const quad = {
  Vertices: [{ X: 0, Y: 0, Z: 1 }, { X: 1, Y: 0, Z: 1 }, { X: 1, Y: 1, Z: 1 }, { X: 0, Y: 1, Z: 1 }],
  Triangles: [0, 1, 2, 0, 2, 3],
};
const packed = UE.AnimationCollisionLibrary.ReadMeshInfosPacked([quad], 0);
const words = new Uint32Array(packed);
report(`infos ${packed instanceof ArrayBuffer} ${packed.byteLength} ${words[0].toString(16)} ${words[1]} ${words[2]}`);
report(`indices ${Array.from(words.subarray(15)).join(',')}`);
const none = UE.AnimationCollisionLibrary.ReadMeshInfosPacked([quad], 1);
report(`none ${none instanceof ArrayBuffer} ${none.byteLength}`);

const mesh = UE.AnimationCollisionLibrary.ReadStaticMeshPacked(host.Mesh, false);
const header = new Uint32Array(mesh, 0, 3);
const positions = new Float32Array(mesh, 12, 3 * header[1]);
report(`mesh ${header[1]} ${header[2]} ${positions[3]} ${positions[7]}`);
const cooked = UE.AnimationCollisionLibrary.ReadStaticMeshPacked(host.Mesh, true);
report(`cooked ${cooked.byteLength === mesh.byteLength}`);
host.Report = lines.join('\n');
)JS";
} // namespace

TEST(PackedBufferScript, ScriptsExchangeRealArrayBuffers)
{
    FTempProject Project;
    {
        // The inner scope closes the stream, so the whole script is on disk before the environment
        // loads it.
        std::ofstream Main(Project.GetScriptRoot() + "/Main.js");
        Main << Script;
    }
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "PackedBufferScript");
    UPackedBufferScriptHost* Host = NewObject<UPackedBufferScriptHost>();
    // A local pointer does not keep an object from being garbage collected, so the host is rooted
    // for as long as the script and the checks use it. RemoveFromRoot at the end is the
    // counterpart.
    Host->AddToRoot();
    for (int32 I = 0; I < 2; ++I)
    {
        AActor* Actor = World->SpawnActor<AActor>();
        USceneComponent* Root = NewObject<USceneComponent>(Actor);
        Actor->SetRootComponent(Root);
        Root->RegisterComponent();
        // Both arrays grow in the same step, which keeps their indices matched.
        Host->Actors.push_back(Actor);
        Host->Roots.push_back(Root);
    }
    // The coordinates differ so that the script can tell offsets apart: float 3 is the X of vertex
    // 1, which is 4, and float 7 is the Y of vertex 2, which is 7.
    Host->Mesh = TestSupport::MakeTriangleStaticMesh(
        {FVector3f(0, 0, 0), FVector3f(4, 5, 6), FVector3f(0, 7, 0)}, {0, 1, 2}, true);
    FScopedLogCapture Capture;
    {
        // The capture above opens first, so messages from the script's start to the environment's
        // teardown are kept. The host is handed over under the name that the script asks for.
        puerts::FJsEnv Env;
        Env.Start("Main", {{"Host", Host}});
    }
    FString Log;
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        Log += Line.Text + "\n";
    }
    // Each apply line holds the error code, the failed index and the applied count. The failed
    // index is -1 on success and also for the 100-byte view, where the packet as a whole is
    // rejected and nothing is applied; null gives the same code 2. An out-of-range mesh index
    // yields an empty buffer rather than null. The captured log is attached because an error in
    // the script would otherwise show only as a missing report.
    EXPECT_EQ(Host->Report, "apply 0 -1 1\n"
                            "unchanged true\n"
                            "short 2 -1 0\n"
                            "missing 2\n"
                            "infos true 84 41434d31 4 6\n"
                            "indices 0,1,2,0,2,3\n"
                            "none true 0\n"
                            "mesh 3 3 4 7\n"
                            "cooked true")
        << Log;
    const FTransform Moved = Host->Actors[1]->GetActorTransform();
    EXPECT_TRUE(Moved.GetTranslation().Equals(FVector(10, 20, 30), 1e-9));
    EXPECT_TRUE(Moved.GetScale3D().Equals(FVector(2, 2, 2), 1e-9));
    // A tolerance of zero demands that the actor without a record was not touched at all, not even
    // by rounding.
    EXPECT_TRUE(Host->Actors[0]->GetActorTransform().Equals(FTransform::Identity, 0.0));
    Host->RemoveFromRoot();
    World->CleanupWorld();
}
