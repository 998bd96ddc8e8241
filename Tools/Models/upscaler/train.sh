#!/usr/bin/env bash
# Trains the still upscaler with its fixed seed: the 2x network, then the 4x chain of two 2x stages
# started from it, and writes model_x2.onnx, model_x4.onnx and their manifests beside this script
# (the build stages them). About 20 minutes on 4 threads of a busy 8-core machine. Needs
# python3-torch, python3-onnx, python3-numpy and python3-skimage (its data photographs).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
export OMP_WAIT_POLICY=PASSIVE
THREADS=${VELMORA_TRAIN_THREADS:-4}
/usr/bin/python3 "$HERE/train.py" --out "$OUT" --scale 2 --seed 36 --steps 2500 --threads "$THREADS"
/usr/bin/python3 "$HERE/train.py" --out "$OUT" --scale 4 --seed 36 --steps 800 --threads "$THREADS" \
  --init-x2 "$OUT/model_x2.onnx"
for f in model_x2.onnx model_x4.onnx manifest_x2.json manifest_x4.json; do
  mv "$OUT/$f" "$HERE/$f"
done
echo "upscaler: wrote $HERE/model_x2.onnx and $HERE/model_x4.onnx"
