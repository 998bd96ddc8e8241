#!/usr/bin/env bash
# Installs every build and test dependency of the project. Quiet and quick when all
# are present: each step checks before it fetches, and apt lists are refreshed only
# when something is missing. Fetched files go under build/third_party (never committed).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TP=${VELMORA_THIRD_PARTY:-$ROOT/build/third_party}
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

APT_PACKAGES=(
  cmake ninja-build ccache pkg-config g++ clang-format-14 llvm-14
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev zlib1g-dev
  libssl-dev libcurl4-openssl-dev libopencv-dev libturbojpeg0-dev libwebp-dev webp libpng-dev libopenexr-dev
  libassimp-dev libtinyobjloader-dev libembree-dev libtbb-dev libwebsocketpp-dev libasio-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev ffmpeg
  python3-onnx python3-websockets zbar-tools curl openssl libuv1-dev node-acorn node-undici node-cjs-module-lexer
  dpkg-dev debian-archive-keyring ca-certificates xz-utils
  libcgal-dev libgmp-dev libmpfr-dev
)

# Only for ./run models (install-deps.sh models): training the committed networks. Tests never train.
MODEL_PACKAGES=(python3-torch python3-onnx python3-numpy python3-skimage)
if [ "${1:-}" = models ]; then
  APT_PACKAGES+=("${MODEL_PACKAGES[@]}")
fi
# Only for the peer benchmark (install-deps.sh peer): the other renderer it measures against.
if [ "${1:-}" = peer ]; then
  APT_PACKAGES+=(blender)
fi

say() { printf '[install-deps] %s\n' "$*"; }

install_apt_packages() {
  local missing
  missing=$( (dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${APT_PACKAGES[@]}" 2>&1 || true) |
    awk '/^dpkg-query: no packages found matching/ {print $NF; next} $2 != "installed" {print $1}' || true)
  [ -n "$missing" ] || return 0
  say "installing Debian packages:" $missing
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# The archive address comes from the machine's own apt sources, so none is written here.
debian_archive_uri() {
  local uri=
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "install-deps: no Debian archive found in the apt sources" >&2; exit 1; }
  printf '%s' "$uri"
}

# A private apt configuration (own sources, lists and cache) that reaches trixie binaries
# and bookworm binaries and sources without touching the machine's configuration.
APT_PRIVATE=$TP/apt
apt_private() {
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_PRIVATE/etc" \
    -o Dir::State::Lists="$APT_PRIVATE/lists" -o Dir::Cache="$APT_PRIVATE/cache" \
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
apt_private_ready=0
prepare_apt_private() {
  [ "$apt_private_ready" -eq 0 ] || return 0
  local uri
  uri=$(debian_archive_uri)
  mkdir -p "$APT_PRIVATE/etc" "$APT_PRIVATE/lists/partial" "$APT_PRIVATE/cache/archives/partial"
  printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" >"$APT_PRIVATE/etc/trixie.sources"
  printf 'Types: deb deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" >"$APT_PRIVATE/etc/bookworm.sources"
  apt_private update >/dev/null
  apt_private_ready=1
}

# Downloads one binary package of a suite into $2 and unpacks it into $3.
fetch_deb() {
  local package=$1 work=$2 dest=$3
  mkdir -p "$work" "$dest"
  (cd "$work" && apt_private download "$package" >/dev/null 2>&1)
  local name=${package%%[/=]*}
  local deb
  deb=$(ls "$work"/"${name}"_*.deb | head -n 1)
  dpkg-deb -x "$deb" "$dest"
}

install_onnxruntime_headers() {
  local dest=$TP/onnxruntime
  [ -f "$dest/include/onnxruntime_c_api.h" ] && return 0
  say "fetching ONNX Runtime headers"
  prepare_apt_private
  local work
  work=$(mktemp -d)
  fetch_deb libonnxruntime-dev/trixie "$work" "$work/x"
  mkdir -p "$dest/include"
  cp "$work"/x/usr/include/onnxruntime/*.h "$dest/include/"
  rm -rf "$work"
}

install_onnxruntime_library() {
  local dest=$TP/onnxruntime
  [ -f "$dest/lib/libonnxruntime.so.1.20.1" ] && return 0
  say "fetching the ONNX Runtime 1.20.1 library"
  local work
  work=$(mktemp -d)
  (cd "$work" && npm pack --silent --ignore-scripts onnxruntime-node@1.20.1 >/dev/null)
  tar -xzf "$work"/onnxruntime-node-1.20.1.tgz -C "$work" \
    package/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1
  mkdir -p "$dest/lib"
  cp "$work"/package/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1 "$dest/lib/"
  ln -sf libonnxruntime.so.1.20.1 "$dest/lib/libonnxruntime.so.1"
  rm -rf "$work"
}

install_earcut() {
  local dest=$TP/earcut
  [ -f "$dest/include/mapbox/earcut.hpp" ] && return 0
  say "fetching the earcut header"
  prepare_apt_private
  local work
  work=$(mktemp -d)
  (cd "$work" && apt_private source --download-only -t bookworm python-mapbox-earcut >/dev/null 2>&1)
  tar -xzf "$work"/python-mapbox-earcut_*.orig.tar.gz -C "$work"
  local src
  src=$(dirname "$(find "$work" -path '*/include/mapbox/earcut.hpp' | head -n 1)")
  mkdir -p "$dest/include/mapbox"
  cp "$src/earcut.hpp" "$dest/include/mapbox/"
  cp "$src/LICENSE" "$dest/LICENSE"
  rm -rf "$work"
}

# Node.js 18 as a library: Debian's libnode108 conflicts with the machine's Node.js,
# so it is unpacked into a private prefix instead of installed.
install_libnode() {
  local dest=$TP/libnode
  [ -f "$dest/usr/include/node/node.h" ] && [ -e "$dest/usr/lib/x86_64-linux-gnu/libnode.so.108" ] && return 0
  say "fetching the Node.js 18 library"
  prepare_apt_private
  local work
  work=$(mktemp -d)
  fetch_deb libnode108/bookworm "$work" "$dest"
  fetch_deb libnode-dev/bookworm "$work" "$dest"
  rm -rf "$work"
}

install_apt_packages
install_onnxruntime_headers
install_onnxruntime_library
install_earcut
install_libnode
