#!/usr/bin/env bash
# The peer benchmark: the same 640x360 interior exported by our path tracer through CaptureStill on
# the staged program and rendered by Cycles (Debian's blender, CPU), timed back to back in
# alternation, each image measured against its own renderer's converged reference. Needs blender;
# without it prints a skip line and succeeds. Never part of the tests or CI.
#
# usage: Tools/Benchmarks/CyclesPeer/run.sh [build folder]
# Settings (environment):
#   VELMORA_PEER_ROUNDS        timed rounds (default 2)
#   VELMORA_PEER_THREADS       threads and CPUs of each timed render (default 8)
#   VELMORA_PEER_CPUS          the CPUs every timed render is pinned to (default 0..THREADS-1)
#   VELMORA_PEER_SPP           our undenoised series (default "16 32 64 128 256 512")
#   VELMORA_PEER_DENOISED_SPP  our denoised series (default "4 8 16 32 64 128")
#   VELMORA_PEER_CYCLES_SPP    Cycles' samples (default 256)
#   VELMORA_PEER_REF_OURS / VELMORA_PEER_REF_CYCLES  reference samples (default 4096 each); the
#                              references are kept under the build folder and made again only when
#                              the scene, a script, the program or the peer changes
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)

if ! command -v blender >/dev/null 2>&1; then
  echo "CyclesPeer: skipped (blender is not installed; Tools/install-deps.sh peer installs it)"
  exit 0
fi
PROGRAM=$BUILD/stage/Velmora
if [ ! -x "$PROGRAM" ]; then
  echo "CyclesPeer: $PROGRAM is missing; build the Velmora target first" >&2
  exit 1
fi

ROUNDS=${VELMORA_PEER_ROUNDS:-2}
THREADS=${VELMORA_PEER_THREADS:-8}
CPUS=${VELMORA_PEER_CPUS:-0-$((THREADS - 1))}
SPP=${VELMORA_PEER_SPP:-16 32 64 128 256 512}
DENOISED_SPP=${VELMORA_PEER_DENOISED_SPP:-4 8 16 32 64 128}
CYCLES_SPP=${VELMORA_PEER_CYCLES_SPP:-256}
REF_OURS=${VELMORA_PEER_REF_OURS:-4096}
REF_CYCLES=${VELMORA_PEER_REF_CYCLES:-4096}
OUT=$BUILD/peer-bench
BLENDER=(blender -b --factory-startup --python-exit-code 1)

mkdir -p "$OUT/project/Content/JavaScript" "$OUT/reference"
python3 "$HERE/peer_scene.py" "$OUT/scene.json"
cp "$HERE/Project/Content/JavaScript/Main.js" "$OUT/project/Content/JavaScript/Main.js"
{ printf 'module.exports = '; cat "$OUT/scene.json"; printf ';\n'; } > "$OUT/project/Content/JavaScript/PeerScene.js.tmp"
mv "$OUT/project/Content/JavaScript/PeerScene.js.tmp" "$OUT/project/Content/JavaScript/PeerScene.js"

# ours JOBS OUTDIR LOG: one program run exporting each job ("u:64,d:16", see Main.js).
ours() {
  mkdir -p "$2"
  VELMORA_PEER_JOBS=$1 VELMORA_PEER_OUT=$2 taskset -c "$CPUS" \
    "$PROGRAM" -Project="$OUT/project" -NoSingleInstance > "$3.program" 2>&1 || true
  local lines
  lines=$(grep -o 'PEER ours.*' "$3.program" || true)
  [ -z "$lines" ] || printf '%s\n' "$lines" >> "$3"
  # Every job reports exactly once, with result 0; a program that ended early reports fewer.
  if grep -q 'PEER ours failed' <<< "$lines" || grep -q 'result=[1-9-]' <<< "$lines" ||
    [ "$(grep -c 'PEER ours kind=' <<< "$lines")" -ne "$(tr ',' '\n' <<< "$1" | grep -c .)" ]; then
    echo "CyclesPeer: our export failed (program output in $3.program):" >&2
    printf '%s\n' "$lines" >&2
    exit 1
  fi
}

# cycles SPP SEED OUT.exr LOG [CPUS THREADS]
cycles() {
  taskset -c "${5:-$CPUS}" "${BLENDER[@]}" -P "$HERE/cycles_render.py" -- "$OUT/scene.json" "$3" "$1" "$2" \
    "${6:-$THREADS}" > "$4.blender" 2>&1 || { tail -n 20 "$4.blender" >&2; exit 1; }
  grep -o 'PEER cycles.*' "$4.blender" >> "$4"
}

key() { cat "$@" | sha256sum | cut -c1-16; }

# References: ours on the timed CPUs, Cycles on the others at the same time when there are enough
# (their times are not measured), else one after the other. The timed rounds start once the timed
# CPUs are free; a reference still rendering on the others is waited for before the analysis.
OURS_KEY=$(key "$OUT/scene.json" "$HERE/Project/Content/JavaScript/Main.js" "$PROGRAM" <(echo "$REF_OURS"))
CYCLES_KEY=$(key "$OUT/scene.json" "$HERE/cycles_render.py" <(echo "$REF_CYCLES"; blender --version 2>/dev/null | head -n 1))
REF=$OUT/reference
OURS_PID= CYCLES_PID=
await() {
  [ -z "$1" ] || wait "$1" || { echo "CyclesPeer: a reference render failed (logs in $REF)" >&2; exit 1; }
}
if [ "$(cat "$REF/ours.key" 2>/dev/null)" != "$OURS_KEY" ] || [ ! -f "$REF/ours.exr" ]; then
  echo "CyclesPeer: our reference, $REF_OURS spp (once per scene and program)"
  rm -f "$REF/ours.key" "$REF/ours.log"
  ( ours "u:$REF_OURS" "$REF/ours" "$REF/ours.log" && mv "$REF/ours/ours_u_$REF_OURS.exr" "$REF/ours.exr" &&
    echo "$OURS_KEY" > "$REF/ours.key" ) &
  OURS_PID=$!
fi
if [ "$(cat "$REF/cycles.key" 2>/dev/null)" != "$CYCLES_KEY" ] || [ ! -f "$REF/cycles.exr" ]; then
  echo "CyclesPeer: Cycles' reference, $REF_CYCLES spp, seed 1 (once per scene and peer)"
  rm -f "$REF/cycles.key" "$REF/cycles.log"
  NPROC=$(nproc)
  if [ "$CPUS" = "0-$((THREADS - 1))" ] && [ "$NPROC" -ge $((THREADS + 4)) ]; then
    OTHER="$THREADS-$((NPROC - 1))" OTHER_THREADS=$((NPROC - THREADS))
  else
    await "$OURS_PID"
    OURS_PID=
    OTHER=$CPUS OTHER_THREADS=$THREADS
  fi
  ( cycles "$REF_CYCLES" 1 "$REF/cycles.exr" "$REF/cycles.log" "$OTHER" "$OTHER_THREADS" &&
    echo "$CYCLES_KEY" > "$REF/cycles.key" ) &
  CYCLES_PID=$!
  [ "$OTHER" != "$CPUS" ] || { await "$CYCLES_PID"; CYCLES_PID=; }
fi
await "$OURS_PID"
printf 'ours=%s\ncycles=%s\n' "$REF_OURS" "$REF_CYCLES" > "$REF/spp.txt"

jobs_of() { local kind=$1 out="" s; shift; for s in "$@"; do out+="${out:+,}$kind:$s"; done; echo "$out"; }
# shellcheck disable=SC2086
OURS_JOBS="w:4,$(jobs_of u $SPP),$(jobs_of d $DENOISED_SPP)"
rm -rf "$OUT"/round*
for ((round = 1; round <= ROUNDS; round++)); do
  LOG=$OUT/round$round.log
  DIR=$OUT/round$round
  mkdir -p "$DIR"
  : > "$LOG"
  echo "CyclesPeer: round $round of $ROUNDS (pinned to CPUs $CPUS, $THREADS threads)"
  # The renderers alternate: Cycles first in odd rounds, ours first in even ones.
  if ((round % 2)); then
    cycles "$CYCLES_SPP" 0 "$DIR/cycles_$CYCLES_SPP.exr" "$LOG"
    ours "$OURS_JOBS" "$DIR" "$LOG"
  else
    ours "$OURS_JOBS" "$DIR" "$LOG"
    cycles "$CYCLES_SPP" 0 "$DIR/cycles_$CYCLES_SPP.exr" "$LOG"
  fi
done
await "$CYCLES_PID"
"${BLENDER[@]}" -P "$HERE/peer_analyse.py" -- "$OUT" 2>&1 | grep '^CyclesPeer' | tee "$OUT/summary.txt"
