#!/usr/bin/env bash
# The example programs under vantor_run, each with input:
# examples_test.sh EXAMPLE PATH_TO_VANTOR_RUN EXAMPLES_BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
example="$1"
run="$2"
examples="$3"

# screen_of ROW...: sets screen to the screen report of the given rows
# followed by blank rows up to 25.
screen_of() {
    local count=0 row
    screen=""
    for row in "$@"; do
        screen+="$row"$'\n'
        count=$((count + 1))
    done
    for ((; count < 25; count++)); do screen+=$'\n'; done
}

# field LINE NAME...: "NAME=value" for each NAME, space-separated.
fields() {
    local line="$1" name result=""
    shift
    for name in "$@"; do result+="$name=$(register "$line" "$name") "; done
    printf '%s' "${result% }"
}

image="$examples/$example.bin"
[[ $example == notes ]] && image="$examples/notes.hex"
[[ -f $image ]] || { fail "$image was not built"; finish; }
loaded="Loaded $(stat -c %s "$image") bytes from '$image' at \$0000"

case "$example" in
echo_im1)
    printf 'Hello\nthere\x04ignored' >"$work/keys"
    STDIN_FILE="$work/keys" run_capture "$run" --screen --regs "$image"
    expect_eq "exit code" 0 "$code"
    expect_eq "the loader's line, on standard error only" "$loaded" "${err%$'\n'}"
    expected=$'Echo (IM 1). Type; Ctrl-D ends.\r\nHello\r\nthere\r\nBye.\r\n'
    screen_of 'Echo (IM 1). Type; Ctrl-D ends.' Hello there Bye.
    expect_eq "output and screen" "$expected${screen}x" "$(head -n -1 "$work/out"; printf x)"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "registers" "IM=1 IFF1=0 HALT=1 frames=1" "$(fields "$regs" IM IFF1 HALT frames)"
    ;;
echo_im2)
    run_capture "$run" --screen --regs --input $'Hello, z80!\n\x04' "$image"
    expect_eq "exit code" 0 "$code"
    expect_eq "the loader's line, on standard error only" "$loaded" "${err%$'\n'}"
    expected=$'ECHO (IM 2). Ctrl-D ends.\r\nHELLO, Z80!\r\n\r\nBYE.\r\n'
    screen_of 'ECHO (IM 2). Ctrl-D ends.' 'HELLO, Z80!' '' BYE.
    expect_eq "output and screen" "$expected${screen}x" "$(head -n -1 "$work/out"; printf x)"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "registers" "I=80 IM=2 IFF1=0 HALT=1" "$(fields "$regs" I IM IFF1 HALT)"
    ;;
colour_terminal)
    run_capture "$run" --screen --regs --input K "$image"
    expect_eq "exit code" 0 "$code"
    expect_contains "escape sequences pass through unchanged" \
        $'\e[2J\e[97;44m corvel colour terminal\e[K\e[0m\e[3;1H\e[30;47mblack' "$out"
    expect_contains "the key" $'Press a key: \e[93;44mK\e[0m\r\nBorder set to green.\r\n' "$out"
    screen_of ' corvel colour terminal' '' \
        'black red green brown blue magenta cyan grey' \
        'dark red green yellow blue magenta cyan white' \
        ' 0  1  2  3  4  5  6  7' '' '' '' '' \
        '                             positioned at 10;30' '' '' '' \
        'Press a key: K' 'Border set to green.'
    expect_eq "screen" "${screen}x" "$(tail -n 26 "$work/out" | head -n 25; printf x)"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "registers" "HALT=1 border=2 frames=1" "$(fields "$regs" HALT border frames)"
    ;;
bitmap_draw)
    run_capture "$run" --regs --input U --bitmap "$work/bitmap.png" "$image"
    expect_eq "exit code" 0 "$code"
    expect_eq "the loader's line, on standard error only" "$loaded" "${err%$'\n'}"
    expected=$'Bitmap: frame and diagonal drawn.\r\nKey for the box pattern: U\r\nBox filled.\r\n'
    expect_eq "output" "${expected}x" "$(head -n -1 "$work/out"; printf x)"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "registers" "HALT=1 IX=D800" "$(fields "$regs" HALT IX)"
    mapfile -t rows < <(python3 "$here/png_rows.py" "$work/bitmap.png")
    expect_eq "rows" 192 "${#rows[@]}"
    full="$(printf '#%.0s' $(seq 256))"
    expect_eq "top line" "$full" "${rows[0]}"
    expect_eq "bottom line" "$full" "${rows[191]}"
    # Every other line: the edges, the diagonal at x = y + 32, and the box
    # of 'U' (0x55: odd pixels set) at x 16-47 on lines 120-151.
    bad="$(python3 - "${rows[@]}" <<'PY'
import sys
rows = sys.argv[1:]
bad = []
for y in range(1, 191):
    line = ''
    for x in range(256):
        pixel = '#' if x in (0, 255, y + 32) else '.'
        if 120 <= y <= 151 and 16 <= x <= 47:
            pixel = '#' if x % 2 == 1 else '.'
        line += pixel
    if rows[y] != line:
        bad.append(str(y))
print(' '.join(bad))
PY
)"
    expect_eq "lines that differ from the drawing" "" "$bad"
    ;;
beeper_tune)
    run_capture "$run" --regs --input $'cdefgab\n' --trace "$work/trace.txt" "$image"
    expect_eq "exit code" 0 "$code"
    expect_eq "the loader's line, on standard error only" "$loaded" "${err%$'\n'}"
    expected=$'Tune: cdefgab\r\nDone.\r\n'
    expect_eq "output" "${expected}x" "$(head -n -1 "$work/out"; printf x)"
    regs="$(tail -n 1 "$work/out")"
    # The last note was b (494 Hz); the tone is off at the end.
    expect_eq "registers" "HALT=1 border=6 beeper=off/494Hz" "$(fields "$regs" HALT border beeper)"
    # Seven notes: seven frequency writes, seven times on and off.
    expect_eq "frequency writes" 7 "$(grep -c 'OUT (0x40),A' "$work/trace.txt")"
    expect_eq "on and off writes" 14 "$(grep -c 'OUT (0x41),A' "$work/trace.txt")"
    run_capture "$run" --regs --input $'a  x\n' "$image"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "a rest and an unknown key keep the last note" "beeper=off/440Hz" "$(fields "$regs" beeper)"
    ;;
notes)
    printf 'first line\nsecond linf\be\nlist\nclear\nlist\nagain\nquit\n' >"$work/keys"
    STDIN_FILE="$work/keys" run_capture "$run" --screen --regs "$image"
    expect_eq "exit code" 0 "$code"
    expect_contains "loaded as Intel HEX, on standard error" " bytes from '$image' (\$0000-\$" "$err"
    expect_contains "prompt and echo" $'\e[32m>\e[0m first line\r\nstored 1\r\n' "$out"
    expect_contains "backspace rubs out" $'second linf\b \be\r\nstored 2\r\n' "$out"
    expect_contains "list" $'\e[36m1\e[0m first line\r\n\e[36m2\e[0m second line\r\n' "$out"
    screen_of ' notes  type lines; list, clear, quit' '> first line' 'stored 1' \
        '> second line' 'stored 2' '> list' '1 first line' '2 second line' '> clear' 'cleared' \
        '> list' '> again' 'stored 1' '> quit' 'bye'
    expect_eq "screen" "${screen}x" "$(tail -n 26 "$work/out" | head -n 25; printf x)"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "registers" "HALT=1 border=4 SP=FFFF" "$(fields "$regs" HALT border SP)"
    ;;
*)
    fail "unknown example '$example'"
    ;;
esac
finish
