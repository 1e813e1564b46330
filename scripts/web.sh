#!/usr/bin/env bash
# Builds the web page into build-web/: index.html, page.js, vantor_web.js and
# vantor_web.wasm, which any static web server can serve as they are. Sets up
# what it needs first (scripts/setup.sh --web: emscripten, chromium, raylib for
# the web). The build tree itself is build-web/cmake.
set -Eeuo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

trap 'status=$?; printf "web: error: %s failed (exit %d); see the messages above\n" "$STEP" "$status" >&2' ERR
STEP="set-up (scripts/setup.sh --web)"
bash scripts/setup.sh --web
# Debian's emscripten needs Debian's node modules (acorn) when node is not Debian's own.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
STEP="web configure (emcmake cmake -S . -B build-web/cmake)"
emcmake cmake -S . -B build-web/cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
STEP="web build (cmake --build build-web/cmake)"
cmake --build build-web/cmake -j"$(nproc)"
printf 'web: the page is in build-web/ (%s bytes: %s)\n' \
    "$(cat build-web/index.html build-web/page.js build-web/vantor_web.js build-web/vantor_web.wasm | wc -c)" \
    "index.html page.js vantor_web.js vantor_web.wasm"
