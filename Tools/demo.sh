#!/usr/bin/env bash
# What ./run demo runs: the main program on the demo project, whose Main script starts, uses the
# reflected API and asks the program to quit; then one AI map generation, end to end, through the
# staged worker program and map library, on a generated wood photograph.
set -euo pipefail
BUILD=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROJECT=$ROOT/Samples/DemoProject

echo "Velmora demo 1/2: the main program runs the demo project's Main script."
# -Frames only bounds a script that never asks to quit.
"$BUILD/stage/Velmora" -Project="$PROJECT" -Frames=600 2>&1 | sed -e 's/^\[[^]]*\]\[ *[0-9]*\]/ /'
echo "  log file: $PROJECT/Saved/Logs/Velmora.log"
[ -f "$PROJECT/Saved/RenderExport/DemoStill.png" ] && echo "  still: $PROJECT/Saved/RenderExport/DemoStill.png"
echo
STAGE=$BUILD/stage/Plugins/QMAI/ThirdParty
OUT=$PROJECT/Saved/AIMaps
mkdir -p "$OUT"
PHOTO=$OUT/wood_photo.png
/usr/bin/python3 "$ROOT/Tools/Fixtures/demo/make_wood_photo.py" "$PHOTO" 512

echo "Velmora demo 2/2: AI material maps from a photograph."
echo "  photograph: $PHOTO"
set +e
"$STAGE/QMAIRunner/Linux/QMAIRunner" --material_type wood --dll_path "$STAGE/Orvantis/libOrvantis.so" \
  -- --texture_img_path "$PHOTO" --output_pbr_dir "$OUT" --threads "$(nproc)" | tail -n 1
CODE=${PIPESTATUS[0]}
set -e
echo "  worker exit code: $CODE"
for f in albedo.png normal.png roughness.png height.png pbr_info.json qmai_route.json; do
  [ -f "$OUT/$f" ] && echo "  wrote $OUT/$f"
done
[ -f "$OUT/qmai_route.json" ] && echo "  route report: $(tr -d '\r\n' < "$OUT/qmai_route.json")"
exit "$CODE"
