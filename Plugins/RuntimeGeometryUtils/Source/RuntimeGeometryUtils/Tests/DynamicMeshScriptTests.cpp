// The actors as scripts see them: classes and enums by name, settings as properties, the script defaults of
// ContainsPoint, IntersectRay and SolidifyMesh, and out parameters written back into boxes.
#include "DynamicMeshTestSupport.h"
#include "DynamicPMCActor.h"
#include "DynamicSMCActor.h"
#include "JsEnv.h"

#include "Logging/LogCapture.h"
#include "TempProject.h"

namespace
{
using DynamicMeshScript = DynamicMeshTest::FDynamicMeshActorTest;

// Drives two native actors from a script and reads the results back through the log. The script
// prints one CHECK line per result, and the test searches the captured text for the expected
// lines.
TEST_F(DynamicMeshScript, ReflectedCallsWithDefaultsAndOutParameters)
{
    FTempProject Project;
    ADynamicSMCActor* Box = Spawn<ADynamicSMCActor>();
    // The default box moved to X = 40 spans -10 to 90, so it removes the origin but leaves X = -40
    // inside.
    ADynamicPMCActor* Cutter = Spawn<ADynamicPMCActor>(FTransform(FVector(40, 0, 0)));
    Project.WriteScript("DynamicMeshCheck.js", R"JS(
'use strict';
const box = puerts.getNamedObject('Box');
const cutter = puerts.getNamedObject('Cutter');
const report = (name, value) => console.log(`CHECK ${name} ${value}`);
report('classes', UE.DynamicSMCActor !== undefined && UE.DynamicPMCActor !== undefined);
report('boolean-enum', UE.EDynamicMeshActorBooleanOperation.Intersection);
box.bEnableSpatialQueries = true;
box.bEnableInsideQueries = true;
box.TessellationLevel = 2;
// The cutter is the default box, placed 40 units along X: what is left spans X from -50 to -10.
box.SubtractMesh(cutter);
report('triangles', box.GetTriangleCount() > 12);
// WindingThreshold left out: the script default 0.5.
report('inside', box.ContainsPoint({ X: -40, Y: 0, Z: 0 }));
report('carved', box.ContainsPoint({ X: 0, Y: 0, Z: 0 }));
const hit = puerts.$ref(), distance = puerts.$ref(), triangle = puerts.$ref(), bary = puerts.$ref();
// MaxDistance left out: the script default 0.0, no limit.
const ok = box.IntersectRay({ X: -500, Y: 0, Z: 0 }, { X: 1, Y: 0, Z: 0 }, hit, distance, triangle, bary);
report('ray', `${ok} ${puerts.$unref(distance).toFixed(3)} ${puerts.$unref(hit).X.toFixed(3)} ${puerts.$unref(triangle) >= 0}`);
const nearest = puerts.$ref(), nearestTriangle = puerts.$ref(), coords = puerts.$ref();
report('distance', box.DistanceToPoint({ X: -100, Y: 0, Z: 0 }, nearest, nearestTriangle, coords).toFixed(3));
box.SolidifyMesh(0);
report('solidify-zero-kept', box.GetTriangleCount() > 12);
box.SetCollisionMode('ComplexAsSimple');
report('collision', box.CollisionMode);
)JS");
    // Must exist before the script starts, or its console output would not be recorded.
    FScopedLogCapture Capture;
    {
        // The inner scope destroys the environment before the log is read.
        puerts::FJsEnv Env(Project.GetScriptRoot());
        // These names are the ones the script passes to getNamedObject to reach the actors.
        Env.Start("DynamicMeshCheck", {{"Box", Box}, {"Cutter", Cutter}});
    }
    const FString Log = [&]
    {
        FString Text;
        for (const FCapturedLogLine& Line : Capture.GetLines())
            Text += Line.Text + "\n";
        return Text;
    }();
    // The numbers follow from the carved box starting at X = -50: the ray from -500 travels 450,
    // and the point at -100 is 50 away. The collision mode is set by name and reads back as the
    // number 1. If the script stops early, its later CHECK lines are absent and the failure prints
    // the whole log.
    for (const char* Expected :
         {"CHECK classes true", "CHECK boolean-enum 2", "CHECK triangles true", "CHECK inside true",
          "CHECK carved false", "CHECK ray true 450.000 -50.000 true", "CHECK distance 50.000",
          "CHECK solidify-zero-kept true", "CHECK collision 1"})
        EXPECT_NE(Log.find(Expected), FString::npos) << Expected << "\n" << Log;
}
} // namespace
