#!/usr/bin/env bash
# Sets up, builds (Release unless CORVEL_BUILD_TYPE says otherwise) and runs every test;
# then the same suite built with AddressSanitizer and UBSan (scripts/sanitize.sh), and a
# bounded run of every fuzz target (scripts/fuzz.sh, CORVEL_FUZZ_SECONDS each, default 30);
# and the web page (scripts/web.sh) in headless Chromium (tests/web/page_test.mjs).
# CORVEL_TEST_STAGES picks stages, e.g. CORVEL_TEST_STAGES=release (default: all four,
# "release sanitize fuzz web").
set -Eeuo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

read -ra stages <<<"${CORVEL_TEST_STAGES:-release sanitize fuzz web}"
((${#stages[@]})) || { echo "test: CORVEL_TEST_STAGES names no stage" >&2; exit 2; }
for stage in "${stages[@]}"; do
    case "$stage" in
    release | sanitize | fuzz | web) ;;
    *)
        echo "test: unknown stage '$stage' in CORVEL_TEST_STAGES (known: release sanitize fuzz web)" >&2
        exit 2
        ;;
    esac
done
wants() { [[ " ${stages[*]} " == *" $1 "* ]]; }

setup_flags=(--tests)
wants fuzz && setup_flags+=(--fuzz)
STEP="set-up (scripts/setup.sh ${setup_flags[*]})"
trap 'status=$?; ((BASH_SUBSHELL)) || printf "test: error: %s failed (exit %d); see the messages above\n" "$STEP" "$status" >&2' ERR
bash scripts/setup.sh "${setup_flags[@]}"
export CORVEL_SETUP_DONE=1
if wants release; then
    STEP="Release configure (cmake -S . -B build)"
    cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
    STEP="Release build (cmake --build build)"
    cmake --build build -j"$(nproc)"
    # Tests that need an X or sound server start private ones, so they may run in parallel.
    STEP="Release tests (ctest --test-dir build)"
    ctest --test-dir build --output-on-failure -j"$(nproc)"
fi
if wants sanitize; then
    STEP="sanitizer stage (scripts/sanitize.sh)"
    bash scripts/sanitize.sh
fi
if wants fuzz; then
    STEP="fuzz stage (scripts/fuzz.sh)"
    bash scripts/fuzz.sh "${CORVEL_FUZZ_SECONDS:-30}"
fi
if wants web; then
    # The page's test compares it with vantor_run and the examples of a Release build.
    STEP="web build (scripts/web.sh)"
    bash scripts/web.sh
    if ! wants release; then
        STEP="Release build of vantor_run and the examples (cmake --build build)"
        cmake -S . -B build -DCMAKE_BUILD_TYPE="${CORVEL_BUILD_TYPE:-Release}"
        cmake --build build -j"$(nproc)" --target vantor_run examples
    fi
    STEP="web page test (tests/web/page_test.mjs)"
    node tests/web/page_test.mjs build-web build/vantor_run build/examples
fi
