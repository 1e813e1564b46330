#!/usr/bin/env bash
# Installs the Debian package on this (fresh) machine, proves it works from PATH and
# removes it again; scripts/fresh-machine.sh runs it as root in a clean Debian root.
#   1. apt-get install ./corvel_VERSION_amd64.deb (its dependencies from the archive)
#   2. vantor_run --help and an installed example, from PATH
#   3. the desktop entry's Exec command under Xvfb: its window must appear
#   4. apt-get purge corvel: none of its files stays behind
#   bash scripts/package-check.sh corvel_VERSION_amd64.deb
set -Eeuo pipefail
deb="$(realpath "${1:?usage: package-check.sh corvel_VERSION_amd64.deb}")"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)
fail() { printf 'package-check: FAIL: %s\n' "$*" >&2; exit 1; }
say() { printf 'package-check: %s\n' "$*"; }

# 1. install
"${apt[@]}" update
"${apt[@]}" install "$deb"
mapfile -t files < <(dpkg-query -L corvel)
say "installed $(dpkg-query -W -f='${Package} ${Version}' corvel): ${#files[@]} paths"

# 2. from PATH
[[ "$(command -v vantor_run)" == /usr/bin/vantor_run ]] || fail "vantor_run is not on PATH"
help="$(vantor_run --help)" || fail "vantor_run --help ended with exit code $?"
[[ "$help" == "Usage: vantor_run"* ]] || fail "vantor_run --help shows no usage: $help"
out="$(cd /tmp && vantor_run --input $'corvel\x04' /usr/share/corvel/examples/echo_im1.bin)" ||
    fail "the installed echo_im1 example ended with exit code $?"
[[ "$out" == *corvel* ]] || fail "the echo example did not echo its input; it printed: $out"
say "vantor_run from PATH echoed its input through the installed example"
man -w vantor_run >/dev/null 2>&1 || [[ -f /usr/share/man/man1/vantor_run.1.gz ]] ||
    fail "no manual page for vantor_run"

# 3. the desktop entry's command under Xvfb
desktop=/usr/share/applications/corvel.desktop
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
[[ -n "$exec_line" ]] || fail "$desktop has no Exec line"
command_line="${exec_line//%f/}" # opened without a file: the boot program
"${apt[@]}" install --no-install-recommends xvfb xauth x11-utils
# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>/tmp/xvfb.display 2>/tmp/xvfb.log &
xvfb_pid=$!
gui_pid=""
stop() {
    [[ -z "$gui_pid" ]] || kill "$gui_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
display=""
for ((i = 0; i < 300; i++)); do
    [[ -s /tmp/xvfb.display ]] && display=":$(head -n1 /tmp/xvfb.display)" &&
        DISPLAY=$display xwininfo -root >/dev/null 2>&1 && break
    display=""
    sleep 0.1
done
[[ -n "$display" ]] || { cat /tmp/xvfb.log >&2; fail "Xvfb did not start within 30 s"; }
(cd /tmp && DISPLAY=$display exec $command_line) >/tmp/gui.log 2>&1 &
gui_pid=$!
# Polled with a deadline: a loaded machine may be slow to open the window.
found=""
for ((i = 0; i < 600; i++)); do
    kill -0 "$gui_pid" 2>/dev/null || { cat /tmp/gui.log >&2; fail "'$command_line' ended before its window appeared"; }
    windows="$(DISPLAY=$display xwininfo -root -tree 2>/dev/null)" || true
    if [[ "$windows" == *"Homebrew Z80"* ]]; then
        found=1
        break
    fi
    sleep 0.1
done
[[ -n "$found" ]] || { cat /tmp/gui.log >&2; fail "no window from '$command_line' within 60 s"; }
say "the desktop entry's command ($command_line) opened its window"
stop
wait "$gui_pid" 2>/dev/null || true
gui_pid=""

# 4. remove
"${apt[@]}" purge corvel
! dpkg-query -W -f='${Status}' corvel 2>/dev/null | grep -q installed || fail "corvel is still installed"
left=()
for f in "${files[@]}"; do
    # Folders shared with other packages stay; the package's own files must go.
    [[ -d "$f" || ! -e "$f" ]] || left+=("$f")
done
((${#left[@]} == 0)) || fail "files left after purge: ${left[*]}"
command -v vantor_run >/dev/null && fail "vantor_run is still on PATH"
say "removed cleanly"
