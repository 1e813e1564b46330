#!/usr/bin/env bash
# Sets up, builds (Release unless CORVEL_BUILD_TYPE says otherwise) and runs every test;
# then the same suite built with AddressSanitizer and UBSan (scripts/sanitize.sh), and a
# bounded run of every fuzz target (scripts/fuzz.sh, CORVEL_FUZZ_SECONDS each, default 30).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
export CORVEL_SETUP_DONE=1
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
cmake --build build -j2
# Two cores; tests that need an X or sound server start private ones, so -j2 is safe.
ctest --test-dir build --output-on-failure -j2

bash scripts/sanitize.sh
bash scripts/fuzz.sh "${CORVEL_FUZZ_SECONDS:-30}"
