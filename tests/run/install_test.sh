#!/usr/bin/env bash
# `cmake --install` of a built tree into a scratch prefix: the programs run from bin/,
# the desktop entry opens an installed program and names its icon, MIME type and menus,
# the manual pages name every option of the programs' --help and vantor_run's exit codes,
# and the docs and the examples (sources and built) are in place.
# install_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$1"
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { fail "cmake --install failed: $(tail -n 5 "$work/install.log")"; finish; }

run="$prefix/bin/vantor_run"
run_capture "$run" --help
expect_eq "installed vantor_run --help: exit code" 0 "$code"
expect_contains "installed vantor_run --help" "Usage: vantor_run" "$out"
run_help="$out"
STDIN_FILE=/dev/null run_capture "$run" --input $'installed\x04' "$prefix/share/corvel/examples/echo_im1.bin"
expect_eq "installed echo example: exit code" 0 "$code"
expect_contains "installed echo example echoes" "installed" "$out"

# The manual pages, as troff without the escapes of "-": every option --help names, and
# vantor_run's exit codes.
manual() { gzip -dc "$prefix/share/man/man1/$1.1.gz" | sed 's/\\-/-/g'; }
run_manual="$(manual vantor_run)" || fail "no manual page for vantor_run"
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$run_help" | sort -u); do
    expect_contains "vantor_run's manual page names $option" "$option" "$run_manual"
done
for code_line in "0|" "1|" "2|" "0-255|" "124|" "125|" "126|" "127|"; do
    expect_contains "vantor_run's manual page: exit code ${code_line%|}" "$code_line" "$run_manual"
done

if [[ -x "$build/vantor_gui" ]]; then
    gui_help="$("$build/vantor_gui" --help)"
    gui_manual="$(manual vantor_gui)" || fail "no manual page for vantor_gui"
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$gui_help" | sort -u) --dap-port; do
        expect_contains "vantor_gui's manual page names $option" "$option" "$gui_manual"
    done
    desktop="$prefix/share/applications/corvel.desktop"
    entry="$(cat "$desktop" 2>/dev/null)" || fail "no desktop entry"
    exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' <<<"$entry")"
    checks=$((checks + 1))
    [[ -x "$prefix/bin/$exec_program" ]] || fail "the desktop entry's Exec ($exec_program) is no installed program"
    expect_contains "desktop entry takes a file" "Exec=vantor_gui %f" "$entry"
    expect_contains "desktop entry's menus" "Categories=Development;Emulator;" "$entry"
    expect_contains "desktop entry takes Intel HEX" "application/x-ihex" "$entry"
    expect_contains "desktop entry takes raw images (.bin)" "application/octet-stream" "$entry"
    icon="$(sed -n 's/^Icon=//p' <<<"$entry")"
    for file in "scalable/apps/$icon.svg" "128x128/apps/$icon.png"; do
        checks=$((checks + 1))
        [[ -s "$prefix/share/icons/hicolor/$file" ]] || fail "icon $file not installed"
    done
    mime="$(cat "$prefix/share/mime/packages/corvel.xml" 2>/dev/null)"
    for glob in '*.hex' '*.ihx'; do
        expect_contains "MIME type application/x-ihex for $glob" "<glob pattern=\"$glob\"/>" "$mime"
    done
fi

for file in share/doc/corvel/README.md share/doc/corvel/copyright share/doc/corvel/docs/machine.md \
    share/doc/corvel/examples/print.inc share/doc/corvel/examples/c/crt0.s \
    share/doc/corvel/examples/c/notes.c share/corvel/examples/notes.hex; do
    checks=$((checks + 1))
    [[ -s "$prefix/$file" ]] || fail "$file not installed"
done
finish
