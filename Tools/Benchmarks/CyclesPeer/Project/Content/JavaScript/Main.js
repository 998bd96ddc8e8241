'use strict';
// Our side of the peer benchmark: builds the interior of PeerScene.js (the same description the peer
// renders) from mesh records, lights and a sky light, then exports it through CaptureStill as linear
// EXR, path-traced, once per job of VELMORA_PEER_JOBS, and quits.
//
// VELMORA_PEER_JOBS: comma-separated "<u|d|w>:<spp>" (u undenoised, d the export's default denoiser,
// w an undenoised warm-up whose time is not a measurement: the first capture of a run also pays for
// work done once per program).
// VELMORA_PEER_OUT: the folder the EXRs go to, named ours_<kind>_<spp>.exr.
// Each job prints "PEER ours kind=<u|d|w> spp=<n> result=<code> capture_seconds=<s> path=<file>": the
// time from CaptureStill to its completion (the capture alone; not the program's start or the
// scene build).
const engine = puerts.getNamedObject('Engine');
const gameInstance = puerts.getNamedObject('JsManager').Instance;
const scene = require('./PeerScene');

const v = (p) => ({ X: p[0], Y: p[1], Z: p[2] });
const consoleCommand = (command) => UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, command);
const identity = (location) => ({ Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: location, Scale3D: v([1, 1, 1]) });

const spawn = (world, path, location) => {
  const actor = UE.GameplayStatics.BeginDeferredActorSpawnFromClass(world, UE.FindClass(path), identity(location));
  return UE.GameplayStatics.FinishSpawningActor(actor, identity(location));
};

function makeMaterial(world, name, desc) {
  const mid = UE.MaterialInstanceDynamic.Create(null, world, `M_Peer_${name}`);
  if (!mid) throw new Error(`no material instance for ${name}`);
  const [r, g, b] = desc.base_color;
  mid.SetVectorParameterValue('BaseColor', { R: r, G: g, B: b, A: 1 });
  mid.SetScalarParameterValue('Roughness', desc.roughness);
  mid.SetScalarParameterValue('Metallic', desc.metallic);
  mid.SetScalarParameterValue('Specular', desc.specular);
  return mid;
}

function buildScene(world) {
  const materials = {};
  for (const [name, desc] of Object.entries(scene.materials)) materials[name] = makeMaterial(world, name, desc);
  for (const object of scene.objects) {
    // All parts in one record: the mesh build makes each further record a level of detail of the
    // first, which the renderer never draws.
    const record = { Vertices: [], Triangles: [], Normals: [] };
    for (const part of object.parts) {
      const base = record.Vertices.length;
      record.Vertices.push(...part.vertices.map(v));
      record.Normals.push(...part.normals.map(v));
      record.Triangles.push(...part.triangles.map((index) => base + index));
    }
    const actor = spawn(world, '/Script/WebImportServer.DynamicStaticActor', v([0, 0, 0]));
    actor.InitMeshFromMeshInfo([record]);
    actor.MeshComponent.SetMaterial(0, materials[object.material]);
  }
  const classes = { point: 'PointLightComponent', spot: 'SpotLightComponent', rect: 'RectLightComponent' };
  for (const light of scene.lights) {
    const actor = spawn(world, '/Script/Engine.Actor', v(light.location));
    const component = actor.AddComponentByClass(UE.FindClass(`/Script/Engine.${classes[light.type]}`), false,
      identity(v([0, 0, 0])), false);
    actor.SetActorLocation(v(light.location));
    if (light.rotation) actor.SetActorRotation(light.rotation);
    component.SetIntensityUnits('Candelas');
    component.SetIntensity(light.intensity);
    component.SetAttenuationRadius(scene.attenuation_radius);
    if (light.type === 'rect') {
      component.SetSourceWidth(light.width);
      component.SetSourceHeight(light.height);
    } else {
      component.SetSourceRadius(0);
    }
    if (light.type === 'spot') {
      // Inner equal to outer: a hard edge, as the peer's spot without blend.
      component.SetOuterConeAngle(light.cone);
      component.SetInnerConeAngle(light.cone);
    }
  }
  const skyActor = spawn(world, '/Script/Engine.Actor', v([0, 0, 1000]));
  const sky = skyActor.AddComponentByClass(UE.FindClass('/Script/Engine.SkyLightComponent'), false,
    identity(v([0, 0, 0])), false);
  sky.SetIntensity(scene.sky.radiance);
  // The sky light alone lights the scene from outside (the test sky would also light it).
  consoleCommand('r.Velmora.DirectionOnlySky 0');
}

// A fixed EV100 of -log2(1.2) makes the exposure scale 1 / (1.2 * 2^EV100) exactly 1.
const UnitExposureEV100 = -Math.log2(1.2);

const capture = (kind, spp, outDir) => new Promise((resolve) => {
  // Export views always ask for the denoise; switching the spatial stage off leaves the image as traced.
  consoleCommand(`r.PathTracing.SpatialDenoiser ${kind === 'd' ? 1 : 0}`);
  const file = `${outDir}/ours_${kind}_${spp}.exr`;
  const cam = scene.camera;
  const started = Date.now();
  const session = UE.RenderExportLibrary.CaptureStill(engine.GetCurrentPlayWorld(), { X: scene.width, Y: scene.height },
    { X: 1, Y: 1 }, v(cam.location), cam.rotation, cam.fov, 'EXR', file, 'PathTracer', 0, true, UnitExposureEV100,
    spp, 65504, false, 10.0, false, 'PNG', false, {}, -1.0, scene.max_bounces);
  if (!session) {
    resolve({ result: -1, seconds: 0, text: UE.RenderExportLibrary.GetLastCaptureStartError() });
    return;
  }
  session.OnCaptureCompleted.Add((result, path) => {
    resolve({ result, seconds: (Date.now() - started) / 1000, text: path || session.GetLastError() });
  });
});

async function run() {
  const outDir = process.env.VELMORA_PEER_OUT;
  const jobs = (process.env.VELMORA_PEER_JOBS || '').split(',').filter((job) => job);
  if (!outDir || jobs.length === 0) throw new Error('VELMORA_PEER_OUT and VELMORA_PEER_JOBS must be set');
  buildScene(engine.GetCurrentPlayWorld());
  // Uniform sampling, as the peer's: every pixel gets the job's samples.
  consoleCommand('r.RenderExport.PathTracer.AdaptiveSampling 0');
  for (const job of jobs) {
    const [kind, sppText] = job.split(':');
    const spp = Number(sppText);
    if (!['u', 'd', 'w'].includes(kind) || !(spp > 0)) throw new Error(`bad job ${job}`);
    const r = await capture(kind, spp, outDir);
    console.log(`PEER ours kind=${kind} spp=${spp} result=${r.result} capture_seconds=${r.seconds.toFixed(3)} path=${r.text}`);
  }
}

run()
  .catch((error) => console.log(`PEER ours failed: ${error.message}`))
  .then(() => consoleCommand('quit'));
