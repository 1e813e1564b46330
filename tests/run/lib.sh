# Helpers for the vantor_run tests: checks that record failures and a
# summary that sets the exit code.

failures=0
checks=0

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# expect_eq DESCRIPTION EXPECTED ACTUAL
expect_eq() {
    checks=$((checks + 1))
    if [[ "$2" != "$3" ]]; then
        fail "$1"$'\n'"  expected: $(printf '%q' "$2")"$'\n'"  actual:   $(printf '%q' "$3")"
    fi
}

# expect_contains DESCRIPTION NEEDLE HAYSTACK
expect_contains() {
    checks=$((checks + 1))
    if [[ "$3" != *"$2"* ]]; then
        fail "$1"$'\n'"  missing:  $(printf '%q' "$2")"$'\n'"  in:       $(printf '%q' "$3")"
    fi
}

# run_capture ARGS...: runs the command with standard input from $STDIN_FILE
# (default /dev/null); sets out, err and code.
run_capture() {
    local stdin_file="${STDIN_FILE:-/dev/null}"
    "$@" <"$stdin_file" >"$work/out" 2>"$work/err"
    code=$?
    out="$(cat "$work/out"; printf x)"
    out="${out%x}"
    err="$(cat "$work/err"; printf x)"
    err="${err%x}"
}

# run_on_open_pipe KEYS COMMAND...: runs the command with standard input a
# pipe that stays open until the command has ended, after KEYS; sets out and
# code. The command must end by itself: at the timeout, code is 124.
run_on_open_pipe() {
    local keys="$1"
    shift
    rm -f "$work/pipe"
    mkfifo "$work/pipe"
    timeout 60 "$@" <"$work/pipe" >"$work/out" 2>/dev/null &
    local pid=$!
    exec 3>"$work/pipe"
    printf '%s' "$keys" >&3
    wait "$pid"
    code=$?
    exec 3>&-
    out="$(cat "$work/out")"
}

# assemble NAME: assembles programs/NAME.asm with pasmo into $work/NAME.bin.
assemble() {
    command -v pasmo >/dev/null || { fail "pasmo is needed (Debian package pasmo)"; finish; }
    pasmo "$here/programs/$1.asm" "$work/$1.bin" >/dev/null || { fail "pasmo failed on $1.asm"; finish; }
}

# register VALUE NAME: the NAME=value field of a --regs line.
register() {
    local field
    for field in $1; do
        if [[ $field == "$2="* ]]; then
            printf '%s' "${field#*=}"
            return
        fi
    done
}

finish() {
    if ((failures > 0)); then
        printf '%d of %d checks failed\n' "$failures" "$checks"
        exit 1
    fi
    printf 'all %d checks passed\n' "$checks"
    exit 0
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
