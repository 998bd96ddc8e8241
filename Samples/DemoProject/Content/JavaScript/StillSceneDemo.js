'use strict';
// The demo's stills: a lit interior built from the demo's own actors (a floor and walls of generated
// geometry, a table and objects from mesh records, the demo's imported model) under a rect light, a
// point light and a sky light, captured in each technique. The path-traced still is timed beside the
// plain frame loop of the same samples. Other blocks reuse the room: buildInterior() and
// interiorCamera are exported for their own stills.
const engine = puerts.getNamedObject('Engine');
const gameInstance = puerts.getNamedObject('JsManager').Instance;

const v = (X, Y, Z) => ({ X, Y, Z });
const console_ = (command) => UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, command);

// The room stands apart from the pawn's scene, open towards the camera and to the sky.
const Origin = v(0, 3000, 0);
const at = (x, y, z) => v(Origin.X + x, Origin.Y + y, Origin.Z + z);

// The camera of every still of the room: inside its open end, looking at the table and the back wall.
const interiorCamera = { Location: at(-380, -60, 165), Rotation: { Pitch: -14, Yaw: 8, Roll: 0 }, FOV: 75 };

// A closed box from Min to Max as one mesh record, wound as the engine's front faces are (each face
// clockwise seen from outside), so that one-sided materials show their outer side.
const boxRecord = (min, max) => {
  const c = [];
  for (const z of [min.Z, max.Z]) for (const y of [min.Y, max.Y]) for (const x of [min.X, max.X]) c.push(v(x, y, z));
  const faces = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]];
  const Triangles = [];
  for (const [a, b, cc, d] of faces) Triangles.push(a, cc, b, a, d, cc);
  return { Vertices: c, Triangles };
};

const spawn = (world, path, location) => {
  const transform = { Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: location, Scale3D: v(1, 1, 1) };
  const actor = UE.GameplayStatics.BeginDeferredActorSpawnFromClass(world, UE.FindClass(path), transform);
  return UE.GameplayStatics.FinishSpawningActor(actor, transform);
};

// A material of one colour; null when the engine offers none to script (the default grey then draws).
const material = (world, name, color, roughness) => {
  const mid = UE.MaterialInstanceDynamic.Create(null, world, name);
  if (!mid) return null;
  mid.SetVectorParameterValue('BaseColor', { R: color[0], G: color[1], B: color[2], A: 1 });
  mid.SetScalarParameterValue('Roughness', roughness);
  return mid;
};
const paint = (component, mid) => {
  if (component && mid) component.SetMaterial(0, mid);
};

// Builds the room into world and returns its actors (so that a block can hide them again).
function buildInterior(world) {
  const actors = [];
  const surfaces = (name, records, mid) => {
    const actor = spawn(world, '/Script/WebImportServer.DynamicStaticActor', Origin);
    actor.InitMeshFromMeshInfo(records);
    paint(actor.MeshComponent, mid);
    actors.push(actor);
    return actor;
  };
  const walls = material(world, 'M_DemoWalls', [0.75, 0.72, 0.66], 0.8);
  surfaces('floor', [boxRecord(v(-400, -300, -10), v(400, 300, 0))], material(world, 'M_DemoFloor', [0.45, 0.32, 0.22], 0.6));
  // One actor a wall: a mesh built from several records keeps each record as a level of detail of
  // its own and draws only the first.
  surfaces('back wall', [boxRecord(v(380, -300, 0), v(400, 300, 300))], walls);
  surfaces('left wall', [boxRecord(v(-400, -320, 0), v(400, -300, 300))], walls);
  surfaces('right wall', [boxRecord(v(-400, 300, 0), v(400, 320, 300))], walls);

  // The table and the objects on it, one record a part (InitMesh makes a component for each).
  const table = spawn(world, '/Script/WebImportServer.QMStaticMeshActor', Origin);
  table.MeshInfos = [
    boxRecord(v(-70, -45, 72), v(70, 45, 78)),
    ...[[-62, -37], [56, -37], [-62, 31], [56, 31]].map(([x, y]) => boxRecord(v(x, y, 0), v(x + 6, y + 6, 72))),
  ];
  table.InitMesh();
  const wood = material(world, 'M_DemoTable', [0.55, 0.36, 0.2], 0.5);
  paint(table.GetStaticMeshComponent(), wood);
  for (const leg of table.MeshCompArray) paint(leg, wood);
  actors.push(table);
  const objects = [
    { min: v(-30, -20, 78), max: v(0, 10, 108), color: [0.8, 0.15, 0.1], roughness: 0.3 },
    { min: v(20, 5, 78), max: v(40, 25, 128), color: [0.15, 0.35, 0.75], roughness: 0.2 },
    { min: v(250, 150, 0), max: v(360, 280, 180), color: [0.9, 0.9, 0.88], roughness: 0.7 },
  ];
  objects.forEach((object, index) => {
    const actor = spawn(world, '/Script/WebImportServer.QMStaticMeshActor', Origin);
    actor.MeshInfos = [boxRecord(object.min, object.max)];
    actor.InitMesh();
    paint(actor.GetStaticMeshComponent(), material(world, `M_DemoObject${index}`, object.color, object.roughness));
    actors.push(actor);
  });
  // The demo's imported model: a 100 cm box file, halved, on the floor beside the table. It keeps the
  // engine's default material.
  const modelFile = process.env.VELMORA_DEMO_MODEL;
  if (modelFile) {
    const model = spawn(world, '/Script/WebImportServer.QMStaticMeshActor', at(120, -180, 25));
    model.LoadMeshFormPath(modelFile);
    model.SetActorScale3D(v(0.5, 0.5, 0.5));
    actors.push(model);
  }

  // Lights: a rect light over the table, a point light beside it and the sky through the open
  // ceiling.
  const light = (path, location) => {
    const actor = spawn(world, '/Script/Engine.Actor', location);
    const component = actor.AddComponentByClass(UE.FindClass(path), false,
      { Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: v(0, 0, 0), Scale3D: v(1, 1, 1) }, false);
    actor.SetActorLocation(location);
    actors.push(actor);
    return [actor, component];
  };
  const [rectActor, rect] = light('/Script/Engine.RectLightComponent', at(0, 0, 260));
  rectActor.SetActorRotation({ Pitch: -90, Yaw: 0, Roll: 0 });
  rect.SetSourceWidth(120);
  rect.SetSourceHeight(60);
  rect.SetIntensityUnits('Candelas');
  rect.SetIntensity(12);
  const [, point] = light('/Script/Engine.PointLightComponent', at(120, -160, 240));
  point.SetIntensityUnits('Candelas');
  point.SetIntensity(6);
  point.SetSourceRadius(5);
  const [, sky] = light('/Script/Engine.SkyLightComponent', at(0, 0, 400));
  sky.SetIntensity(0.35);
  console.log(`Stills: an interior of ${actors.length} actors at (${Origin.X}, ${Origin.Y}, ${Origin.Z})`);
  return actors;
}

// One still of the room; resolves with the result, the path (or error) and the seconds it took.
const still = (size, tiles, file, tech, spp) => new Promise((resolve) => {
  const started = Date.now();
  const session = UE.RenderExportLibrary.CaptureStill(engine.GetCurrentPlayWorld(), size, tiles,
    interiorCamera.Location, interiorCamera.Rotation, interiorCamera.FOV, 'PNG', file, tech, 8, false, 1.0, spp);
  if (!session) {
    resolve({ ok: false, text: UE.RenderExportLibrary.GetLastCaptureStartError(), seconds: 0 });
    return;
  }
  session.OnCaptureCompleted.Add((result, path) => {
    resolve({ ok: result === 0, text: path || session.GetLastError(), seconds: (Date.now() - started) / 1000 });
  });
});

// The interior in Lumen, RayTracing and the path tracer, then the path tracer's plain frame loop of
// the same samples for its time; resolves when all are done.
async function captureInteriorStills() {
  const world = engine.GetCurrentPlayWorld();
  const actors = buildInterior(world);
  // The sky light lights the room; the test sky would light it from below the horizon too.
  console_('r.Velmora.DirectionOnlySky 0');
  const report = (label, r) => console.log(`Main: ${label} ${r.ok ? 'written' : 'failed'}: ${r.text}`);
  report('still', await still({ X: 1280, Y: 720 }, { X: 2, Y: 2 }, 'DemoStill.png', 'Lumen', 0));
  report('ray-traced still', await still({ X: 1280, Y: 720 }, { X: 1, Y: 1 }, 'DemoStillRT.png', 'RayTracing', 0));
  const Spp = 32;
  const pipeline = await still({ X: 640, Y: 360 }, { X: 2, Y: 2 }, 'DemoStillPT.png', 'PathTracer', Spp);
  report('path-traced still', pipeline);
  // The plain loop: the renderer's own frame loop, one sample a frame, untiled.
  console_('r.RenderExport.PathTracer.ExportPipeline 0');
  const plain = await still({ X: 640, Y: 360 }, { X: 1, Y: 1 }, 'DemoStillPTPlainLoop.png', 'PathTracer', Spp);
  console_('r.RenderExport.PathTracer.ExportPipeline 1');
  if (pipeline.ok && plain.ok) {
    console.log(`Main: path-traced still ${pipeline.seconds.toFixed(1)} s through the export pipeline, ` +
      `${plain.seconds.toFixed(1)} s in the plain loop of the same ${Spp} samples (640x360)`);
  }
  // The blocks after this one (panorama, video) keep the test sky and do not see the room.
  for (const actor of actors) actor.SetActorHiddenInGame(true);
  console_('r.Velmora.DirectionOnlySky 1');
}

module.exports = { buildInterior, interiorCamera, captureInteriorStills };
