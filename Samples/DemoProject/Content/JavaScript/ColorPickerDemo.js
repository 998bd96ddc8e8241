'use strict';
// The colour picker: shows a UColorPicker on the viewport; the demo's input script (-InputScript)
// drags on its wheel and types a hex value, and each colour it commits is printed. It runs only
// when the demo script asks for it.
const shown = process.env.VELMORA_DEMO_COLOR_PICKER === '1';
// Frames the input script needs, with a margin for the last commit to arrive.
const InputFrames = 45;

const describe = (c) => `R ${c.R.toFixed(3)} G ${c.G.toFixed(3)} B ${c.B.toFixed(3)} A ${c.A.toFixed(3)}`;

module.exports = new Promise((resolve) => {
  if (!shown) {
    resolve();
    return;
  }
  const picker = new UE.ColorPicker();
  picker.InitialColor = { R: 0.5, G: 0.5, B: 0.5, A: 1 };
  let commits = 0;
  let last = picker.InitialColor;
  picker.OnColorChanged.Add((c) => {
    commits += 1;
    last = c;
    console.log(`ColorPicker: commit ${commits}: ${describe(c)}`);
  });
  const user = new UE.UserWidget();
  user.WidgetTree.RootWidget = picker;
  user.AddToViewport(0);
  globalThis.colorPickerDemo = [picker, user];
  console.log(`ColorPicker: on the viewport ${user.IsInViewport()}`);
  let frames = 0;
  const nextFrame = () => {
    frames += 1;
    if (frames < InputFrames) {
      setImmediate(nextFrame);
      return;
    }
    console.log(`ColorPicker: ${commits} commits, last colour ${describe(last)}`);
    resolve();
  };
  setImmediate(nextFrame);
});
