#!/usr/bin/env bash
# Regenerates the procedural map data, trains the photo-to-maps network with its fixed seeds in four
# phases (3000 steps on 96-px crops; 1500 steps at a lower rate with more weight on the height; 2500
# steps on 256-px crops of 384-px materials, so the wide relief the context branch sees is taught;
# 1400 steps on fresh 384-px materials at half that rate with still more weight on the height) and
# writes g.onnx and manifest.json beside this script (the build stages them). About two hours on 4-6
# threads of a busy shared machine. Needs python3-torch, python3-onnx and python3-numpy.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
# Idle worker threads sleep instead of spinning: the machine is shared.
export OMP_WAIT_POLICY=PASSIVE
THREADS=${VELMORA_TRAIN_THREADS:-4}
/usr/bin/python3 "$HERE/train.py" --out "$OUT/phase1" --seed 36 --steps 3000 --threads "$THREADS"
/usr/bin/python3 "$HERE/train.py" --out "$OUT/phase2" --seed 36 --steps 1500 --lr 1e-3 --height-weight 1.0 \
  --threads "$THREADS" --init "$OUT/phase1/g.onnx"
/usr/bin/python3 "$HERE/train.py" --out "$OUT/phase3" --seed 36 --samples 600 --size 384 --crop 256 --batch 4 \
  --steps 2500 --lr 1e-3 --height-weight 1.0 --val-samples 32 --eval-every 250 --threads "$THREADS" \
  --init "$OUT/phase2/g.onnx"
/usr/bin/python3 "$HERE/train.py" --out "$OUT/phase4" --seed 38 --samples 500 --size 384 --crop 256 --batch 4 \
  --steps 1400 --lr 5e-4 --height-weight 1.5 --val-samples 32 --eval-every 200 --threads "$THREADS" \
  --init "$OUT/phase3/g.onnx"
mv "$OUT/phase4/g.onnx" "$HERE/g.onnx"
mv "$OUT/phase4/manifest.json" "$HERE/manifest.json"
echo "maps: wrote $HERE/g.onnx and $HERE/manifest.json"
