'use strict';
// The user's pawn and the transform gizmo: two models, a floor and a wall in front of the camera. The
// demo's input script (-InputScript) clicks the first model and drags its X arrow into the wall; the
// selection and drag events are printed, then the model is aligned to the floor and mirrored. It runs
// only when the demo script asks for it.
const engine = puerts.getNamedObject('Engine');
const gameInstance = puerts.getNamedObject('JsManager').Instance;
const shown = process.env.VELMORA_DEMO_PAWN === '1';
// The input script's click and drag arrive between these frames (after the colour picker's input).
const InputDoneFrame = 110;

const v = (X, Y, Z) => ({ X, Y, Z });
const fmt = (p) => `(${p.X.toFixed(2)}, ${p.Y.toFixed(2)}, ${p.Z.toFixed(2)})`;
// Scene actors by the labels this demo gives them.
const labels = new Map();
const names = (actors) => {
  const list = [];
  for (const actor of actors) list.push(labels.get(actor) || 'another actor');
  return `[${list.join(', ')}]`;
};

// A closed box from Min to Max as one mesh record.
const boxRecord = (min, max) => {
  const c = [];
  for (const z of [min.Z, max.Z]) for (const y of [min.Y, max.Y]) for (const x of [min.X, max.X]) c.push(v(x, y, z));
  const faces = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]];
  const Triangles = [];
  for (const [a, b, cc, d] of faces) Triangles.push(a, b, cc, a, cc, d);
  return { Vertices: c, Triangles, Normals: c.map(() => v(0, 0, 1)) };
};

const spawn = (world, path, location) => {
  const transform = { Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: location, Scale3D: v(1, 1, 1) };
  const actor = UE.GameplayStatics.BeginDeferredActorSpawnFromClass(world, UE.FindClass(path), transform);
  return UE.GameplayStatics.FinishSpawningActor(actor, transform);
};

module.exports = new Promise((resolve) => {
  if (!shown) {
    resolve();
    return;
  }
  const world = engine.GetCurrentPlayWorld();
  const controller = world.GetFirstPlayerController();
  const pawn = controller.GetPawn();
  console.log(`Pawn: the player's pawn is a DravikCharacter: ${pawn.constructor === UE.DravikCharacter}`);
  // Main sets a material at start, which holds selection back; this block edits the scene.
  gameInstance.SetIsSettingMaterial(false);
  controller.bShowMouseCursor = true;
  // The camera 10 m in front, looking along +Y: world +X runs to the left of the screen.
  pawn.SetActorLocation(v(0, -1000, 100));
  controller.SetControlRotation({ Pitch: 0, Yaw: 90, Roll: 0 });

  const floor = spawn(world, '/Script/WebImportServer.DynamicStaticActor', v(0, 0, 0));
  floor.InitMeshFromMeshInfo([boxRecord(v(-600, -400, -20), v(600, 400, 0))]);
  const wall = spawn(world, '/Script/WebImportServer.DynamicStaticActor', v(0, 0, 0));
  wall.InitMeshFromMeshInfo([boxRecord(v(300, -200, 0), v(320, 200, 300))]);
  const models = [v(0, 0, 100), v(-300, 0, 100)].map((at) => {
    const model = spawn(world, '/Script/WebImportServer.QMStaticMeshActor', v(0, 0, 0));
    model.MeshInfos = [boxRecord(v(-50, -50, -50), v(50, 50, 50))];
    model.InitMesh();
    model.SetActorLocation(at);
    model.RefreshGizmoMoveCollision();
    return model;
  });
  // The world's gizmo has no script accessor of its own: it is found by its object path. Arrows only,
  // so that the drag reports are the translate mode's.
  for (let index = 0; index < 4; index += 1) {
    const found = UE.PakUtil.StaticLoad(`/Engine/Transient.Untitled:RTGizmoSubsystem_${index}`, '');
    if (found && found.SetTransformModeByIndex) {
      console.log(`Pawn: gizmo in translate mode ${found.SetTransformModeByIndex(0)}`);
      break;
    }
  }
  labels.set(models[0], 'model A');
  labels.set(models[1], 'model B');
  labels.set(wall, 'wall');
  labels.set(floor, 'floor');
  console.log(`Pawn: model A at ${fmt(models[0].GetActorLocation())}, model B at ${fmt(models[1].GetActorLocation())}, a wall at x 300..320 and a floor`);

  pawn.OnRuntimeGizmoSelectionChanged.Add((selected) => console.log(`Pawn: selection ${names(selected)}`));
  let deltas = 0;
  let lastDelta = null;
  pawn.OnRuntimeGizmoBeginDrag.Add((value, mode) => console.log(`Pawn: drag begins, mode ${mode}, start ${fmt(value)}`));
  pawn.OnRuntimeGizmoDragDelta.Add((delta, mode) => {
    deltas += 1;
    lastDelta = delta;
    if (deltas <= 2) console.log(`Pawn: drag delta ${deltas}, mode ${mode}: ${fmt(delta)}`);
  });
  pawn.OnRuntimeGizmoEndMove.Add((moved) => console.log(`Pawn: end of move ${names(moved)}`));

  // Counted on the viewport client's per-frame tick: the input script's frames are engine frames.
  let frames = 0;
  let pausedFrames = 0;
  let finished = false;
  const onTick = () => {
    if (finished) return;
    frames += 1;
    // The exports pause the world while they capture; the pawn takes no input then.
    if (UE.GameplayStatics.IsGamePaused(world)) pausedFrames += 1;
    // The colour picker fills the window; once its input is done it leaves the view to the scene.
    if (frames === 55 && globalThis.colorPickerDemo) globalThis.colorPickerDemo[1].RemoveFromViewport();
    if (frames < InputDoneFrame) {
      return;
    }
    finished = true;
    const model = models[0];
    console.log(`Pawn: ${deltas} drag deltas, the last ${lastDelta ? fmt(lastDelta) : 'none'}; the world was paused by the exports in ${pausedFrames} of ${frames} frames`);
    console.log(`Pawn: after the drag the model rests at ${fmt(model.GetActorLocation())} (resting flush against the wall is x 249.50)`);
    pawn.SetRuntimeGizmoIsDragging(false);
    console.log(`Pawn: align to floor ${pawn.AlignRuntimeGizmoTargetToFloor()}, now at ${fmt(model.GetActorLocation())}`);
    console.log(`Pawn: mirror along X ${pawn.MirrorRuntimeGizmoTarget(0)}, scale ${fmt(model.GetActorScale3D())}`);
    console.log(`Pawn: final location ${fmt(model.GetActorLocation())}`);
    resolve();
  };
  engine.GameViewport.OnAnimationTick.Add(onTick);
});
