#!/usr/bin/env bash
# Sets up, builds (Release unless CORVEL_BUILD_TYPE says otherwise) and starts the GUI.
set -Eeuo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

STEP="set-up (scripts/setup.sh)"
trap 'status=$?; ((BASH_SUBSHELL)) || printf "run: error: %s failed (exit %d); fix what the messages above name and run scripts/run.sh again\n" "$STEP" "$status" >&2' ERR
bash scripts/setup.sh
STEP="configure (cmake -S . -B build)"
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
STEP="build (cmake --build build)"
cmake --build build -j"$(nproc)"
trap - ERR
exec build/vantor_gui "$@"
