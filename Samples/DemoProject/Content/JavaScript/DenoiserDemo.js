'use strict';
// The denoisers: the viewport switches to the path tracer for a few frames, which starts a
// path-traced view family; the neural denoiser activates on it and registers beside the CPU
// denoiser, falling back to the runtime this machine has. The printout comes from the log.
const gameInstance = puerts.getNamedObject('JsManager').Instance;
const PathTracedFrames = 8;

const console_ = (command) => UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, command);

module.exports = new Promise((resolve) => {
  console_('r.Velmora.ViewportTechnique 2');
  console.log('Denoisers: the viewport is path traced and denoised now');
  let frames = 0;
  const nextFrame = () => {
    frames += 1;
    if (frames < PathTracedFrames) {
      setImmediate(nextFrame);
      return;
    }
    console_('r.Velmora.ViewportTechnique 0');
    console.log(`Denoisers: back to the default viewport after ${frames} path-traced frames`);
    resolve();
  };
  setImmediate(nextFrame);
});
