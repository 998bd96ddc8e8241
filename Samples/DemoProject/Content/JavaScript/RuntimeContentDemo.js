'use strict';
// The run-time content part of the demo: mounts the demo pak the build made, loads the texture
// cooked into it and logs its size, then imports a WebP image as a texture. It runs only when the
// demo script names the pak and the image.
const pakPath = process.env.VELMORA_DEMO_PAK;
const mountPoint = process.env.VELMORA_DEMO_PAK_MOUNT;
const webpPath = process.env.VELMORA_DEMO_WEBP;

if (pakPath && mountPoint) {
  const mounted = UE.PakUtil.MountPak(pakPath, mountPoint);
  console.log(`RuntimeContent: mounted ${pakPath}: ${mounted}`);
  const texture = UE.PakUtil.StaticLoad('/Game/Demo/T_Demo.T_Demo', '');
  if (texture) {
    console.log(`RuntimeContent: loaded texture from the pak: ${texture.GetSizeX()} x ${texture.GetSizeY()}`);
  } else {
    console.log('RuntimeContent: the texture in the pak did not load');
  }
}
if (webpPath) {
  const image = UE.ImportDataBFL.ImportWebPToTexture(webpPath, 0, 0);
  console.log(image ? `RuntimeContent: imported WebP ${image.GetSizeX()} x ${image.GetSizeY()}`
                    : `RuntimeContent: WebP import failed: ${webpPath}`);
}
