#!/usr/bin/env bash
# Builds Tessera, authors a sample title set, and runs the main job on it:
# tessera-cli info and list; with a display, the window opens on the same set.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tessera-cli $( [ -n "${DISPLAY:-}" ] && echo tessera )
scripts/make-sample.sh sample
vobs=(sample/VIDEO_TS/VTS_01_*.VOB)
echo "== tessera-cli info =="
build/src/cli/tessera-cli info "${vobs[@]}"
echo "== tessera-cli list --commands =="
build/src/cli/tessera-cli list --commands "${vobs[@]}"
if [ -n "${DISPLAY:-}" ]; then
  echo "== opening the window =="
  build/src/ui/tessera "${vobs[@]}"
fi
