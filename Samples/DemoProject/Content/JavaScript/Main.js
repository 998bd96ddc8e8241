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

// --- Run-time content: a mounted pak and a WebP import (RuntimeContentDemo.js) ---
require('./RuntimeContentDemo');
// --- end of run-time content ---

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
    // The network demo, when it runs, finishes first.
    networkDemo.whenDone(() => {
      console.log(`Main: ${frames} frames later, asking the program to quit`);
      UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 'quit');
    });
  };
  setImmediate(nextFrame);
});
console.log('Main: top-level code done');
