#!/usr/bin/env bash
# Installs what corvel needs: Debian packages, and raylib (built into .deps/ from Debian's
# source package when no raylib 5.5 or newer is installed). Idempotent; a second run only
# checks and exits, and a run after an interrupted or failed one picks up where that one
# stopped. Every failure names its step on stderr and says what to do.
#
#   bash scripts/setup.sh            # what building and running corvel needs
#   bash scripts/setup.sh --tests    # and what the tests need: X and sound servers,
#                                    # node and npm with the npm folders' packages
#   bash scripts/setup.sh --fuzz     # and clang 14 with libFuzzer (scripts/fuzz.sh)
#   bash scripts/setup.sh --package  # and node, npm (the editor extension) and lintian
#                                    # (scripts/package.sh)
#   bash scripts/setup.sh --web      # and what the web page's build and test need:
#                                    # emscripten, chromium, raylib for the web, node
#                                    # and npm with puppeteer-core (scripts/web.sh)
set -Eeuo pipefail

usage() {
    sed -n 's/^#   //p' "${BASH_SOURCE[0]}"
}

# Each flag adds a group of needs; without flags only the build and the window are set up.
WANT_TESTS=0 WANT_FUZZ=0 WANT_PACKAGE=0 WANT_WEB=0
for arg in "$@"; do
    case "$arg" in
    --tests) WANT_TESTS=1 ;;
    --web) WANT_WEB=1 ;;
    --fuzz) WANT_FUZZ=1 ;;
    --package) WANT_PACKAGE=1 ;;
    -h | --help) usage; exit 0 ;;
    *)
        printf 'setup: error: unknown option "%s"; usage:\n' "$arg" >&2
        usage >&2
        exit 2
        ;;
    esac
done

# Debian packages that building and running corvel need (the default build includes the
# tests' and benchmarks' programs and the examples).
PACKAGES=(
    # toolchain
    build-essential cmake pkg-config git ca-certificates dpkg-dev python3
    # test and benchmark libraries
    libgtest-dev libgmock-dev libbenchmark-dev
    # raylib's SDL platform, OpenGL (Mesa) and audio backends
    libsdl2-dev libgl-dev libgl1-mesa-dev libegl-dev libgl1-mesa-dri
    libasound2-dev libpulse-dev libpng-dev
    # Xlib: whether a window manager will grant fullscreen
    libx11-dev
    # Z80 tools: assemblers, disassembler, C compiler, ROM images, reference core
    pasmo z80asm z80dasm sdcc srecord libz80ex-dev
    # the debugger's JSON
    nlohmann-json3-dev
)
# What only the tests need.
TEST_PACKAGES=(
    # headless GUI tests: X server, screenshots, input injection, the clipboard,
    # a window manager for fullscreen
    xvfb xauth x11-utils xdotool imagemagick xclip openbox
    # sound capture in tests
    pulseaudio pulseaudio-utils alsa-utils
    # the speed guard counts host instructions with callgrind
    valgrind
)
# Fuzzing: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# The Debian package's check.
PACKAGE_PACKAGES=(lintian)
# node and npm run the DAP client tests and the editor extension's packaging. Debian's nodejs and npm
# unless the machine already has a node with npm (another node package provides npm).
NODE_PACKAGES=()
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    NODE_PACKAGES=(nodejs npm)
fi
WANT_NODE=$((WANT_TESTS || WANT_PACKAGE || WANT_WEB))
((WANT_TESTS == 0)) || PACKAGES+=("${TEST_PACKAGES[@]}")
((WANT_FUZZ == 0)) || PACKAGES+=("${FUZZ_PACKAGES[@]}")
((WANT_PACKAGE == 0)) || PACKAGES+=("${PACKAGE_PACKAGES[@]}")
((WANT_NODE == 0)) || PACKAGES+=("${NODE_PACKAGES[@]}")
# Folders with a package.json and package-lock.json whose node_modules the tests use.
NPM_FOLDERS=(editors/vscode tests/dap)

RAYLIB_MIN_VERSION=5.5
# Suites probed in order for a raylib source package; both carry Release files signed
# with keys from Debian 12's debian-archive-keyring. Override with CORVEL_RAYLIB_SUITES.
read -ra RAYLIB_SUITES <<<"${CORVEL_RAYLIB_SUITES:-forky sid}"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
RAYLIB_DIR="$DEPS/raylib"
RAYLIB_PREFIX="$RAYLIB_DIR/install"
RAYLIB_STAMP="$RAYLIB_PREFIX/.corvel-complete"
JOBS="$(nproc)"

log() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }
# die, with the end of the log that tells why.
die_with_log() {
    local log_file="$2"
    printf 'setup: error: %s\n' "$1" >&2
    if [[ -s "$log_file" ]]; then
        printf 'setup: the end of %s:\n' "$log_file" >&2
        tail -n 25 "$log_file" | sed 's/^/    /' >&2
    fi
    exit 1
}

# The step now running; a failure nobody foresaw still names it.
STEP="start"
step() { STEP="$1"; }
trap 'status=$?; ((BASH_SUBSHELL)) || printf "setup: error: step \"%s\" failed (exit %d at line %d: %s); fix the cause and run the same command again\n" "$STEP" "$status" "$LINENO" "$BASH_COMMAND" >&2' ERR

as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=() p installed
    step "Debian packages: check"
    # One dpkg-query for all packages keeps the no-op run fast. It exits 1 when any
    # package is unknown to dpkg (never installed), which is the normal case here.
    installed=" $({ dpkg-query -W -f='${Package}=${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true; } |
        awk -F= '$2 == "install ok installed" {sub(/:.*/, "", $1); printf "%s ", $1}')"
    for p in "${PACKAGES[@]}"; do
        [[ "$installed" == *" $p "* ]] || missing+=("$p")
    done
    if ((${#missing[@]} == 0)); then
        log "Debian packages: all present"
        return
    fi
    log "Debian packages: installing ${missing[*]}"
    local start=$SECONDS
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
        die "step \"Debian packages\": ${missing[*]} must be installed, which needs root; run this as root or install sudo"
    fi
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
    local logs="$DEPS/logs"
    mkdir -p "$logs"

    # An install that was interrupted leaves dpkg half done; finish that first.
    step "Debian packages: finish an interrupted install (dpkg --configure -a)"
    if [[ -n "$(dpkg --audit 2>/dev/null)" ]]; then
        log "Debian packages: finishing an interrupted install (dpkg --configure -a)"
        as_root env DEBIAN_FRONTEND=noninteractive dpkg --configure -a >"$logs/dpkg-configure.log" 2>&1 ||
            die_with_log "step \"Debian packages\": dpkg --configure -a failed; repair dpkg's state by hand, then run again" \
                "$logs/dpkg-configure.log"
    fi

    step "Debian packages: apt-get update"
    as_root "${apt[@]}" update -qq >"$logs/apt-update.log" 2>&1 ||
        die_with_log "step \"Debian packages: apt-get update\" failed; check the network and the machine's apt sources (/etc/apt/sources.list*), then run again" \
            "$logs/apt-update.log"

    # Name the packages the archive does not have, instead of apt's first complaint.
    step "Debian packages: look up"
    local known unknown=()
    known=" $(apt-cache policy "${missing[@]}" 2>/dev/null |
        awk '/^[^ ]/ {name = $1; sub(/:$/, "", name)} /^ +Candidate:/ && $2 != "(none)" {printf "%s ", name}')"
    for p in "${missing[@]}"; do
        [[ "$known" == *" $p "* ]] || unknown+=("$p")
    done
    if ((${#unknown[@]})); then
        die "step \"Debian packages\": the machine's apt sources offer no package named ${unknown[*]}; correct the name in PACKAGES in scripts/setup.sh (or enable the archive that has it), then run again"
    fi

    step "Debian packages: apt-get install"
    as_root "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >"$logs/apt-install.log" 2>&1 ||
        die_with_log "step \"Debian packages: apt-get install\" failed; read apt's message below, fix its cause, then run again" \
            "$logs/apt-install.log"
    log "Debian packages: ${#missing[@]} installed in $((SECONDS - start)) s"
}

system_raylib_ok() {
    pkg-config --exists raylib 2>/dev/null &&
        pkg-config --atleast-version="$RAYLIB_MIN_VERSION" raylib
}

# Prints the URI of the machine's enabled Debian archive (not the security archive),
# read from deb822 *.sources and one-line *.list files.
debian_mirror() {
    local f files=()
    [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] && files+=("$f")
    done
    ((${#files[@]})) || return 1
    local f2
    for f2 in "${files[@]}"; do
        case "$f2" in
        *.sources)
            awk '
                function flush() {
                    if (types ~ /(^| )deb(-src)?( |$)/ && tolower(enabled) != "no") {
                        n = split(uris, u, /[ \t]+/)
                        for (i = 1; i <= n; i++) if (u[i] ~ /^https?:\/\/.*\/debian\/?$/) { print u[i]; exit }
                    }
                    types = ""; uris = ""; enabled = ""
                }
                /^[ \t]*#/ { next }
                /^[ \t]*$/ { flush(); next }
                /^Types:/   { sub(/^Types:[ \t]*/, "");   types = $0 }
                /^URIs:/    { sub(/^URIs:[ \t]*/, "");    uris = $0 }
                /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = $0 }
                END { flush() }
            ' "$f2"
            ;;
        *)
            awk '
                /^[ \t]*deb(-src)?[ \t]/ {
                    line = $0; sub(/\[[^]]*\]/, "", line); split(line, w, /[ \t]+/)
                    if (w[2] ~ /^https?:\/\/.*\/debian\/?$/) { print w[2]; exit }
                }
            ' "$f2"
            ;;
        esac
    done | head -n1 | sed 's:/*$::'
}

fetch_raylib_source() {
    local mirror apt_dir suite version
    mirror="$(debian_mirror)" || true
    [[ -n "$mirror" ]] ||
        die "step \"raylib: fetch\": no enabled Debian archive found in /etc/apt/sources.list{,.d}; enable one, or install raylib >= $RAYLIB_MIN_VERSION where pkg-config finds it, then run again"
    apt_dir="$RAYLIB_DIR/apt"
    rm -rf "$apt_dir" "$RAYLIB_DIR/src"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/state" "$RAYLIB_DIR/src"

    for suite in "${RAYLIB_SUITES[@]}"; do
        # Private apt config: the machine's own sources and state stay untouched; the
        # Release signature is still checked against the installed Debian keyring.
        printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
            "$mirror" "$suite" >"$apt_dir/sources.list"
        local apt_opts=(
            -o Dir::Etc::SourceList="$apt_dir/sources.list"
            -o Dir::Etc::SourceParts=/dev/null
            -o Dir::State="$apt_dir/state"
            -o Dir::State::Lists="$apt_dir/lists"
            -o Dir::State::Status=/dev/null
            -o Dir::Cache="$apt_dir/cache"
            -o APT::Sandbox::User=root
            -o Acquire::AllowInsecureRepositories=false
            -o APT::Get::AllowUnauthenticated=false
            -o Acquire::Languages=none
        )
        log "raylib: reading $suite sources from $mirror"
        if ! apt-get "${apt_opts[@]}" -qq update >"$apt_dir/update-$suite.log" 2>&1 ||
            grep -qE '^(W|E):' "$apt_dir/update-$suite.log"; then
            log "raylib: $suite unusable (see $apt_dir/update-$suite.log)"
            continue
        fi
        version="$(apt-cache "${apt_opts[@]}" showsrc --only-source raylib 2>/dev/null |
            awk '/^Version:/ {print $2; exit}')" || true
        if [[ -z "$version" ]]; then
            log "raylib: $suite has no raylib source package"
            continue
        fi
        if ! dpkg --compare-versions "$version" ge "$RAYLIB_MIN_VERSION"; then
            log "raylib: $suite has raylib $version, older than $RAYLIB_MIN_VERSION"
            continue
        fi
        log "raylib: fetching source package raylib $version from $suite"
        # apt-get source checks the .dsc against the signed Sources index, and
        # dpkg-source checks each file against the .dsc.
        (cd "$RAYLIB_DIR/src" && apt-get "${apt_opts[@]}" -qq source "raylib=$version") \
            >"$apt_dir/source.log" 2>&1 ||
            die_with_log "step \"raylib: fetch\": apt-get source raylib=$version failed; check the network and run again" "$apt_dir/source.log"
        printf '%s %s\n' "$suite" "$version" >"$RAYLIB_DIR/src/.corvel-origin"
        rm -rf "$apt_dir/lists" "$apt_dir/cache" # indexes are large and only needed once
        return 0
    done
    die "step \"raylib: fetch\": no Debian suite among (${RAYLIB_SUITES[*]}) offers a verified raylib >= $RAYLIB_MIN_VERSION (logs in $apt_dir); name other suites in CORVEL_RAYLIB_SUITES, or install raylib where pkg-config finds it, then run again"
}

build_raylib() {
    local srcdir builddir stage origin
    srcdir="$(find "$RAYLIB_DIR/src" -mindepth 1 -maxdepth 1 -type d -name 'raylib-*' | head -n1)"
    if [[ -z "$srcdir" ]]; then
        rm -f "$RAYLIB_DIR/src/.corvel-origin" # the next run fetches it again
        die "step \"raylib: build\": the source tree under $RAYLIB_DIR/src is missing; run again to fetch it anew"
    fi
    origin="$(cat "$RAYLIB_DIR/src/.corvel-origin")"
    builddir="$RAYLIB_DIR/build"
    stage="$RAYLIB_DIR/install.partial"
    rm -rf "$builddir" "$stage"
    log "raylib: configuring (SDL2 platform, static, Release)"
    # SDL platform because raylib's GLFW platform needs a newer GLFW than Debian 12's;
    # SDL3 is disabled so the same build results wherever SDL3 is installed.
    cmake -S "$srcdir" -B "$builddir" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$RAYLIB_PREFIX" \
        -DCMAKE_INSTALL_LIBDIR=lib \
        -DPLATFORM=SDL \
        -DCMAKE_DISABLE_FIND_PACKAGE_SDL3=ON \
        -DBUILD_SHARED_LIBS=OFF \
        -DWITH_PIC=ON \
        -DBUILD_EXAMPLES=OFF \
        >"$RAYLIB_DIR/configure.log" 2>&1 ||
        die_with_log "step \"raylib: configure\" failed; fix what the log names (often a missing -dev package), then run again; rm -rf $RAYLIB_DIR starts from scratch" "$RAYLIB_DIR/configure.log"
    log "raylib: building"
    cmake --build "$builddir" -j"$JOBS" >"$RAYLIB_DIR/build.log" 2>&1 ||
        die_with_log "step \"raylib: build\" failed; fix what the log names, then run again; rm -rf $RAYLIB_DIR starts from scratch" "$RAYLIB_DIR/build.log"
    log "raylib: installing into $RAYLIB_PREFIX"
    rm -rf "$RAYLIB_PREFIX"
    DESTDIR="$stage" cmake --install "$builddir" >"$RAYLIB_DIR/install.log" 2>&1 ||
        die_with_log "step \"raylib: install\" failed; run again (rm -rf $RAYLIB_DIR starts from scratch)" "$RAYLIB_DIR/install.log"
    # Install via a staging dir so an interrupted run never leaves a half install.
    mv "$stage$RAYLIB_PREFIX" "$RAYLIB_PREFIX"
    # raylib's generated .pc names glfw3 even on the SDL platform, which breaks
    # `pkg-config raylib`; give it what the static library really needs.
    sed -i -e 's/^Requires.private:.*/Requires.private: sdl2/' \
        -e 's/^Libs.private:.*/Libs.private: -lm -lpthread -ldl/' \
        "$RAYLIB_PREFIX/lib/pkgconfig/raylib.pc"
    rm -rf "$stage" "$builddir"
    printf '%s\n' "$origin" >"$RAYLIB_STAMP"
}

ensure_raylib() {
    if system_raylib_ok; then
        log "raylib: using system raylib $(pkg-config --modversion raylib)"
        return
    fi
    if [[ -f "$RAYLIB_STAMP" ]]; then
        log "raylib: present in .deps ($(cat "$RAYLIB_STAMP"))"
        return
    fi
    local start=$SECONDS
    # A source tree from an earlier run is reused: rebuilding needs no network then.
    if [[ ! -f "$RAYLIB_DIR/src/.corvel-origin" ]]; then
        step "raylib: fetch"
        fetch_raylib_source
    fi
    step "raylib: build"
    build_raylib
    log "raylib: done ($(cat "$RAYLIB_STAMP")) in $((SECONDS - start)) s"
}

# npm ci from each lock file, again only when the lock file changed. Optional packages
# and install scripts are left out: nothing used needs them, and they would fetch native
# builds from outside the npm registry.
install_npm_folders() {
    local folder dir stamp lock_sum
    for folder in "${NPM_FOLDERS[@]}"; do
        dir="$ROOT/$folder"
        stamp="$dir/node_modules/.corvel-lock-sum"
        lock_sum="$(sha256sum "$dir/package.json" "$dir/package-lock.json" | sha256sum | cut -d' ' -f1)"
        if [[ -f "$stamp" && "$(cat "$stamp")" == "$lock_sum" ]]; then
            log "npm: $folder up to date"
            continue
        fi
        log "npm: installing $folder from its lock file"
        (cd "$dir" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error) ||
            die "npm ci in $folder failed"
        printf '%s\n' "$lock_sum" >"$stamp"
    done
}

# --- the web build (--web only) ---
# emscripten builds the web page; chromium runs its test. raylib is built a second time,
# for the web, from the same source tree into .deps/raylib-web; puppeteer-core drives the
# browser in tests/web.
WEB_PACKAGES=(emscripten chromium)
RAYLIB_WEB_PREFIX="$DEPS/raylib-web"
RAYLIB_WEB_STAMP="$RAYLIB_WEB_PREFIX/.corvel-complete"
ensure_raylib_web() {
    if [[ -f "$RAYLIB_WEB_STAMP" ]]; then
        log "raylib for the web: present in .deps ($(cat "$RAYLIB_WEB_STAMP"))"
        return
    fi
    local start=$SECONDS srcdir builddir="$RAYLIB_WEB_PREFIX.build" origin
    # Debian's emscripten runs with the machine's node, which finds Debian's node modules
    # (acorn) only through NODE_PATH when it is not Debian's own node.
    export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
    mkdir -p "$DEPS/logs"
    if [[ ! -f "$RAYLIB_DIR/src/.corvel-origin" ]]; then
        step "raylib: fetch"
        fetch_raylib_source
    fi
    step "raylib for the web: build"
    srcdir="$(find "$RAYLIB_DIR/src" -mindepth 1 -maxdepth 1 -type d -name 'raylib-*' | head -n1)"
    [[ -n "$srcdir" ]] || die "step \"raylib for the web\": no source tree under $RAYLIB_DIR/src; rm -rf $RAYLIB_DIR and run again"
    origin="$(cat "$RAYLIB_DIR/src/.corvel-origin")"
    rm -rf "$builddir" "$RAYLIB_WEB_PREFIX"
    log "raylib for the web: configuring (PLATFORM=Web, emscripten)"
    # Emscripten's GLFW lacks two functions raylib calls; scripts/web/glfw_compat.h
    # supplies them as no-ops.
    emcmake cmake -S "$srcdir" -B "$builddir" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$RAYLIB_WEB_PREFIX" \
        -DCMAKE_INSTALL_LIBDIR=lib \
        -DPLATFORM=Web \
        -DBUILD_EXAMPLES=OFF \
        -DCMAKE_C_FLAGS="-include $ROOT/scripts/web/glfw_compat.h" \
        >"$DEPS/logs/raylib-web-configure.log" 2>&1 ||
        die_with_log "step \"raylib for the web: configure\" failed" "$DEPS/logs/raylib-web-configure.log"
    log "raylib for the web: building"
    { cmake --build "$builddir" -j"$JOBS" && cmake --install "$builddir"; } \
        >"$DEPS/logs/raylib-web-build.log" 2>&1 ||
        die_with_log "step \"raylib for the web: build\" failed; fix what the log names, then run again" "$DEPS/logs/raylib-web-build.log"
    rm -rf "$builddir"
    printf '%s\n' "$origin" >"$RAYLIB_WEB_STAMP"
    log "raylib for the web: done in $((SECONDS - start)) s"
}

if ((WANT_WEB)); then
    PACKAGES+=("${WEB_PACKAGES[@]}")
    NPM_FOLDERS+=(tests/web)
fi

# Serialises concurrent runs (say run.sh and test.sh) so raylib is built once.
step "lock $DEPS/.setup.lock"
mkdir -p "$DEPS" || die "cannot create $DEPS; make the repository folder writable, then run again"
exec 9>"$DEPS/.setup.lock"
flock 9
install_packages
ensure_raylib
((WANT_NODE == 0)) || install_npm_folders
((WANT_WEB == 0)) || ensure_raylib_web
