#!/usr/bin/env bash
# Keeps docs/machine.md true: each build recipe it shows is run as written,
# with the real pasmo, z80asm and sdcc, on the program the document shows,
# and what vantor_run prints must be the output the document shows. Its
# source of the boot program must assemble to the built-in program's bytes
# and leave the same output, end state and bitmap.
# docs_test.sh PATH_TO_VANTOR_RUN SOURCE_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
run="$1"
doc="$2/docs/machine.md"
examples="$2/examples"

recipes=(pasmo pasmo-hex z80asm sdcc boot)
files=(hello.asm greet.c boot.asm)

# block KIND NAME: the fenced block that follows the line "<!-- KIND NAME -->"
# (blank lines may stand between them); fails when there is none.
block() {
    awk -v marker="<!-- $1 $2 -->" '
        state == 0 && $0 == marker { state = 1; next }
        state == 1 && /^```/ { state = 2; next }
        state == 1 && NF { exit }
        state == 2 && /^```/ { found = 1; exit }
        state == 2 { print }
        END { exit found ? 0 : 1 }' "$doc"
}

for tool in pasmo z80asm sdcc sdasz80; do
    command -v "$tool" >/dev/null || fail "$tool is needed: run scripts/setup.sh"
done
((failures == 0)) || finish

# Every recipe runs in a folder of its own that looks like the repository's
# folder after a build: the document's files, examples/ and build/vantor_run.
mkdir "$work/template" "$work/template/build"
ln -s "$examples" "$work/template/examples"
ln -s "$run" "$work/template/build/vantor_run"
for file in "${files[@]}"; do
    checks=$((checks + 1))
    block file "$file" >"$work/template/$file" || fail "no block for the file $file"
done

for name in "${recipes[@]}"; do
    checks=$((checks + 1))
    recipe="$(block recipe "$name")" || { fail "no recipe '$name'"; continue; }
    expected="$(block output "$name")" || { fail "no output shown for the recipe '$name'"; continue; }
    cp -a "$work/template" "$work/$name"
    # The console's view: both streams, as a user sees them; the terminal's
    # CR LF line ends shown as line ends. The time limit only stops a
    # program that never halts (timeout ends its whole process group).
    (cd "$work/$name" && timeout 120 bash -e -o pipefail -c "$recipe") </dev/null >"$work/$name.out" 2>&1
    code=$?
    expect_eq "recipe '$name': exit code" 0 "$code"
    expect_eq "recipe '$name': output" "$expected" "$(tr -d '\r' <"$work/$name.out")"
done

# The document's boot source, assembled, against the built-in program: the
# same terminal text, end state, instruction count and bitmap display.
pasmo "$work/template/boot.asm" "$work/boot.bin" >/dev/null 2>&1 || fail "pasmo failed on the boot source"
"$run" --regs --screen --bitmap "$work/builtin.png" >"$work/builtin.out" 2>&1
"$run" --regs --screen --bitmap "$work/listed.png" "$work/boot.bin" >"$work/listed.out" 2>&1
builtin_bytes="$(sed -n '/bootProgram\[96\] = {/,/};/p' "$2/src/loader/program_loader.cpp" |
    grep -o '0x[0-9A-Fa-f][0-9A-Fa-f]' | tr 'a-f' 'A-F' | sed 's/^0x//' | tr '\n' ' ')"
listed_bytes="$(od -An -v -tx1 "$work/boot.bin" | tr 'a-f' 'A-F' | tr -s ' \n' '\n' | sed '/^$/d' | tr '\n' ' ')"
expect_eq "boot source: the built-in program's 96 bytes" "$builtin_bytes" "$listed_bytes"
expect_eq "boot source: 96 bytes" 96 "$(wc -w <<<"$listed_bytes")"
expect_eq "boot source: output and end state" "$(cat "$work/builtin.out")" \
    "$(grep -v "^Loaded 96 bytes from '$work/boot.bin' at \\\$0000\$" "$work/listed.out")"
checks=$((checks + 1))
cmp -s "$work/builtin.png" "$work/listed.png" || fail "boot source: the bitmap display differs"
finish
