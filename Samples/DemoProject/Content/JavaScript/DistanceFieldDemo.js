'use strict';
// Distance fields: loads the model the demo script wrote, announces its build as one job to the
// world's mesh manager, follows the job on each DoneDealJob and, in the report that finishes it,
// saves the mesh's distance field. It runs only when the demo script names the model and the output file.
const engine = puerts.getNamedObject('Engine');
const modelPath = process.env.VELMORA_DEMO_MODEL;
const fieldPath = process.env.VELMORA_DEMO_DF_FILE;

// The world's mesh manager has no script accessor of its own: it is found by its object path.
const findMeshManager = () => {
  for (let index = 0; index < 4; index += 1) {
    const found = UE.PakUtil.StaticLoad(`/Engine/Transient.Untitled:MeshManager_${index}`, '');
    if (found && found.GetJobPercent) return found;
  }
  return null;
};

module.exports = new Promise((resolve) => {
  if (!modelPath || !fieldPath) {
    resolve();
    return;
  }
  const world = engine.GetCurrentPlayWorld();
  const manager = findMeshManager();
  if (!manager) {
    console.log('DistanceField: the world has no mesh manager');
    resolve();
    return;
  }
  manager.SetJobNum(1);
  console.log(`DistanceField: announced 1 job, progress ${manager.GetJobPercent().toFixed(2)}`);
  let mesh = null;
  let saved = false;
  // The job is reported once the built volume is on the mesh, so the save happens right in the
  // report. The report may come while the model is still loading: the save waits for both.
  const saveWhenDone = () => {
    if (saved || !mesh || manager.GetJobPercent() < 1) return;
    saved = true;
    const ok = UE.LoaderBPFunctionLibrary.SaveStaticMeshDF(mesh, fieldPath);
    console.log(`DistanceField: ${ok ? 'saved' : 'could not save'} the distance field to ${fieldPath}`);
    resolve();
  };
  manager.DoneDealJob.Add(() => {
    console.log(`DistanceField: DoneDealJob, GetJobPercent ${manager.GetJobPercent().toFixed(2)}`);
    saveWhenDone();
  });
  mesh = UE.ImportMeshFunctionLibrary.LoadMeshToStaticMesh(world, modelPath, false);
  if (!mesh) {
    console.log(`DistanceField: the model did not load: ${modelPath}`);
    resolve();
    return;
  }
  console.log(`DistanceField: loaded ${modelPath}`);
  globalThis.distanceFieldDemoMesh = mesh;
  saveWhenDone();
});
