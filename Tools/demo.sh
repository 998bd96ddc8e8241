#!/usr/bin/env bash
# What ./run demo runs: the main program on the demo project, whose Main script starts, uses the
# reflected API and asks the program to quit; then one AI map generation, end to end, through the
# staged worker program and map library, on a generated wood photograph.
set -euo pipefail
BUILD=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROJECT=$ROOT/Samples/DemoProject

# --- Network services: a local file server and a WebSocket client for Main.js (NetworkDemo.js) ---
NET=$PROJECT/Saved/NetworkDemo
mkdir -p "$NET/files"
# Downloads never replace a file: start from an empty folder.
rm -f "$NET/downloaded_sample.png"
/usr/bin/python3 "$ROOT/Tools/Fixtures/demo/make_wood_photo.py" "$NET/files/sample.png" 256
WS_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
coproc PEERS { exec /usr/bin/python3 "$ROOT/Tools/Fixtures/demo/demo_network_peers.py" "$NET/files" "$WS_PORT"; }
NET_PEERS_PID=$PEERS_PID
exec {PEERS_OUT}<&"${PEERS[0]}"
read -r _ FILE_PORT <&"$PEERS_OUT"
# The client's reply line, shown after the program's output.
cat <&"$PEERS_OUT" > "$NET/client.log" &
trap 'kill "$NET_PEERS_PID" 2>/dev/null || true' EXIT
export VELMORA_DEMO_FILE_URL="http://127.0.0.1:$FILE_PORT/sample.png"
export VELMORA_DEMO_WS_PORT=$WS_PORT
export VELMORA_DEMO_SAVE_DIR=$NET
echo "Network services: file server on 127.0.0.1:$FILE_PORT, WebSocket server to listen on port $WS_PORT"
# --- end of network services ---

# --- AI material client: Main.js turns this photograph into maps through the QMAI plugin. ---
mkdir -p "$PROJECT/Saved/AIMaps"
/usr/bin/python3 "$ROOT/Tools/Fixtures/demo/make_wood_photo.py" "$PROJECT/Saved/AIMaps/wood_photo.png" 512
# --- end of the AI material client block ---

# --- Run-time content: the pak and WebP image the build made ---
DEMO_CONTENT=$BUILD/demo-content
export VELMORA_DEMO_PAK=$DEMO_CONTENT/DemoContent.pak
export VELMORA_DEMO_PAK_MOUNT=$PROJECT/Content/
export VELMORA_DEMO_WEBP=$DEMO_CONTENT/demo.webp
# The key setting goes into the project's config (not the command line, which the log records).
mkdir -p "$PROJECT/Config"
printf '[/Script/PakPlugin.PakUtil]\nPakEncryptionKey=%s\n' "$(cat "$DEMO_CONTENT/demo.key")" > "$PROJECT/Config/DefaultGame.ini.tmp"
mv "$PROJECT/Config/DefaultGame.ini.tmp" "$PROJECT/Config/DefaultGame.ini"
# --- end of run-time content ---

# Switches the blocks below add to the main program's command line.
DEMO_ARGS=()

# --- Distance fields: a small generated model for Main.js to load (DistanceFieldDemo.js) ---
DF_DIR=$PROJECT/Saved/DistanceField
mkdir -p "$DF_DIR"
rm -f "$DF_DIR/DemoBox.df"
cat > "$DF_DIR/DemoBox.obj" <<'OBJ'
# A 100-unit box
v -50 -50 -50
v 50 -50 -50
v 50 50 -50
v -50 50 -50
v -50 -50 50
v 50 -50 50
v 50 50 50
v -50 50 50
f 1 3 2
f 1 4 3
f 5 6 7
f 5 7 8
f 1 2 6
f 1 6 5
f 2 3 7
f 2 7 6
f 3 4 8
f 3 8 7
f 4 1 5
f 4 5 8
OBJ
export VELMORA_DEMO_MODEL=$DF_DIR/DemoBox.obj
export VELMORA_DEMO_DF_FILE=$DF_DIR/DemoBox.df
# --- end of distance fields ---

# --- Colour picker: Main.js shows one; the input script drags on its wheel and types a hex value ---
SLATE_RECORD=$PROJECT/Saved/SlateRecord
rm -rf "$SLATE_RECORD"
export VELMORA_DEMO_COLOR_PICKER=1
# The window is tall enough for the whole picker, hex entry included.
DEMO_ARGS+=(-ResX=360 -ResY=400 "-SlateRecord=$SLATE_RECORD" "-InputScript=$PROJECT/Content/DemoInput.jsonl")
# --- end of colour picker ---
# --- The user's pawn: the input script clicks a model and drags its X arrow into a wall (PawnDemo.js) ---
export VELMORA_DEMO_PAWN=1
export VELMORA_DEMO_LIGHT_DIR=$PROJECT/Saved/LightDemo
rm -rf "$VELMORA_DEMO_LIGHT_DIR"
# --- end of the pawn ---

echo "Velmora demo 1/2: the main program runs the demo project's Main script."
# -Frames only bounds a script that never asks to quit.
# The video smoke check refuses to replace an earlier run's movie: start from an empty folder.
rm -rf "$PROJECT/Saved/RenderExport/VideoSmoke/demo"
"$BUILD/stage/Velmora" -Project="$PROJECT" -Frames=1500 "${DEMO_ARGS[@]}" 2>&1 | sed -e 's/^\[[^]]*\]\[ *[0-9]*\]/ /'
# --- Network services ---
kill "$NET_PEERS_PID" 2>/dev/null || true
cat "$NET/client.log"
[ -f "$NET/downloaded_sample.png" ] && echo "  downloaded: $NET/downloaded_sample.png"
# --- end of network services ---
echo "  log file: $PROJECT/Saved/Logs/Velmora.log"
[ -f "$PROJECT/Saved/RenderExport/DemoStill.png" ] && echo "  still (Lumen, lit interior): $PROJECT/Saved/RenderExport/DemoStill.png"
[ -f "$PROJECT/Saved/RenderExport/DemoStillRT.png" ] && echo "  still (RayTracing): $PROJECT/Saved/RenderExport/DemoStillRT.png"
for f in sphere.webp cover.webp; do
  [ -f "$PROJECT/Saved/RenderExport/DemoPanorama/$f" ] && echo "  panorama: $PROJECT/Saved/RenderExport/DemoPanorama/$f"
done
# The video smoke run's verdict and movie, from this run's part of the log (the file keeps earlier runs).
awk '/Velmora starting/ { n = 0 } { run[n++] = $0 } END { for (i = 0; i < n; i++) print run[i] }' \
  "$PROJECT/Saved/Logs/Velmora.log" | grep -o 'VIDEO_SMOKE \(PASS\|FAIL\).*' | sed -e 's/^/  video: /' || true
[ -f "$PROJECT/Saved/RenderExport/DemoStillPT.png" ] && echo "  path-traced still: $PROJECT/Saved/RenderExport/DemoStillPT.png"
awk '/Velmora starting/ { n = 0 } { run[n++] = $0 } END { for (i = 0; i < n; i++) print run[i] }' \
  "$PROJECT/Saved/Logs/Velmora.log" | grep -o 'Main: path-traced still [0-9.]* s through.*' | sed -e 's/^Main: /  /' || true
grep -o '\[PTExport\] summary.*' "$PROJECT/Saved/Logs/Velmora.log" | tail -n 1 | sed -e 's/^/  /' || true
# --- Denoisers: the registrations and the runtime fallback of the path-traced viewport ---
# The log file keeps earlier runs: only this run's lines, from its start line on.
awk '/Velmora starting/ { n = 0 } { run[n++] = $0 } END { for (i = 0; i < n; i++) print run[i] }' \
  "$PROJECT/Saved/Logs/Velmora.log" | grep -E 'event=register |Created model instance|event=runtime-create-result' \
  | sed -e 's/^\[[^]]*\]\[ *[0-9]*\]/  denoisers: /' || true
# --- end of denoisers ---
# --- Distance fields ---
[ -f "$VELMORA_DEMO_DF_FILE" ] && echo "  distance field: $VELMORA_DEMO_DF_FILE, $(stat -c %s "$VELMORA_DEMO_DF_FILE") bytes"
# --- end of distance fields ---
# --- Colour picker ---
LAST_FRAME=$(ls "$SLATE_RECORD"/frame_*.png 2>/dev/null | tail -n 1)
[ -n "$LAST_FRAME" ] && echo "  colour picker: recorded frame $LAST_FRAME"
LIGHT_FRAME=$(ls "$VELMORA_DEMO_LIGHT_DIR"/*.png 2>/dev/null | tail -n 1)
[ -n "$LIGHT_FRAME" ] && echo "  light editor: range circles in $LIGHT_FRAME; the icon in the recorded paint under $SLATE_RECORD"
# --- end of colour picker ---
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
# --- AI maps on a stone photograph (a held-out procedural material), and the route the worker took ---
STONE=$OUT/stone
mkdir -p "$STONE"
/usr/bin/python3 "$ROOT/Tools/Models/maps/make_heldout.py" --out "$STONE" --size 512 --families stone
echo "  stone photograph: $STONE/stone_photo.png"
set +e
"$STAGE/QMAIRunner/Linux/QMAIRunner" --material_type stone --dll_path "$STAGE/Orvantis/libOrvantis.so" \
  -- --texture_img_path "$STONE/stone_photo.png" --output_pbr_dir "$STONE/maps" --threads "$(nproc)" | tail -n 1
echo "  stone worker exit code: ${PIPESTATUS[0]}"
set -e
# The stone report carries every block's rectangle: the route and its gates are what a reader wants.
[ -f "$STONE/maps/qmai_route.json" ] && echo "  stone route: $(/usr/bin/python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["route"], "blocked:", ", ".join(r["blocked"]) or "none")' "$STONE/maps/qmai_route.json")"
# --- end of the stone photograph block ---
exit "$CODE"
