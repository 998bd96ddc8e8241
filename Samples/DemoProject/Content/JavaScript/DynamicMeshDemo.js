'use strict';
// Dynamic meshes: spawns a box actor and a sphere actor, subtracts the sphere from the box, then
// prints the result's triangle count and where a ray down the box's axis first meets it.
const engine = puerts.getNamedObject('Engine');

const identity = (location) => ({
  Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: location, Scale3D: { X: 1, Y: 1, Z: 1 },
});

// Deferred spawns, so the settings are in place when the actor builds its mesh at begin play.
const spawn = (world, actorClass, location, setup) => {
  const transform = identity(location);
  const actor = UE.GameplayStatics.BeginDeferredActorSpawnFromClass(world, actorClass, transform);
  if (!actor) return null;
  setup(actor);
  UE.GameplayStatics.FinishSpawningActor(actor, transform);
  return actor;
};

const world = engine.GetCurrentPlayWorld();
const box = spawn(world, UE.DynamicSMCActor, { X: 0, Y: 0, Z: 1000 }, (actor) => {
  actor.PrimitiveType = 'Box';
  actor.TessellationLevel = 4;
  actor.bEnableSpatialQueries = true;
  actor.bEnableInsideQueries = true;
  // With collision the mesh keeps its CPU copies, which the packed read-back below reads.
  actor.CollisionMode = 'ComplexAsSimple';
});
const sphere = spawn(world, UE.DynamicPMCActor, { X: 40, Y: 0, Z: 1020 }, (actor) => {
  actor.PrimitiveType = 'Sphere';
  actor.MinimumRadius = 35;
  actor.TessellationLevel = 16;
});
if (!box || !sphere) {
  console.log('DynamicMesh: the actors could not be spawned');
} else {
  console.log(`DynamicMesh: box ${box.GetTriangleCount()} triangles, sphere ${sphere.GetTriangleCount()} triangles`);
  box.SubtractMesh(sphere);
  console.log(`DynamicMesh: box minus sphere has ${box.GetTriangleCount()} triangles`);
  // A ray along -X through the sphere's centre: the sphere pokes out of the box's +X face, so the ray
  // passes the carved opening and meets the hollow's far wall near X = 40 - 35 = 5.
  const hitPoint = puerts.$ref();
  const distance = puerts.$ref();
  const triangle = puerts.$ref();
  const bary = puerts.$ref();
  const hit = box.IntersectRay({ X: 200, Y: 0, Z: 1020 }, { X: -1, Y: 0, Z: 0 }, hitPoint, distance, triangle, bary);
  if (hit) {
    const p = puerts.$unref(hitPoint);
    console.log(`DynamicMesh: ray hit triangle ${puerts.$unref(triangle)} at (${p.X.toFixed(2)}, ${p.Y.toFixed(2)}, ` +
      `${p.Z.toFixed(2)}), ${puerts.$unref(distance).toFixed(2)} units from the origin`);
  } else {
    console.log('DynamicMesh: the ray missed');
  }
  console.log(`DynamicMesh: the sphere's centre is ${box.ContainsPoint({ X: 40, Y: 0, Z: 1020 }) ? 'inside' : 'outside'} ` +
    'the carved box');
  // The carved mesh back in one call, as packed bytes: the header words (magic, vertex count, index
  // count), then the positions, then the indices.
  const bytes = UE.AnimationCollisionLibrary.ReadStaticMeshPacked(box.MeshComponent.GetStaticMesh(), false);
  const [magic, vertices, indices] = bytes.byteLength >= 12 ? new Uint32Array(bytes, 0, 3) : [0, 0, 0];
  console.log(`DynamicMesh: read back ${indices / 3} triangles, ${vertices} vertices, ${bytes.byteLength} bytes ` +
    `(magic 0x${magic.toString(16)})`);
}
module.exports = { box, sphere };
