#!/usr/bin/env bash
# Trains the still upscaler with its fixed seed: the 2x network, then the 4x network (one wider and
# deeper stage, taught mostly on photographs: the material renders are a few, as they teach little
# about photographs at 4x). A network ships only when it beats bicubic by at least 0.5 dB on the held-out
# photographs; otherwise that scale ships plain bicubic resampling with the same contract. Writes
# model_x2.onnx, model_x4.onnx and the manifests beside this script (the build stages them). About
# 30 minutes on 3-4 threads of a busy shared machine. Needs python3-torch, python3-onnx,
# python3-numpy and python3-skimage (its data photographs).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
export OMP_WAIT_POLICY=PASSIVE
THREADS=${VELMORA_TRAIN_THREADS:-4}
gain() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["metrics"]["gain_db"])' "$1"; }
enough() { /usr/bin/python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) >= 0.5 else 1)' "$1"; }

/usr/bin/python3 "$HERE/train.py" --out "$OUT" --scale 2 --seed 36 --steps 2500 --threads "$THREADS"
/usr/bin/python3 "$HERE/train.py" --out "$OUT/x4" --scale 4 --seed 36 --steps 3000 --threads "$THREADS" \
  --width 48 --depth 6 --renders 10
for SCALE in 2 4; do
  FROM=$OUT
  [ "$SCALE" = 4 ] && FROM=$OUT/x4
  GAIN=$(gain "$FROM/manifest_x$SCALE.json")
  if enough "$GAIN"; then
    mv "$FROM/model_x$SCALE.onnx" "$HERE/model_x$SCALE.onnx"
    mv "$FROM/manifest_x$SCALE.json" "$HERE/manifest_x$SCALE.json"
    echo "upscaler: x$SCALE network ships (+$GAIN dB over bicubic)"
  else
    /usr/bin/python3 "$HERE/train.py" --out "$OUT/bicubic" --scale "$SCALE" --bicubic
    mv "$OUT/bicubic/model_x$SCALE.onnx" "$HERE/model_x$SCALE.onnx"
    rm -f "$HERE/manifest_x$SCALE.json"
    echo "upscaler: x$SCALE network gained only $GAIN dB over bicubic; bicubic resampling ships"
  fi
done
