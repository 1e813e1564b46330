#!/usr/bin/env bash
# Builds the benchmark in Release and runs it: emulated instructions per host
# second of our processor and of z80ex on the same workloads, and the ratio
# ours / z80ex per workload. Extra arguments go to Google Benchmark, e.g.
#   scripts/bench.sh --benchmark_min_time=3
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVEL_BENCH_BUILD_DIR:-$ROOT/build-bench}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORVEL_GUI=OFF -DCORVEL_TESTS=OFF \
    -DCORVEL_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" --target corvel_bench -j"$(nproc)"

# Medians of interleaved repetitions, so that a busy machine slows both cores
# alike and the ratios stay meaningful.
exec "$BUILD/bench/corvel_bench" --benchmark_min_time=0.5 --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
