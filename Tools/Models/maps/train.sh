#!/usr/bin/env bash
# Regenerates the procedural map data, trains the photo-to-maps network with its fixed seed and
# writes g.onnx and manifest.json beside this script (the build stages them). About 25 minutes on 4
# threads of a busy 8-core machine. Needs python3-torch, python3-onnx and python3-numpy.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
# Idle worker threads sleep instead of spinning: the machine is shared.
export OMP_WAIT_POLICY=PASSIVE
/usr/bin/python3 "$HERE/train.py" --out "$OUT" --seed 36 --steps 3000 --threads "${VELMORA_TRAIN_THREADS:-4}" "$@"
mv "$OUT/g.onnx" "$HERE/g.onnx"
mv "$OUT/manifest.json" "$HERE/manifest.json"
echo "maps: wrote $HERE/g.onnx and $HERE/manifest.json"
