#!/usr/bin/env bash
# Command-line tests of vantor_run: cli_test.sh CASE PATH_TO_VANTOR_RUN
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
case_name="$1"
run="$2"

usage_line='Usage: vantor_run [options] [rom.bin|rom.hex [load_addr_hex]]'

case "$case_name" in
usage)
    for args in "-h" "--help" "rom.bin -h" "-h rom.bin" "--frames 3 --help" "--bogus -h" "--frames x -h"; do
        # shellcheck disable=SC2086
        run_capture "$run" $args
        expect_eq "exit code of '$args'" 0 "$code"
        expect_eq "usage first on standard output for '$args'" "$usage_line" "${out%%$'\n'*}"
        expect_contains "option lines for '$args'" "--trace FILE" "$out"
        expect_eq "nothing on standard error for '$args'" "" "$err"
    done
    ;;
errors)
    # arguments | first line on standard error
    while IFS='|' read -r args message; do
        # shellcheck disable=SC2086
        eval "run_capture \"\$run\" $args"
        expect_eq "exit code of [$args]" 2 "$code"
        expect_eq "error line of [$args]" "vantor_run: $message" "${err%%$'\n'*}"
        expect_contains "usage on standard error for [$args]" "$usage_line" "$err"
        expect_eq "nothing on standard output for [$args]" "" "$out"
    done <<'TABLE'
--bogus|unknown option '--bogus'
-x|unknown option '-x'
--frame 3|unknown option '--frame'
--FRAMES 3|unknown option '--FRAMES'
--frames|--frames needs a value
--frames abc|bad number for --frames: 'abc'
--frames -1|bad number for --frames: '-1'
--frames 12x|bad number for --frames: '12x'
--frames ''|bad number for --frames: ''
--frames=+5|bad number for --frames: '+5'
--frames 0x10|bad number for --frames: '0x10'
--frames 18446744073709551616|bad number for --frames: '18446744073709551616'
--input|--input needs a value
--trace|--trace needs a value
--bitmap|--bitmap needs a value
--quiet=yes|--quiet takes no value
--regs rom.bin --nope|unknown option '--nope'
TABLE
    # Accepted forms, for contrast.
    for args in "--frames 0" "--frames=0" "--frames 18446744073709551615 --frames 0"; do
        # shellcheck disable=SC2086
        run_capture "$run" --quiet $args
        expect_eq "exit code of '$args'" 0 "$code"
    done
    ;;
load_failure)
    run_capture "$run" --regs "$work/missing.bin"
    expect_eq "exit code" 1 "$code"
    expect_eq "loader message" "Error: can't open '$work/missing.bin'" "${err%$'\n'}"
    expect_eq "no report" "" "$out"
    run_capture "$run" "$work/missing.hex" 8000
    expect_eq "exit code for Intel HEX" 1 "$code"
    # An Intel HEX file without data cannot be loaded either.
    printf ':00000001FF\n' >"$work/empty.hex"
    run_capture "$run" "$work/empty.hex"
    expect_eq "exit code for an empty Intel HEX file" 1 "$code"
    expect_eq "its message, on standard error" "Loaded 0 bytes from '$work/empty.hex' (\$FFFF-\$0000)" "${err%$'\n'}"
    expect_eq "nothing on standard output" "" "$out"
    ;;
end_conditions)
    assemble halt_now
    run_capture "$run" --regs "$work/halt_now.bin"
    expect_eq "halt: exit code" 0 "$code"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "halt: ends after the first frame" 1 "$(register "$regs" frames)"
    expect_eq "halt: one instruction" 1 "$(register "$regs" instructions)"
    expect_eq "halt: halted" 1 "$(register "$regs" HALT)"

    assemble halt_in_third_frame
    run_capture "$run" --regs --frames 10 "$work/halt_in_third_frame.bin"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "third frame: exit code" 0 "$code"
    expect_eq "third frame: frames" 3 "$(register "$regs" frames)"
    expect_eq "third frame: instructions" 60002 "$(register "$regs" instructions)"
    expect_eq "third frame: PC after the HALT" 0009 "$(register "$regs" PC)"

    assemble endless
    run_capture "$run" --regs --frames 3 "$work/endless.bin"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "frame limit: exit code" 0 "$code"
    expect_eq "frame limit: frames" 3 "$(register "$regs" frames)"
    expect_eq "frame limit: instructions" 75000 "$(register "$regs" instructions)"
    expect_eq "frame limit: not halted" 0 "$(register "$regs" HALT)"
    run_capture "$run" --regs --frames 0 "$work/endless.bin"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "no frames: exit code" 0 "$code"
    expect_eq "no frames: nothing ran" "PC=0000 frames=0 instructions=0" \
        "PC=$(register "$regs" PC) frames=$(register "$regs" frames) instructions=$(register "$regs" instructions)"
    ;;
boot_program)
    run_capture "$run" --regs --screen
    expect_eq "exit code" 0 "$code"
    greeting=$'corvel online\r\nPress keys or load a ROM.\r\n'
    screen=$'corvel online\nPress keys or load a ROM.\n'
    for _ in $(seq 23); do screen+=$'\n'; done
    regs='PC=0060 SP=FFFF AF=0444 BC=0000 DE=0000 HL=D800 IX=0000 IY=0000 I=00 R=18 IM=0 IFF1=0 IFF2=0 HALT=1 cycles=1580058 instructions=305417 frames=13 border=4 beeper=off/440Hz'
    expect_eq "greeting, screen and registers" "$greeting$screen$regs"$'\n' "$out"
    expect_eq "nothing on standard error" "" "$err"
    ;;
stdin_echo)
    assemble echo
    printf 'hello\nworld\0!' >"$work/keys"
    STDIN_FILE="$work/keys" run_capture "$run" --frames 5 --screen "$work/echo.bin"
    expect_eq "exit code" 0 "$code"
    loaded="Loaded $(stat -c %s "$work/echo.bin") bytes from '$work/echo.bin' at \$0000"
    # Enter arrives as 13 and the 0 byte is no key; the screen report starts
    # on a line of its own.
    screen='world!'$'\n'
    for _ in $(seq 24); do screen+=$'\n'; done
    expect_eq "echoed output, then the screen" $'hello\rworld!\n'"$screen" "$out"
    expect_eq "the loader's line on standard error" "$loaded" "${err%$'\n'}"

    # --input comes first, then standard input, through a pipe. The waiting
    # program's run ends only once the pipe has ended, however late its keys come.
    assemble wait_key
    out="$(printf 'cd' | "$run" --input 'ab' "$work/wait_key.bin" 2>/dev/null)"
    expect_eq "--input before standard input" "abcd" "$out"

    # --quiet keeps the program's output off standard output.
    STDIN_FILE="$work/keys" run_capture "$run" --quiet --frames 5 "$work/echo.bin"
    expect_eq "quiet" "" "$out"
    ;;
trace)
    assemble trace
    run_capture "$run" --quiet --input A --trace "$work/trace.txt" "$work/trace.bin"
    expect_eq "exit code" 0 "$code"
    expected='0000  FB            EI                   AF=0000 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF
0001  76            HALT                 AF=0000 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF
----                (interrupt)          AF=0000 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD
0038  DB 81         IN A,(0x81)          AF=4100 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD
003A  47            LD B,A               AF=4100 BC=4100 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD
003B  80            ADD A,B              AF=8284 BC=4100 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD
003C  DD 21 34 12   LD IX,0x1234         AF=8284 BC=4100 DE=0000 HL=0000 IX=1234 IY=0000 SP=FFFD
0040  76            HALT                 AF=8284 BC=4100 DE=0000 HL=0000 IX=1234 IY=0000 SP=FFFD'
    expect_eq "trace lines" "$expected" "$(cat "$work/trace.txt")"
    # With a listing beside the program, each line ends with its source line.
    command -v z80asm >/dev/null || { fail "z80asm is needed (Debian package z80asm)"; finish; }
    z80asm -o "$work/lines.bin" -l"$work/lines.lst" "$here/programs/trace_lines.asm" ||
        fail "z80asm failed on trace_lines.asm"
    run_capture "$run" --quiet --trace "$work/lines.txt" "$work/lines.bin"
    expect_eq "trace with lines: exit code" 0 "$code"
    expected='0000  3E 05         LD A,0x05            AF=0500 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF  trace_lines.asm:3
0002  CD 06 00      CALL 0x0006          AF=0500 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD  trace_lines.asm:4
0006  87            ADD A,A              AF=0A00 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD  trace_lines.asm:7
0007  C9            RET                  AF=0A00 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF  trace_lines.asm:8
0005  76            HALT                 AF=0A00 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF  trace_lines.asm:5'
    expect_eq "trace lines with source lines" "$expected" "$(cat "$work/lines.txt")"
    # The listing named with --symbols instead of found beside the program.
    mv "$work/lines.lst" "$work/listing.txt"
    run_capture "$run" --quiet --symbols "$work/listing.txt" --trace "$work/named.txt" "$work/lines.bin"
    expect_eq "trace with --symbols: exit code" 0 "$code"
    expect_eq "trace lines with --symbols" "$expected" "$(cat "$work/named.txt")"
    # With pasmo's symbol file (and the source) beside the program, the
    # lines name the label too: the code at and after 'double'.
    command -v pasmo >/dev/null || { fail "pasmo is needed (Debian package pasmo)"; finish; }
    mkdir -p "$work/labels"
    cp "$here/programs/trace_lines.asm" "$work/labels/"
    pasmo "$work/labels/trace_lines.asm" "$work/labels/trace_lines.bin" "$work/labels/trace_lines.sym" ||
        fail "pasmo failed on trace_lines.asm"
    run_capture "$run" --quiet --trace "$work/labelled.txt" "$work/labels/trace_lines.bin"
    expect_eq "trace with labels: exit code" 0 "$code"
    # (pasmo's label lines give a line only where a label is.)
    expect_eq "trace lines with labels" "0000 |
0002 |
0006 |trace_lines.asm:6 (double)
0007 |(double+1)
0005 |" "$(sed -E 's/^(....) .*SP=....(  )?/\1 |/' "$work/labelled.txt")"
    # A --symbols file that cannot be read ends the run before the trace file is touched.
    printf 'kept\n' >"$work/kept.txt"
    run_capture "$run" --quiet --symbols "$work/missing.lst" --trace "$work/kept.txt" "$work/lines.bin"
    expect_eq "unreadable --symbols: exit code" 1 "$code"
    expect_contains "unreadable --symbols: message" "vantor_run: $work/missing.lst" "$err"
    expect_eq "unreadable --symbols: trace file untouched" "kept" "$(cat "$work/kept.txt")"
    run_capture "$run" --trace "$work/no/such/dir/trace.txt"
    expect_eq "unwritable trace: exit code" 1 "$code"
    expect_eq "unwritable trace: message" "Error: can't write '$work/no/such/dir/trace.txt'" "${err%$'\n'}"
    ;;
bitmap)
    run_capture "$run" --quiet --bitmap "$work/boot.png"
    expect_eq "exit code" 0 "$code"
    expect_eq "PNG signature" "89504e470d0a1a0a" "$(head -c 8 "$work/boot.png" | od -An -tx1 | tr -d ' \n')"
    run_capture "$run" --quiet --bitmap "$work/no/such/dir/boot.png"
    expect_eq "unwritable bitmap: exit code" 1 "$code"
    expect_eq "unwritable bitmap: message" "Error: can't write '$work/no/such/dir/boot.png'" "${err%$'\n'}"
    ;;
realtime)
    assemble endless
    start=$(date +%s%N)
    run_capture "$run" --realtime --frames 12 "$work/endless.bin"
    elapsed_ms=$((($(date +%s%N) - start) / 1000000))
    expect_eq "exit code" 0 "$code"
    # Twelve frames at 60 a second take at least 0.18 s.
    checks=$((checks + 1))
    ((elapsed_ms >= 180)) || fail "12 frames in real time took only $elapsed_ms ms"
    ;;
exit_port)
    assemble exit_port
    run_capture "$run" --regs --exit-port F0 "$work/exit_port.bin"
    expect_eq "the byte written is the exit code" 42 "$code"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "the run ends after the OUT" "instructions=2 BC=0000" \
        "instructions=$(register "$regs" instructions) BC=$(register "$regs" BC)"
    assemble halt_now
    assemble wait_key
    printf ':010000007600\n:00000001FF\n' >"$work/bad_checksum.hex"
    # What the loader warns about, and what it refuses.
    printf 'int main(int count) {\n    return 0;\n}\n' >"$work/sum.c"
    printf ':048000003E07D3F074\n:00000001FF\n' >"$work/high.hex" # LD A,7 / OUT (F0h),A at 8000h
    printf '\x3E\x07\xD3\xF0' >"$work/org8000.bin" # LD A,7 / OUT (F0h),A, assembled at 8000h
    printf 'start\t\tEQU 08000H\n' >"$work/org8000.sym"
    mkdir -p "$work/folder.bin"
    printf 'not a record\n' >"$work/text.hex"
    printf ':0100000076G9\n:00000001FF\n' >"$work/digit.hex"
    # The runner's own outcomes, each with its code and one line on standard
    # error: arguments | exit code | a line on standard error (none: no
    # line of the runner's own)
    while IFS='|' read -r args expected_code message; do
        eval "run_capture \"\$run\" $args"
        expect_eq "exit code of [$args]" "$expected_code" "$code"
        if [[ -n $message ]]; then
            message="$(eval "printf '%s' \"$message\"")"
            checks=$((checks + 1))
            grep -Fxq -- "$message" "$work/err" || fail "reason of [$args]: no line '$message' in: $err"
        else
            expect_eq "no reason for [$args]" "" "$(grep '^vantor_run:' "$work/err")"
        fi
    done <<'TABLE'
--exit-port 0xF1 --frames 2 "$work/exit_port.bin"|124|vantor_run: frame limit reached (2 frames) before a write to exit port F1
--exit-port '$F0' "$work/halt_now.bin"|125|vantor_run: halted for good (interrupts disabled) before a write to exit port F0
--exit-port F0 --input ab "$work/wait_key.bin"|125|vantor_run: halted for good (waiting for a key, and no more input can come) before a write to exit port F0
--exit-port F0 "$work/missing.bin"|126|Error: can't open '$work/missing.bin'
--exit-port F0 --strict "$work/bad_checksum.hex"|126|vantor_run: --strict: 1 loader warning, not run
--exit-port 100|127|vantor_run: bad port for --exit-port: '100' (hex 00-FF)
--exit-port=F0 --bogus|127|vantor_run: unknown option '--bogus'
--frames 2 "$work/exit_port.bin"|0|
"$work/halt_now.bin"|0|
--strict "$work/bad_checksum.hex"|1|vantor_run: --strict: 1 loader warning, not run
--exit-port F0 --strict "$work/sum.c"|126|vantor_run: --strict: 1 loader warning, not run
--strict "$work/high.hex"|1|vantor_run: --strict: 1 loader warning, not run
--exit-port F0 --strict "$work/org8000.bin"|126|vantor_run: --strict: 1 loader warning, not run
--exit-port F0 --strict "$work/org8000.bin" 8000|7|
--exit-port F0 "$work/folder.bin"|126|Error: '$work/folder.bin' is a folder, not a program file
--exit-port F0 "$work/text.hex"|126|Error: '$work/text.hex' is not Intel HEX: no valid record in it
"$work/digit.hex"|1|Error: '$work/digit.hex' line 1: a non-hex digit in a record: not loaded
--bogus|2|vantor_run: unknown option '--bogus'
TABLE
    run_capture "$run" --exit-port F0 "$work/bad_checksum.hex"
    expect_eq "without --strict a warning does not stop the run" 125 "$code"
    expect_contains "the warning itself is shown" "Warning: '$work/bad_checksum.hex' line 1: checksum mismatch" "$err"
    # Each warning is one line naming the file; without --strict the program runs.
    while IFS='|' read -r file expected_code warning; do
        warning="$(eval "printf '%s' \"$warning\"")"
        eval "run_capture \"\$run\" --exit-port F0 --frames 3 $file"
        expect_eq "exit code without --strict for [$file]" "$expected_code" "$code"
        expect_eq "one warning line for [$file]" 1 "$(grep -c '^Warning: ' "$work/err")"
        checks=$((checks + 1))
        grep -Fxq -- "$warning" "$work/err" || fail "warning for [$file]: no line '$warning' in: $err"
    done <<'TABLE'
"$work/sum.c"|124|Warning: '$work/sum.c': looks like text (a source file?), not a program: assemble or compile it first
"$work/high.hex"|7|Warning: '$work/high.hex': the start address \$0000 holds zeros; the first loaded non-zero byte is at \$8000
"$work/org8000.bin"|7|Warning: '$work/org8000.bin': none of the labels of '$work/org8000.sym' (\$8000-\$8000) lies in the loaded bytes \$0000-\$0003: was it assembled for another address (ORG)?
TABLE
    ;;
halt_wait)
    assemble wait_key
    # The keys wake the halted processor; then nothing more can come.
    run_capture "$run" --regs --input ab "$work/wait_key.bin"
    expect_eq "exit code" 0 "$code"
    expect_eq "both keys echoed" "ab" "$(head -n 1 "$work/out")"
    regs="$(tail -n 1 "$work/out")"
    expect_eq "ends halted, interrupts enabled, in the first frame" "HALT=1 IFF1=1 frames=1" \
        "HALT=$(register "$regs" HALT) IFF1=$(register "$regs" IFF1) frames=$(register "$regs" frames)"
    # Keys that arrive later through a pipe still wake it.
    out="$( (sleep 0.3; printf 'xy'; sleep 0.2; printf 'z') | "$run" "$work/wait_key.bin" 2>/dev/null)"
    expect_eq "keys from a slow pipe" "xyz" "$out"
    # DI; HALT: nothing can wake it, whatever may still come; the pipe stays open.
    run_on_open_pipe q "$run" --regs "$work/wait_key.bin"
    expect_eq "DI; HALT ends the run at once" "0 IFF1=0 HALT=1" \
        "$code IFF1=$(register "$out" IFF1) HALT=$(register "$out" HALT)"
    # --frames stays the limit while it waits on a pipe that stays silent.
    run_on_open_pipe '' "$run" --regs --frames 6 "$work/wait_key.bin"
    expect_eq "frame limit while waiting" "0 6" "$code $(register "$out" frames)"
    ;;
input_bounds)
    assemble endless
    STDIN_FILE=/dev/zero run_capture timeout 20 "$run" --regs --frames 1 "$work/endless.bin"
    expect_eq "/dev/zero: ends at the frame limit" "0 1" "$code $(register "$(tail -n 1 "$work/out")" frames)"
    # Peak memory of a long run on /dev/urandom equals that of a short one.
    peak() {
        python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdin=open("/dev/urandom", "rb"), stdout=subprocess.DEVNULL, timeout=60)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$run" --quiet --frames "$1" "$work/endless.bin"
    }
    short="$(peak 10)"
    long="$(peak 4000)"
    checks=$((checks + 1))
    # Reading all it is given would take hundreds of MiB; 8 MiB leaves room for a
    # sanitizer build's own bookkeeping.
    ((long <= short + 8192)) || fail "/dev/urandom: peak memory grew from $short KiB to $long KiB"
    ;;
write_errors)
    "$run" --regs >/dev/full 2>"$work/err"
    code=$?
    expect_eq "--regs to a full device: exit code" 1 "$code"
    expect_eq "its message" "Error: can't write standard output" "$(cat "$work/err")"
    "$run" >/dev/full 2>"$work/err"
    expect_eq "terminal text to a full device: exit code" 1 "$?"
    run_capture "$run" --quiet --trace /dev/full
    expect_eq "trace to a full device: exit code" 1 "$code"
    expect_eq "its message" "Error: can't write '/dev/full'" "${err%$'\n'}"
    ;;
trace_bounds)
    # A full file system ends an endless run at the first failed write, with one message.
    assemble endless
    run_capture timeout 60 "$run" --quiet --trace /dev/full "$work/endless.bin"
    expect_eq "endless trace to a full device: exit code" 1 "$code"
    expect_eq "its one message" "Error: can't write '/dev/full'" "$(grep -v '^Loaded ' <<<"$err")"
    # The limit ends the trace, not the run.
    assemble trace
    run_capture "$run" --quiet --regs --input A --trace-limit 3 --trace "$work/limited.txt" "$work/trace.bin"
    expect_eq "trace limit: exit code" 0 "$code"
    expected='0000  FB            EI                   AF=0000 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF
0001  76            HALT                 AF=0000 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFF
----                (interrupt)          AF=0000 BC=0000 DE=0000 HL=0000 IX=0000 IY=0000 SP=FFFD
(trace limit of 3 lines reached)'
    expect_eq "trace limit: the lines and the note" "$expected" "$(cat "$work/limited.txt")"
    expect_contains "trace limit: the message" \
        "vantor_run: --trace: the limit of 3 lines is reached; the run goes on untraced" "$err"
    expect_eq "trace limit: the run went on" 1234 "$(register "$out" IX)"
    # option | error line
    while IFS='|' read -r args message; do
        eval "run_capture \"\$run\" --quiet $args"
        expect_eq "exit code of [$args]" 2 "$code"
        expect_eq "error of [$args]" "vantor_run: $message" "${err%%$'\n'*}"
    done <<TABLE
--trace-limit 0 --trace "$work/t.txt"|bad number for --trace-limit: '0' (lines, 1 or more)
--trace-limit x --trace "$work/t.txt"|bad number for --trace-limit: 'x' (lines, 1 or more)
--trace-limit 99999999999999999999 --trace "$work/t.txt"|bad number for --trace-limit: '99999999999999999999' (lines, 1 or more)
--trace-limit 5|--trace-limit needs --trace
TABLE
    ;;
closed_streams)
    # A closed standard output is reopened on /dev/null before the trace is
    # opened, so the terminal text cannot land in the trace.
    "$run" --trace "$work/trace.txt" >&- 2>"$work/err"
    expect_eq "closed standard output: exit code" 0 "$?"
    checks=$((checks + 1))
    grep -q "corvel online" "$work/trace.txt" && fail "terminal text landed in the trace file"
    expect_eq "the trace holds trace lines only" "" "$(grep -v '^[0-9A-F-]\{4\}  ' "$work/trace.txt")"
    "$run" --regs --trace "$work/trace2.txt" "$work/missing.bin" 2>&- >"$work/out"
    expect_eq "closed standard error: exit code" 1 "$?"
    expect_eq "the trace holds no message" "" "$(cat "$work/trace2.txt")"
    "$run" --regs <&- >"$work/out" 2>&1
    expect_eq "closed standard input: exit code" 0 "$?"
    expect_contains "runs the boot program" "frames=13" "$(cat "$work/out")"
    ;;
output_safety)
    assemble halt_now
    program="$work/halt_now.bin"
    cp "$program" "$work/original.bin"
    ln -s "$program" "$work/link.bin"
    cp "$program" "$work/prog.PNG"
    # arguments | error line
    while IFS='|' read -r args message; do
        eval "run_capture \"\$run\" --quiet $args"
        expect_eq "exit code of [$args]" 2 "$code"
        expect_eq "error of [$args]" "vantor_run: $message" "${err%%$'\n'*}"
        checks=$((checks + 1))
        cmp -s "$program" "$work/original.bin" || fail "[$args] changed the program"
        cmp -s "$work/prog.PNG" "$work/original.bin" || fail "[$args] changed prog.PNG"
    done <<TABLE
--bitmap "$program" "$program"|--bitmap needs a file name ending in .png: '$program'
--bitmap "$work/out" "$program"|--bitmap needs a file name ending in .png: '$work/out'
--bitmap "$work/prog.PNG" "$work/prog.PNG"|--bitmap '$work/prog.PNG' is the program file
--trace "$program" "$program"|--trace '$program' is the program file
--trace "$work/link.bin" "$program"|--trace '$work/link.bin' is the program file
--trace "$work/./halt_now.bin" "$work/link.bin"|--trace '$work/./halt_now.bin' is the program file
TABLE
    # The PNG appears complete under its name, with no temporary file left.
    mkdir "$work/pictures"
    run_capture "$run" --quiet --bitmap "$work/pictures/boot.png"
    expect_eq "bitmap: exit code" 0 "$code"
    expect_eq "only the PNG in its folder" "boot.png" "$(ls -A "$work/pictures")"
    expect_eq "its mode follows the umask" "$(umask -S >/dev/null; touch "$work/plain"; stat -c %a "$work/plain")" \
        "$(stat -c %a "$work/pictures/boot.png")"
    ;;
*)
    fail "unknown case '$case_name'"
    ;;
esac
finish
