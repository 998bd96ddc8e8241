#!/usr/bin/env bash
# What ./run demo runs until the main program exists: one AI map generation, end to end, through
# the staged worker program and map library, on a generated wood photograph.
set -euo pipefail
BUILD=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
STAGE=$BUILD/stage/Plugins/QMAI/ThirdParty
OUT=$ROOT/Samples/DemoProject/Saved/AIMaps
mkdir -p "$OUT"
PHOTO=$OUT/wood_photo.png
/usr/bin/python3 "$ROOT/Tools/Fixtures/demo/make_wood_photo.py" "$PHOTO" 512

echo "Velmora demo: AI material maps from a photograph (the main program is not built yet)."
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
