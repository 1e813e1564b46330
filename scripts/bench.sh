#!/usr/bin/env bash
# Builds the benchmarks in Release (profile-guided only with -DCORVEL_PGO=ON,
# which is off by default) and runs them:
# - the whole program: vantor_run --quiet on the benchmark's workloads as
#   images, beside z80ex running them, as a ratio (bench/whole_program.py);
# - the processor: emulated instructions per host second of our batch run and
#   step and of z80ex on the same workloads, and the ratios ours / z80ex;
# each as medians of interleaved runs, with the load average at start and end.
# Every run is pinned to one processor core (CORVEL_BENCH_CPU, default 0), so
# that ours and z80ex share a core: the cores of a virtual machine can run at
# very different speeds at the same moment.
# Extra arguments go to Google Benchmark, e.g.
#   scripts/bench.sh --benchmark_min_time=3
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVEL_BENCH_BUILD_DIR:-$ROOT/build-bench}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORVEL_GUI=OFF -DCORVEL_TESTS=OFF \
    -DCORVEL_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" --target corvel_bench vantor_run z80ex_run -j"$(nproc)"

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
cpu="${CORVEL_BENCH_CPU:-0}"
pinned=(taskset -c "$cpu")
"${pinned[@]}" true || { echo "bench: cannot run on processor core $cpu (CORVEL_BENCH_CPU)" >&2; exit 2; }
echo "bench: load average at start: $(loadavg); running on processor core $cpu"
# The whole program first: vantor_run --quiet beside z80ex_run on the same
# images, in interleaved rounds (2,000 frames, so that process start-up is
# under 1% of a run), as medians.
"${pinned[@]}" python3 "$ROOT/bench/whole_program.py" --run "$BUILD/vantor_run" --reference "$BUILD/bench/z80ex_run" \
    --frames "${CORVEL_BENCH_FRAMES:-2000}" --repetitions "${CORVEL_BENCH_REPETITIONS:-11}"
# Then the processor alone: medians of interleaved repetitions, so that a busy
# machine slows ours and z80ex alike and the ratios stay meaningful.
"${pinned[@]}" "$BUILD/bench/corvel_bench" --benchmark_min_time=0.5 --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
echo "bench: load average at end: $(loadavg)"
