#!/usr/bin/env bash
# Regenerates the procedural map data, trains the photo-to-maps network with its fixed seed in three
# phases (3000 steps on 96-px crops; 1500 steps at a lower rate with more weight on the height; 2500
# steps on 256-px crops of 384-px materials, so the wide relief the context branch sees is taught) and
# writes g.onnx and manifest.json beside this script (the build stages them). About 100 minutes on 4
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
mv "$OUT/phase3/g.onnx" "$HERE/g.onnx"
mv "$OUT/phase3/manifest.json" "$HERE/manifest.json"
echo "maps: wrote $HERE/g.onnx and $HERE/manifest.json"
