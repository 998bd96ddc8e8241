// Every platform-helper class called from script through the reflection bridge, with its reflected
// parameter names, script-call defaults and out parameters.
#include "JsManager.h"

#include "GameWindowTestEngine.h"

#include "HAL/PlatformClipboard.h"
#include "HAL/PlatformMisc.h"
#include "IPixelStreamingModule.h"
#include "Logging/LogCapture.h"
#include "Misc/CommandLine.h"
#include "PlatformHelper.h"
#include "TempProject.h"
#include <gtest/gtest.h>

namespace
{
// The script runs from top to bottom and reports through say, whose "bridge: " prefix is what the
// test looks for in the log. Each line is a template string that calls the helpers while it is
// built, so a throwing call loses its own line and the ones after it. The last statement stores
// the helper objects in a global, which keeps them reachable after the script body ends; the
// OnFPSToLow callback is still needed by the frame loop that follows.
constexpr const char* Script = R"(
const H = UE.PlatformHelper;
const G = UE.GenericExtensionMethods;
const W = UE.WorldExtensionMethods;
const engine = puerts.getNamedObject('Engine');
const dir = process.env.PLATFORM_SCRIPT_DIR;
const say = (text) => console.log(`bridge: ${text}`);

const helper = new UE.PlatformHelper();
helper.OnFPSToLow = (low) => say(`low ${low}`);
H.InitFPSState(helper);
H.SetFPSState(true, 30, 5);
say(`aes ${H.AESEncrypt('abc', '')} ${H.AESDecrypt(H.AESEncrypt('秘密', 'pw'), 'pw')} ${H.AESDecrypt('123', 'pw') === ''}`);
say(`base64 ${H.DataToBase64(new Uint8Array([0, 1, 2, 250, 255]))} ${Array.from(H.Base64ToData('AAEC+v8=')).join(',')}`);
say(`zip ${H.Unzip(H.Zip('文本'))} ${H.Unzip('AAAA')}|`);
say(`md5 ${H.GetMD5('abc')}`);
say(`time ${H.GetTimeStr({ Ticks: 638000000000000000 }, '%Y')}`);
say(`machine ${H.GetMachineID().split(' | ').length} ${typeof H.GetIP()}`);
const size = H.GetWindowSize();
say(`window ${size.X}x${size.Y} ${size.Z}`);
H.SetWindowState(1, 120, 80);
say(`window ${H.GetWindowSize().X}x${H.GetWindowSize().Y} ${H.GetWindowSize().Z} top ${H.SetWindowTop(true)}`);
H.SetViewMode(1);
H.SetLowRender(true);
say(`input ${H.IsControlKeyDown()} ${H.CheckInputName(['SEditableText'])}`);

const picked = puerts.$ref('');
say(`file ${G.OpenSystemFileDialog(picked, 'Open', '')} ${puerts.$unref(picked)}`);
const saved = puerts.$ref('');
say(`save ${G.OpenSystemFileDialog(saved, 'Save', '', UE.ESystemFileDialogType.Save, 'Images|*.png')} ${puerts.$unref(saved)}`);
const folder = puerts.$ref('');
say(`folder ${G.OpenSystemDirectoryDialog(folder, 'Folder', '')} ${puerts.$unref(folder)}`);
say(`exec ${G.OsExecute('print', dir, '')}`);
G.ForceGC();
const fps = puerts.$ref(0), ms = puerts.$ref(0);
G.GetFPSAndMS(fps, ms);
say(`timing ${typeof puerts.$unref(fps)} ${typeof puerts.$unref(ms)}`);

const file = `${dir}/note.txt`;
say(`fs ${UE.FS.SaveString(file, '内容')} ${UE.FS.LoadString(file)} ${UE.FS.RenameEx(file, file + '.moved')} ${UE.FS.Unlink(file + '.moved')}`);
UE.ClipboardUtil.Write('剪贴');
say(`clipboard ${UE.ClipboardUtil.Read()} ${UE.ClipboardUtil.WriteImage(null)}`);
const value = puerts.$ref('');
say(`parse ${UE.ParseWrap.Param('-a -b', 'b')} ${UE.ParseWrap.GetBoolValue('-x=true', 'x=')} ` +
    `${UE.ParseWrap.GetStringValue('-k=v', 'k=', value)} ${puerts.$unref(value)} ${UE.ParseWrap.GetCmdArgs().includes('DialogAnswers')}`);

const world = engine.GetCurrentPlayWorld();
const matrix = { XPlane: { X: 1, Y: 0, Z: 0, W: 0 }, YPlane: { X: 0, Y: 1, Z: 0, W: 0 },
                 ZPlane: { X: 0, Y: 0, Z: 1, W: 0 }, WPlane: { X: 10, Y: 20, Z: 30, W: 1 } };
const actor = W.CreateActorFromRightHandMatrix(world, matrix, UE.StaticMeshActor);
const at = actor.GetActorLocation();
say(`actor at ${at.X},${at.Y},${at.Z} transform ${W.CreateTransformFromMatrix(matrix).Translation.Y}`);
const spawned = W.SpawnActor(world, UE.StaticMeshActor, { Translation: { X: 1, Y: 2, Z: 3 } }, 'AlwaysSpawn', null, null);
say(`spawned ${spawned.GetActorLocation().Y} mesh ${W.GetStaticMeshComponent(spawned) !== null} box ${W.GetComponentsBoundingBox(spawned).IsValid}`);
say(`controller ${W.GetFirstPlayerController(world) === null} subsystem ${W.GetAppCoreSubSys(null)}`);
say(`material ${W.CreateDynamicMaterialInstanceNoName(null, null) !== null}`);
say(`clone ${W.Clone(helper) !== helper} ${W.Clone(null)}`);
W.SetMaterialAtSectionIndex(W.GetStaticMeshComponent(spawned), 0, null);
W.RefreshSamplerStates(null);
W.UpdateResource(null);
new UE.ComponentExtensionMethods().RegisterActorComponent(null);
let visited = 0;
const walk = new UE.ActorIterator();
walk.Init(world);
while (walk.IsOk()) { if (walk.Get() === spawned) visited++; walk.Next(); }
say(`walk ${visited} ${walk.CurWorld === world}`);
const objects = new UE.ObjectIterator();
objects.Init(UE.StaticMeshActor);
objects.InitForClass(UE.StaticMeshActor);
say(`objects ${objects.ObjectArray.filter((o) => o === spawned).length}`);
const wrap = new UE.MapBuildDataRegistryWrap();
wrap.AddToWorld(world);
wrap.SetMapBuildData(null);
wrap.RemoveFromWorld();
say(`mapdata ${wrap.ClipTop} ${W.DestroyActor(world, spawned)}`);

const streaming = new UE.PixelStreamingWarap();
streaming.ForceKeyFrame();
streaming.StartStreaming();
streaming.ForceKeyFrame();
streaming.StopStreaming();
say(`streaming ${streaming.SignallingServerIP}:${streaming.StreamerPort} viewer ${streaming.ViewerPort} external ${streaming.bUseExternalSignallingServer}`);
globalThis.keep = [helper, wrap, streaming];
)";
} // namespace

TEST(PlatformScript, EveryClassAnswersScript)
{
    FTempProject Project{"PlatformScript"};
    // Declared before the clipboard override that points into it, so the folder is removed only
    // after the override has ended.
    FTempFolder Work("PlatformScriptWork");
    FScopedClipboardFolderOverride Clipboard(Work.Path("clipboard"));
    // The command line and the environment belong to the whole process. Their old values are kept
    // here and put back at the end for the tests that follow.
    const FString OldCommandLine = FCommandLine::Get();
    const FString OldDisplay = FPlatformMisc::GetEnvironmentVariable("DISPLAY");
    const FString OldWayland = FPlatformMisc::GetEnvironmentVariable("WAYLAND_DISPLAY");
    // X11 and Wayland programs find the desktop session through these two variables. Blanking them
    // keeps the result the same whether or not the machine has a desktop.
    FPlatformMisc::SetEnvironmentVar("DISPLAY", "");
    FPlatformMisc::SetEnvironmentVar("WAYLAND_DISPLAY", "");
    // The script reads its working folder from process.env, so the variable has to be set before
    // RunJavascript.
    FPlatformMisc::SetEnvironmentVar("PLATFORM_SCRIPT_DIR", Work.Path().c_str());
    // The answers stand in the order of the script's three dialog calls: open, save, folder. The
    // save answer has no extension and comes back as /out/shot.png through the filter
    // 'Images|*.png'; the folder answer comes back without its trailing slash.
    FCommandLine::Set("-DialogAnswers=" +
                      Work.Write("answers.json",
                                 R"([{"path": "/in/a.obj"}, {"path": "/out/shot"}, {"path": "/models/"}])"));
    // The frame-rate state is static and survives from test to test. Slow time already counted
    // would make the low event fire too early.
    UPlatformHelper::ResetFPSState();
    {
        // The inner block ends the engine's life before the command line and the display variables
        // are restored.
        FGameWindowTestEngine Engine;
        UJsManager* Manager = NewObject<UJsManager>(nullptr, "PlatformScriptManager", RF_Transient);
        // The script calls ForceGC while it is running. The manager is held only by a raw local
        // pointer, so without the root entry it could be collected in the middle of the run.
        Manager->AddToRoot();
        Project.WriteScript("Main.js", Script);
        FScopedLogCapture Log;
        Manager->RunJavascript("Main");
        // Slow frames through the engine: five seconds of them fire the low event in script.
        for (int32 Frame = 0; Frame < 110; ++Frame)
        {
            Engine->Tick(0.05f, false);
            UPlatformHelper::TickFPSState(0.05f);
        }
        // Some values need working out. 638000000000000000 ticks of 100 ns since year 1 fall in
        // 2022. The right-hand matrix has Y = 20, which CreateActorFromRightHandMatrix turns into
        // -20 while CreateTransformFromMatrix keeps 20. Init and InitForClass each add the spawned
        // actor to ObjectArray, hence 2 objects. 'AAAA' decodes to three bytes, too few for a size
        // header, so nothing stands before the bar in the zip line. The low line comes from the
        // frame loop, not from the script's first run.
        const char* const Expected[] = {
            "bridge: aes 616263 秘密 true",
            "bridge: base64 AAEC+v8= 0,1,2,250,255",
            "bridge: zip 文本 |",
            "bridge: md5 900150983cd24fb0d6963f7d28e17f72",
            "bridge: time 2022",
            "bridge: machine 3 string",
            "bridge: window 320x180 2",
            "bridge: window 120x80 1 top true",
            "bridge: input false false",
            "bridge: file true /in/a.obj",
            "bridge: save true /out/shot.png",
            "bridge: folder true /models",
            "bridge: exec false",
            "bridge: timing number number",
            "bridge: fs true 内容 true true",
            "bridge: clipboard 剪贴 false",
            "bridge: parse true true true v true",
            "bridge: actor at 10,-20,30 transform 20",
            "bridge: spawned 2 mesh true box true",
            "bridge: controller false subsystem null",
            "bridge: material true",
            "bridge: clone true null",
            "bridge: walk 1 true",
            "bridge: objects 2",
            "bridge: mapdata 0 true",
            "bridge: streaming 127.0.0.1:8888 viewer 80 external true",
            "bridge: low true",
        };
        // Each missing line is reported by its text, and the loop goes on, so one run shows all
        // the lines that differ.
        for (const char* Line : Expected)
        {
            EXPECT_TRUE(Log.Contains(Line)) << Line;
        }
        for (const FCapturedLogLine& Line : Log.GetLines())
        {
            // An error-level line fails the test even when all the expected lines are there.
            EXPECT_NE(Line.Verbosity, ELogVerbosity::Error) << Line.Text;
            // Once something has failed, the lines the script really wrote are added to the
            // report, so a wrong value can be compared with the expected one. rfind with position
            // 0 matches only at the start of the text.
            if (::testing::Test::HasFailure() && Line.Text.rfind("bridge:", 0) == 0)
            {
                ADD_FAILURE() << "seen: " << Line.Text;
            }
        }
        // The script's SetViewMode(1) has to arrive in the engine's viewport. This is read here
        // because the engine is gone after the block.
        EXPECT_EQ(Engine->GameViewport->ViewModeIndex, VMI_Unlit);
        // The scripts end while the manager is still rooted, and only then is it released. The
        // streamer module is shared by the whole process, so a streamer left from the script is
        // removed before the engine goes.
        Manager->ShutdownAllJavascript();
        Manager->RemoveFromRoot();
        IPixelStreamingModule::Get().RemoveAllStreamers();
    }
    // Drops the limit and the time counted by this test, so that later tests start from the
    // defaults.
    UPlatformHelper::ResetFPSState();
    FCommandLine::Set(OldCommandLine);
    FPlatformMisc::SetEnvironmentVar("DISPLAY", OldDisplay.c_str());
    FPlatformMisc::SetEnvironmentVar("WAYLAND_DISPLAY", OldWayland.c_str());
}
