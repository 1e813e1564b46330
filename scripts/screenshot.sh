#!/usr/bin/env bash
# Takes a picture of the boot program's screen for the README: starts a private
# Xvfb, runs vantor_gui with no file, waits until the boot program has halted
# (border turned blue) and the cursor is shown, and writes the window as PNG.
#
#   scripts/screenshot.sh [path/to/vantor_gui] [output.png]
#
# Defaults: build/vantor_gui (or the newest build-*/vantor_gui), docs/boot-screen.png.
# Needs xvfb, x11-utils, xdotool and imagemagick (scripts/setup.sh installs them).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TITLE="corvel — Homebrew Z80"
TIMEOUT=60

die() { printf 'screenshot: %s\n' "$*" >&2; exit 1; }

GUI="${1:-}"
if [[ -z "$GUI" ]]; then
    if [[ -x "$ROOT/build/vantor_gui" ]]; then
        GUI="$ROOT/build/vantor_gui"
    else
        GUI="$(ls -t "$ROOT"/build*/vantor_gui 2>/dev/null | head -n1 || true)"
    fi
fi
[[ -n "$GUI" && -x "$GUI" ]] || die "vantor_gui not found; build it or pass its path"
GUI="$(cd "$(dirname "$GUI")" && pwd)/$(basename "$GUI")"
OUT="${2:-$ROOT/docs/boot-screen.png}"
mkdir -p "$(dirname "$OUT")"
for tool in Xvfb xdotool xwininfo import convert; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done

WORK="$(mktemp -d)"
XVFB_PID=""
GUI_PID=""
cleanup() {
    local pid
    for pid in "$GUI_PID" "$XVFB_PID"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
deadline=$((SECONDS + TIMEOUT))
until grep -q '^[0-9][0-9]*$' "$WORK/display" 2>/dev/null; do
    ((SECONDS < deadline)) || die "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    sleep 0.2
done
export DISPLAY=":$(cat "$WORK/display")"
unset WAYLAND_DISPLAY PULSE_SERVER
mkdir -m 700 "$WORK/run"
export XDG_RUNTIME_DIR="$WORK/run"

(cd "$WORK" && exec "$GUI") >"$WORK/gui.log" 2>&1 &
GUI_PID=$!

WINDOW=""
until [[ -n "$WINDOW" ]]; do
    kill -0 "$GUI_PID" 2>/dev/null || die "vantor_gui exited: $(cat "$WORK/gui.log")"
    ((SECONDS < deadline)) || die "no window titled '$TITLE' appeared"
    # xdotool's search cannot match the em dash; xwininfo lists the titles as they are.
    WINDOW="$(xwininfo -root -children 2>/dev/null | grep -F "\"$TITLE\": (" | awk '{print $1; exit}' || true)"
    [[ -n "$WINDOW" ]] || sleep 0.2
done

pixel() { # x y -> hex colour of that window pixel, e.g. #0000AA
    import -silent -window "$WINDOW" -crop "1x1+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
        grep -o '#[0-9A-Fa-f]\{6\}' | head -n1
}

# The boot program sets the border to blue just before it halts.
until [[ "$(pixel 0 0)" == "#0000AA" ]]; do
    ((SECONDS < deadline)) || die "the boot program did not finish"
    sleep 0.2
done
# The cursor blinks; keep a picture in which it is shown (row 2, column 0), and in
# which the speed field (80x10 at 1216,918) is empty: a busy host shows its speed there.
until import -silent -window "$WINDOW" "$WORK/shot.png" &&
    [[ "$(identify -format '%[hex:p{20,460}]' "$WORK/shot.png")" == AAAAAA ]] &&
    [[ "$(convert "$WORK/shot.png" -crop 80x10+1216+918 +repage -format %k info:)" == 1 ]]; do
    ((SECONDS < deadline)) || die "the cursor never showed at full speed"
    sleep 0.1
done
cp "$WORK/shot.png" "$OUT"
printf 'screenshot: wrote %s\n' "$OUT"

xdotool keydown Escape sleep 0.1 keyup Escape
for _ in $(seq 50); do
    kill -0 "$GUI_PID" 2>/dev/null || break
    sleep 0.1
done
