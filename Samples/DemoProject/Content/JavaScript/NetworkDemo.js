'use strict';
// The network part of the demo: downloads a sample image from the local file server with
// URequest and logs its size, then starts the WebSocket server and logs what the bundled client
// sends. It runs only when the demo script gave it a file URL and a WebSocket port.
const fileUrl = process.env.VELMORA_DEMO_FILE_URL;
const wsPort = Number(process.env.VELMORA_DEMO_WS_PORT || 0);
const enabled = Boolean(fileUrl) && wsPort > 0;
const waiting = [];
let finished = !enabled;

function finish() {
  finished = true;
  waiting.splice(0).forEach((callback) => callback());
}

// Calls back once the network demo has finished (at once when it does not run).
exports.whenDone = (callback) => {
  if (finished) {
    callback();
  } else {
    waiting.push(callback);
  }
};

if (enabled) {
  // Frames run back to back without a window; at 60 per second the program's frame bound leaves
  // the peers time to answer.
  const gameInstance = puerts.getNamedObject('JsManager').Instance;
  UE.KismetSystemLibrary.ExecuteConsoleCommand(gameInstance, 't.MaxFPS 60');
  const server = new UE.WebScoketServer();
  const startServer = () => {
    server.OnConnectEvent.Add((id) => console.log(`NetworkDemo: WebSocket connection ${id} opened`));
    server.OnMessageEvent.Add((id, message) => {
      console.log(`NetworkDemo: WebSocket message from ${id}: ${message}`);
      server.BroadcastOfId(id, `received: ${message}`);
      // Let the reply go out over a few frames, then stop.
      setTimeout(() => {
        server.Stop();
        finish();
      }, 200);
    });
    server.Start(wsPort);
    console.log(`NetworkDemo: WebSocket server listening on port ${wsPort}: ${server.GetIsAlive()}`);
  };

  const request = new UE.Request();
  request.DownloadedEvent = () => {
    console.log(`NetworkDemo: downloaded ${request.Url} -> ${request.Path}: status ${request.status_code}, ` +
      `${request.downloadTotal_bytes} bytes`);
    startServer();
  };
  request.Download(fileUrl, `${process.env.VELMORA_DEMO_SAVE_DIR}/downloaded_sample.png`, false);
  // Without an answer in 20 seconds the demo goes on.
  setTimeout(() => {
    if (!finished) {
      console.log('NetworkDemo: gave up waiting');
      finish();
    }
  }, 20000);
}
