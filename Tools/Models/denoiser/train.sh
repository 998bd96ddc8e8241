#!/usr/bin/env bash
# Renders the denoiser's data with the project's path tracer, trains the network and writes the models
# and the test fixture into the tree. Usage: Tools/Models/denoiser/train.sh BUILD_DIR
# About 45 minutes of rendering on 5 processes and 35 minutes of training on 4 threads; see README.md.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
BUILD=${1:?usage: train.sh BUILD_DIR}
HERE=$ROOT/Tools/Models/denoiser
WORK=$BUILD/models/denoiser
PROCESSES=${VELMORA_MODEL_PROCESSES:-5}
SCENES_PER_PROCESS=14

cmake --build "$BUILD" -j 6 --target MakeDenoiserData
TOOL=$BUILD/bin/MakeDenoiserData
rm -rf "$WORK/data" "$WORK/heldout"
mkdir -p "$WORK/data" "$WORK/heldout" "$WORK/logs"

# Training crops: seeds 1 .. PROCESSES * 14, four crops of 128 x 128 each, the reference at 1024 spp.
pids=()
for p in $(seq 0 $((PROCESSES - 1))); do
  "$TOOL" crops --out "$WORK/data" --scenes $SCENES_PER_PROCESS --shots 4 --first $((1 + p * SCENES_PER_PROCESS)) \
    --size 128 --ref-spp 1024 --threads 2 >"$WORK/logs/gen_$p.log" 2>&1 &
  pids+=($!)
done
# The held-out scenes, never trained on: validation crops and the committed test fixture.
"$TOOL" heldout --out "$WORK/heldout" --scene interior --size 128 --ref-spp 1024 --threads 2
"$TOOL" heldout --out "$WORK/heldout" --scene product --size 128 --ref-spp 1024 --threads 2
"$TOOL" fixture --out "$ROOT/Tools/Fixtures/nne/denoiser" --spp 16 --ref-spp 4096 --threads 2
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "train.sh: data rendering failed (see $WORK/logs)" >&2; exit 1; }
done

# Debian's interpreter: torch and onnx are its packages.
cd "$HERE"
"${VELMORA_MODEL_PYTHON:-/usr/bin/python3}" train.py --data "$WORK/data" --heldout "$WORK/heldout" --out "$HERE/models" --steps "${VELMORA_DENOISER_STEPS:-3000}" \
  --threads 4 --batch 12 --crop 80
rm -f "$HERE/models/denoiser.pt"
