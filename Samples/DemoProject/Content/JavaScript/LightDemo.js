'use strict';
// The light editor: a point light in the pawn's scene gets its clickable icon over the viewport and
// its range lines; a frame of the viewport with the range circles is saved, and the recorded paint
// of the user interface (Saved/SlateRecord) shows the icon. It runs with the pawn block.
const engine = puerts.getNamedObject('Engine');
const shown = process.env.VELMORA_DEMO_PAWN === '1';
// Frames after which the frame with the range lines is saved (the denoiser block path-traces the
// viewport for its first frames).
const SettleFrames = 60;

const identity = { Rotation: { X: 0, Y: 0, Z: 0, W: 1 }, Translation: { X: 0, Y: 0, Z: 0 }, Scale3D: { X: 1, Y: 1, Z: 1 } };

module.exports = new Promise((resolve) => {
  if (!shown) {
    resolve();
    return;
  }
  const world = engine.GetCurrentPlayWorld();
  const light = UE.GameplayStatics.BeginDeferredActorSpawnFromClass(world, UE.FindClass('/Script/Engine.Actor'), identity);
  UE.GameplayStatics.FinishSpawningActor(light, identity);
  light.Tags = ['PointLight'];
  const add = (path) => light.AddComponentByClass(UE.FindClass(path), false, identity, false);
  const point = add('/Script/Engine.PointLightComponent');
  const range = add('/Script/Velmora.LightEditorVisualizerComponent');
  const icon = add('/Script/Velmora.LightEditorIconWidgetComponent');
  if (!point || !range || !icon) {
    console.log('Light: the light or its editor components could not be made');
    resolve();
    return;
  }
  // Left of model B as the pawn's camera sees it, 150 cm of range.
  light.SetActorLocation({ X: -150, Y: 0, Z: 220 });
  range.ConfigurePoint(150);
  range.SetRangeVisible(true);
  // The demo pak's texture stands in for the light icon.
  icon.SetIconTexture(UE.PakUtil.StaticLoad('/Game/Demo/T_Demo.T_Demo', ''));
  console.log('Light: a point light with its icon and 150 cm range lines at (-150.00, 0.00, 220.00)');

  let frames = 0;
  const onTick = () => {
    frames += 1;
    if (frames !== SettleFrames) return;
    const saved = puerts.$ref('');
    UE.RenderExportLibrary.CaptureViewportFrameToDesktop(world, process.env.VELMORA_DEMO_LIGHT_DIR || '', saved);
    console.log(`Light: viewport frame with the range circles saved to ${puerts.$unref(saved) || '(not saved)'}`);
    resolve();
  };
  engine.GameViewport.OnAnimationTick.Add(onTick);
});
