#!/usr/bin/env bash
# Builds the library, the programs and the whole test suite once more with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs it.
# Any sanitizer report fails the test it happens in.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

[[ "${CORVEL_SETUP_DONE:-}" == 1 ]] || bash scripts/setup.sh --tests
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_SANITIZE=ON \
      -DCORVEL_BENCHMARKS=OFF
cmake --build build-asan -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
