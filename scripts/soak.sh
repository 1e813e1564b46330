#!/usr/bin/env bash
# Soak run: vantor_run keeps a busy program (interrupt-driven echo under a
# continuous stream of keys, an LDIR through all memory, terminal scrolling)
# going for INSTRUCTIONS instructions (default 10^9), and checks that every key
# was taken and that resident memory and allocation calls do not grow with the
# length of the run. Usage: scripts/soak.sh [INSTRUCTIONS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

instructions="${1:-1000000000}"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
cmake --build build -j"$(nproc)" --target vantor_run corvel_soak_probe
exec python3 tests/soak/soak.py --run build/vantor_run --probe build/tests/soak/soak_probe.so \
    --source tests/soak/soak.asm --instructions "$instructions"
