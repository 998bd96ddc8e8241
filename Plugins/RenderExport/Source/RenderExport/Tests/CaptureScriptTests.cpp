// A capture driven from script through the reflection bridge, as the user-interface scripts start it.
#include "CaptureEngineFixture.h"
#include "LogText.h"

#include "JsEnv.h"

#include <filesystem>

// Covers argument checking, a 2 x 2 tiled still, the refusal of a second start and the completion
// event in one script, with console output as the only channel back to C++.
TEST_F(CaptureEngineTest, ScriptStartsATiledStillAndHearsItsCompletion)
{
    Project.Write("Content/JavaScript/CaptureStill.js", R"JS(
const World = puerts.getNamedObject('World');
const Lib = UE.RenderExportLibrary;
try {
    Lib.CaptureStill(World, 'not a size', { X: 2, Y: 2 });
    console.log('wrong-type: no throw');
} catch (e) {
    console.log('wrong-type: ' + e.constructor.name);
}
const grid = Lib.ComputeLumenTileGrid({ X: 3840, Y: 2160 }, true);
console.log('grid: ' + grid.X + 'x' + grid.Y);
const session = Lib.CaptureStill(World, { X: 48, Y: 32 }, { X: 2, Y: 2 }, { X: 0, Y: 0, Z: 50 },
    { Pitch: 10, Yaw: 25, Roll: 0 }, 80, 'PNG', 'js/still.png', 'Lumen', 2);
console.log('started: ' + (session !== null) + ' running=' + Lib.IsAnyCaptureRunning() + ' error=[' +
    Lib.GetLastCaptureStartError() + ']');
let progress = 0;
session.OnCaptureProgress.Add((p) => { progress++; });
session.OnCaptureCompleted.Add((result, path) => {
    console.log('completed: ' + result + ' progress>0=' + (progress > 0) + ' ' + path);
});
const refused = Lib.CaptureStill(World, { X: 48, Y: 32 }, { X: 1, Y: 1 }, { X: 0, Y: 0, Z: 0 },
    { Pitch: 0, Yaw: 0, Roll: 0 }, 80, 'PNG', 'js/second.png');
console.log('second: ' + refused + ' ' + Lib.GetLastCaptureStartError());
)JS");
    // Opened before the script runs, because its first lines are logged during Start, and declared
    // outside the block so that it outlives the script environment.
    FScopedLogCapture Log;
    {
        puerts::FJsEnv Env;
        Env.Start("CaptureStill", {{"World", World()}});
        // The limit of 400 frames makes a stuck capture fail the checks below instead of hanging
        // the test.
        for (int32 Frame = 0; Frame < 400 && URenderExportLibrary::IsAnyCaptureRunning(); ++Frame)
            Loop.Tick();
        // The extra frames give a late or repeated completion the chance to show up in the count.
        for (int32 Frame = 0; Frame < 3; ++Frame)
            Loop.Tick();
    }
    const FString Expected = URenderExportLibrary::ResolveExportPath("js/still.png");
    EXPECT_TRUE(LogHas(Log, "wrong-type: TypeError"));
    EXPECT_TRUE(LogHas(Log, "grid: 3x3"));
    EXPECT_TRUE(LogHas(Log, "started: true running=true error=[]"));
    EXPECT_TRUE(LogHas(Log, "second: null 已有出图任务正在运行，请等待完成后重试。"));
    EXPECT_EQ(LogCount(Log, "completed: "), 1);
    // The enum reaches script as its number, and the path is the resolved one, not the relative
    // text passed in.
    EXPECT_TRUE(LogHas(Log, "completed: 0 progress>0=true " + Expected)) << Expected;
    EXPECT_TRUE(std::filesystem::exists(Expected));
}
