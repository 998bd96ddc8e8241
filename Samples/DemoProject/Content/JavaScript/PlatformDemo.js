'use strict';
// The platform-helper part of the demo: the machine's identity and address, a compressed-text
// round trip, the frame rate, and an image copied to the clipboard (the log names the clipboard
// file it was written to).
const helper = UE.PlatformHelper;

console.log(`PlatformDemo: machine id: ${helper.GetMachineID()}`);
console.log(`PlatformDemo: address: ${helper.GetIP() || '(no suitable adapter)'}`);
const text = '压缩 round trip: the quick brown fox';
const zipped = helper.Zip(text);
console.log(`PlatformDemo: Zip gave ${zipped.length} Base64 characters; Unzip gives it back: ${helper.Unzip(zipped) === text}`);

const webpPath = process.env.VELMORA_DEMO_WEBP;
const image = webpPath ? UE.ImportDataBFL.ImportWebPToTexture(webpPath, 0, 0) : null;
if (image) {
  const copied = UE.ClipboardUtil.WriteImage(image);
  console.log(`PlatformDemo: ${image.GetSizeX()} x ${image.GetSizeY()} texture copied to the clipboard: ${copied}` +
              ' (the "Clipboard: CF_DIB.bin written to" log line names the file)');
}

// The frame rate after a few frames, from the low-frame-rate check and the engine's average.
module.exports = new Promise((resolve) => {
  let frames = 0;
  const nextFrame = () => {
    if (++frames < 5) {
      setImmediate(nextFrame);
      return;
    }
    const fps = puerts.$ref(0);
    const ms = puerts.$ref(0);
    UE.GenericExtensionMethods.GetFPSAndMS(fps, ms);
    console.log(`PlatformDemo: ${helper.GetFPS()} frames per second (last frame); average ${puerts.$unref(ms).toFixed(2)} ms`);
    resolve();
  };
  setImmediate(nextFrame);
});
