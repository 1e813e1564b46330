#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and, for each target, replays its
# regression cases (tests/fuzz/regressions/<target>/) and its seed corpus,
# then fuzzes it for the given number of seconds (default 30), one target
# after the other on one core. Empty or missing seed and regression folders
# are fine. New corpus entries stay in a scratch folder; the repository is
# never written. A crash, a sanitizer report or a failed
# check fails the script; the input that caused it is kept in
# build-fuzz/crashes/<target>/ and the log in build-fuzz/fuzz-logs/.
#
#   bash scripts/fuzz.sh          # 30 seconds per target (CI)
#   bash scripts/fuzz.sh 600      # ten minutes per target
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

SECONDS_PER_TARGET="${1:-30}"
if ! [[ "$SECONDS_PER_TARGET" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
    exit 2
fi
TARGETS=(loader terminal cpu command_line debug_files dap_messages expression)
BUILD="$ROOT/build-fuzz"

have_fuzzer_toolchain() {
    command -v clang++-14 >/dev/null 2>&1 && command -v cmake >/dev/null 2>&1 &&
        [[ -f "$(clang++-14 -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]]
}
if [[ "${CORVEL_SETUP_DONE:-}" != 1 ]] && ! have_fuzzer_toolchain; then
    bash scripts/setup.sh --fuzz
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCORVEL_FUZZ=ON -DCORVEL_GUI=OFF -DCORVEL_TESTS=OFF -DCORVEL_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/corvel-fuzz.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$BUILD/fuzz-logs"
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The failed check or sanitizer report (with the input that ran), else the log's end.
show_report() {
    local report="check failed|ERROR: |runtime error"
    if grep -q -E "$report" "$1"; then
        grep -E -B1 -A12 "$report" "$1" | head -n 40 >&2 || true
    else
        tail -n 40 "$1" >&2
    fi
}

failed=()
for target in "${TARGETS[@]}"; do
    binary="$BUILD/tests/fuzz/fuzz_$target"
    log="$BUILD/fuzz-logs/$target.log"
    crashes="$BUILD/crashes/$target"
    mkdir -p "$crashes" "$SCRATCH/$target/corpus" "$SCRATCH/$target/tmp"
    # The loader and debug_files targets write their files under TMPDIR.
    export TMPDIR="$SCRATCH/$target/tmp"

    # Seed and regression folders may be empty or missing: then the fuzzer starts from nothing.
    seeds=()
    replay=()
    for file in tests/fuzz/corpus/"$target"/* tests/fuzz/regressions/"$target"/*; do
        [[ -f "$file" ]] || continue
        replay+=("$file")
        [[ "$file" == tests/fuzz/corpus/* ]] && seeds+=("$file")
    done
    ((${#seeds[@]} == 0)) || cp "${seeds[@]}" "$SCRATCH/$target/corpus/"
    # Without file arguments the binary would fuzz instead of replaying.
    if ((${#replay[@]})) && ! "$binary" "${replay[@]}" >"$log.replay" 2>&1; then
        echo "fuzz: $target: a regression or seed case fails:" >&2
        show_report "$log.replay"
        failed+=("$target")
        continue
    fi
    echo "fuzz: $target: ${#replay[@]} regression and seed cases pass; fuzzing for ${SECONDS_PER_TARGET}s"

    dictionary=()
    [[ -f "tests/fuzz/$target.dict" ]] && dictionary=("-dict=tests/fuzz/$target.dict")
    if "$binary" "$SCRATCH/$target/corpus" "${dictionary[@]}" \
            -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=1536 \
            -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        echo "fuzz: $target: ${runs:-?} runs, ${rate:-?}/s, no crash"
    else
        echo "fuzz: $target: FAILED; input kept in $crashes/, log in $log" >&2
        show_report "$log"
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: all ${#TARGETS[@]} targets ran ${SECONDS_PER_TARGET}s each without a crash"
