#!/usr/bin/env bash
# Trains the profile for a profile-guided Release build; the build calls it
# (cmake/pgo.cmake), nobody else needs to. Builds an instrumented vantor_run
# and benchmark in TRAIN_DIR, runs them on the benchmark workloads, an
# example and the soak program, and copies the profiles (*.gcda) to the same
# places under BUILD_DIR, where the compiler of that build looks for them.
# A part that cannot run (no pasmo, no z80ex) is skipped: the build then uses
# a partial profile, or none.
# Usage: scripts/pgo_train.sh SOURCE_DIR TRAIN_DIR BUILD_DIR CXX_COMPILER C_COMPILER
set -euo pipefail

source_dir="$1" train_dir="$2" build_dir="$3" cxx="$4" cc="$5"
# The outer build's make must not hand its job server to this one.
unset MAKEFLAGS MFLAGS MAKELEVEL

cmake -S "$source_dir" -B "$train_dir" -DCMAKE_BUILD_TYPE=Release -DCORVEL_PGO=OFF \
    -DCORVEL_PGO_GENERATE=ON -DCORVEL_GUI=OFF -DCORVEL_TESTS=OFF -DCORVEL_BENCHMARKS=ON \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$train_dir" --target vantor_run --parallel 2 >/dev/null
find "$train_dir" -name '*.gcda' -delete

run="$train_dir/vantor_run"
# The benchmark's workloads, through the processor benchmark and as images
# through vantor_run, where the whole program is measured.
if cmake --build "$train_dir" --target corvel_bench z80ex_run --parallel 2 >/dev/null 2>&1; then
    "$train_dir/bench/corvel_bench" --benchmark_min_time=0.05 >/dev/null 2>&1
    "$train_dir/bench/z80ex_run" --write-images "$train_dir"
    for workload in counting_loop memory_alu_mix; do
        "$run" --quiet --frames 200 "$train_dir/$workload.bin" </dev/null >/dev/null
    done
else
    echo "pgo_train.sh: no benchmark (z80ex missing?), trained without its workloads"
fi
keys='hello, world\nthe quick brown fox jumps over the lazy dog\n0123456789\n'
if command -v pasmo >/dev/null; then
    pasmo -I "$source_dir/examples" "$source_dir/examples/echo_im1.asm" "$train_dir/echo_im1.bin"
    "$run" --quiet --frames 100 --input "$keys" "$train_dir/echo_im1.bin" </dev/null >/dev/null
    pasmo "$source_dir/tests/soak/soak.asm" "$train_dir/soak.bin"
    "$run" --quiet --frames 100 --input "$keys$keys$keys" "$train_dir/soak.bin" </dev/null >/dev/null
else
    echo "pgo_train.sh: no pasmo, trained without the example and the soak program"
fi
# The boot program, and the trace's per-step path.
"$run" --quiet --frames 5 </dev/null >/dev/null
"$run" --quiet --frames 1 --trace /dev/null </dev/null >/dev/null

cd "$train_dir"
find . -name '*.gcda' | while read -r profile; do
    mkdir -p "$build_dir/$(dirname "$profile")"
    cp "$profile" "$build_dir/$profile"
done
