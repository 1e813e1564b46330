#!/usr/bin/env bash
# Sets up, builds (Release unless CORVEL_BUILD_TYPE says otherwise) and starts the GUI.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
cmake --build build -j2
exec build/vantor_gui "$@"
