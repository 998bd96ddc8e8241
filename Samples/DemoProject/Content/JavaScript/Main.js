'use strict';
// The demo's user interface: it starts with the program, looks around through the reflected API,
// waits for the application's start event and a few frames, then asks the program to quit.
const jsManager = puerts.getNamedObject('JsManager');
const engine = puerts.getNamedObject('Engine');
const gameInstance = jsManager.Instance;

console.log(`Main: running in script environment ${jsManager.IdIndex}`);
console.log(`Main: the engine's game instance is the manager's: ${engine.GameInstance === gameInstance}`);
console.log(`Main: world in play: ${jsManager.GetCurWorld() === engine.GetCurrentPlayWorld()}`);

gameInstance.OnEditorModeEnabledChanged.Add((enabled) => console.log(`Main: editor mode is now ${enabled}`));
gameInstance.EnableEditorMode();
gameInstance.SetIsSettingMaterial(true);
console.log(`Main: editor mode ${gameInstance.IsEditorModeEnabled()}, setting material ${gameInstance.IsSettingMaterial()}`);
console.log(`Main: shot flag ${gameInstance.bIsShot}, clock ${gameInstance.GetTime() > 0 ? 'running' : 'stopped'}`);

try {
  gameInstance.AttachOCCProcess('not a process id');
} catch (error) {
  console.log(`Main: a wrong argument type is refused: ${error.message}`);
}

gameInstance.OnJavascriptShutdown.Add(() => console.log('Main: the program is shutting down'));

// --- Network services: a download and the WebSocket server (NetworkDemo.js) ---
const networkDemo = require('./NetworkDemo');
// --- end of network services ---

// --- AI material maps: one generation of the demo photograph through the QMAI plugin. ---
// The program quits only once the work listed in demoWaits has finished.
const demoWaits = [];
{
  const cacheDir = UE.QMAIBlueprintLibrary.GetAITextureCacheDir();
  if (cacheDir) {
    // Frames are paced so that the frame bound leaves the worker time to finish.
    UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 't.MaxFPS 60');
    const photo = `${cacheDir}/../../Saved/AIMaps/wood_photo.png`;
    demoWaits.push(new Promise((resolve) => {
      const task = UE.QMAIBlueprintLibrary.GenerateAITextures(null, photo, '木纹');
      task.OnCompleted = (success) => {
        console.log(`Main: AI maps success=${success} code=${task.Code} key=${task.Key} ${task.Message}`);
        for (const path of [task.AlbedoPath, task.NormalPath, task.RoughnessPath, task.HeightPath]) {
          console.log(`Main: AI map ${path}`);
        }
        resolve();
      };
    }));
  }
}
// --- end of the AI material maps block ---

// --- Run-time content: a mounted pak and a WebP import (RuntimeContentDemo.js) ---
require('./RuntimeContentDemo');
// --- end of run-time content ---

// --- Denoisers: a few path-traced, denoised viewport frames (DenoiserDemo.js) ---
demoWaits.push(require('./DenoiserDemo'));
// --- end of denoisers ---

// --- Distance fields: a loaded model's distance field saved under Saved/ (DistanceFieldDemo.js) ---
demoWaits.push(require('./DistanceFieldDemo'));
// --- end of distance fields ---

// --- Dynamic meshes: a box minus a sphere, its triangle count and a ray hit (DynamicMeshDemo.js) ---
require('./DynamicMeshDemo');
// --- end of dynamic meshes ---

// --- Platform helpers: machine data, compressed text, frame rate, clipboard (PlatformDemo.js) ---
demoWaits.push(require('./PlatformDemo'));
// --- end of platform helpers ---

// --- Colour picker: a UColorPicker driven by the demo's input script (ColorPickerDemo.js) ---
demoWaits.push(require('./ColorPickerDemo'));
// --- end of colour picker ---
// The pawn: click, arrow drag into a wall, align and mirror (PawnDemo.js). The exports pause the world
// while they capture, and a paused world takes no input, so they start once this block is done.
const pawnDemo = require('./PawnDemo');
demoWaits.push(pawnDemo);
// The light editor in the same scene: icon, range lines and a saved frame (LightDemo.js).
const lightDemo = require('./LightDemo');
demoWaits.push(lightDemo);
// The stills' interior scene and captures (StillSceneDemo.js); they start once the blocks above are done.
const stillSceneDemo = require('./StillSceneDemo');

const app = UE.WorldExtensionMethods.GetAppCoreSubSys(gameInstance);
app.OnStart.Add(() => {
  console.log('Main: OnStart fired: the application has started');
  // Immediates run once per frame: three hops are three frames of the running program.
  let frames = 0;
  const nextFrame = () => {
    frames += 1;
    if (frames < 3) {
      setImmediate(nextFrame);
      return;
    }
    // The network demo and the AI maps, when they run, finish first.
    Promise.all(demoWaits).then(() => networkDemo.whenDone(() => {
      console.log(`Main: ${frames} frames later, asking the program to quit`);
      UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 'quit');
    }));
  };
  Promise.all([pawnDemo, lightDemo]).then(() => {
    // Last (one capture at a time): a 360° WebP panorama of the test sky, cube core 256.
    const panorama = () => {
      const pano = UE.RenderExportLibrary.CaptureEquirectPanoramaWebP(engine.GetCurrentPlayWorld(),
        { X: -300, Y: 0, Z: 150 }, 0, 'Lumen', 256, 90, 0, -1, 2, 'DemoPanorama');
      if (!pano) {
        console.log(`Main: the panorama did not start: ${UE.RenderExportLibrary.GetLastCaptureStartError()}`);
        setImmediate(videoSmoke);
        return;
      }
      pano.OnPanoramaWebPCompleted.Add((result, sphere, cover) => {
        if (result === 0) {
          console.log(`Main: panorama sphere written: ${sphere}`);
          console.log(`Main: panorama cover written: ${cover}`);
        } else {
          console.log(`Main: panorama failed: ${pano.GetLastError()}`);
        }
        setImmediate(videoSmoke);
      });
    };
    // Last: the video chain's smoke check, 48 frames of a Lumen pan at 640x360 into an MP4 (its PASS
    // line is in the log); the quit waits until no capture runs.
    const videoSmoke = () => {
      UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 'RenderExport.VideoSmoke mp4 Lumen 640 360 48 30 90 demo');
      const waitForVideo = () => {
        if (UE.RenderExportVideoLibrary.IsAnyCaptureRunning()) {
          setImmediate(waitForVideo);
          return;
        }
        console.log('Main: the video smoke run has ended');
        setImmediate(nextFrame);
      };
      setImmediate(waitForVideo);
    };
    // --- Focused still: model A sharp and ringed by the export's selection outline, the rest blurred ---
    // The demo pak's M_Blur on an unbound post-process volume is the pawn's depth of field, focused on
    // model A from the still's camera; model A is drawn into custom depth (r.CustomDepth 3), which the
    // export's own M_SelectionOutline reads.
    const focusedStill = () => {
      const world = engine.GetCurrentPlayWorld();
      const pawn = world.GetFirstPlayerController().GetPawn();
      const blur = UE.PakUtil.StaticLoad('/Game/M_Blur.M_Blur', '');
      // Loaded through the pak here, the export then finds its outline material by the same path.
      UE.PakUtil.StaticLoad('/Game/M_SelectionOutline.M_SelectionOutline', '');
      const found = puerts.$ref();
      UE.GameplayStatics.GetAllActorsOfClass(world, UE.QMStaticMeshActor, found);
      const modelA = (puerts.$unref(found) || [])[0];
      if (!blur || !modelA || !pawn) {
        console.log(`Main: the focused still was skipped (M_Blur ${!!blur}, model A ${!!modelA})`);
        setImmediate(panorama);
        return;
      }
      const a = modelA.GetActorLocation();
      const camera = { X: a.X - 700, Y: a.Y - 300, Z: a.Z + 100 };
      const d = { X: a.X - camera.X, Y: a.Y - camera.Y, Z: a.Z - camera.Z };
      const rotation = { Pitch: Math.atan2(d.Z, Math.hypot(d.X, d.Y)) * 180 / Math.PI,
        Yaw: Math.atan2(d.Y, d.X) * 180 / Math.PI, Roll: 0 };
      const identity = { Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: camera, Scale3D: { X: 1, Y: 1, Z: 1 } };
      const volume = UE.GameplayStatics.FinishSpawningActor(UE.GameplayStatics.BeginDeferredActorSpawnFromClass(world,
        UE.FindClass('/Script/Engine.PostProcessVolume'), identity), identity);
      volume.bUnbound = true;
      volume.Settings = { WeightedBlendables: { Array: [{ Weight: 1, Object: blur }] } };
      // The pawn stands at the still's camera, so its own focus and the pushed one agree.
      const pawnAt = pawn.GetActorLocation();
      pawn.SetActorLocation(camera);
      pawn.bSetDOF = true;
      pawn.DOFLoc = a;
      pawn.SetDOFBlur(1);
      pawn.SetDOFWidth(60);
      pawn.SetDOFTransWidth(150);
      const mesh = modelA.GetRootComponent();
      mesh.SetRenderCustomDepth(true);
      mesh.SetCustomDepthStencilValue(1);
      UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 'r.CustomDepth 3');
      const done = () => {
        volume.K2_DestroyActor();
        pawn.bSetDOF = false;
        pawn.SetActorLocation(pawnAt);
        mesh.SetRenderCustomDepth(false);
        UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 'r.CustomDepth 1');
        setImmediate(panorama);
      };
      // Two frames: the pawn finds the new volume and takes over its M_Blur.
      setImmediate(() => setImmediate(() => {
        pawn.PushDOFFocalDistanceForCamera(camera);
        console.log(`Main: focused still of model A at ${Math.hypot(d.X, d.Y, d.Z).toFixed(1)} cm`);
        const shot = UE.RenderExportLibrary.CaptureStill(world, { X: 960, Y: 540 }, { X: 1, Y: 1 }, camera, rotation, 60,
          'PNG', 'DemoStillFocused.png', 'Lumen', 4);
        if (!shot) {
          console.log(`Main: the focused still did not start: ${UE.RenderExportLibrary.GetLastCaptureStartError()}`);
          done();
          return;
        }
        shot.OnCaptureCompleted.Add((result, path) => {
          console.log(`Main: focused still ${result === 0 ? 'written' : 'failed'}: ${path || shot.GetLastError()}`);
          done();
        });
      }));
    };
    // --- end of the focused still ---
    // --- Stills: the lit interior in Lumen, RayTracing and the path tracer (StillSceneDemo.js) ---
    stillSceneDemo.captureInteriorStills()
      .catch((error) => console.log(`Main: the interior stills stopped: ${error.message}`))
      .then(() => setImmediate(focusedStill));
    // --- end of stills ---
  });
});
console.log('Main: top-level code done');
