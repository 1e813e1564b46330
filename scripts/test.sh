#!/usr/bin/env bash
# Sets up, builds (Release unless CORVEL_BUILD_TYPE says otherwise) and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
cmake --build build -j2
# Two cores; tests that need an X or sound server start private ones, so -j2 is safe.
exec ctest --test-dir build --output-on-failure -j2
