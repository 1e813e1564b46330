#!/usr/bin/env bash
# Proves that corvel installs and runs on fresh machines, in minimal roots made with
# mmdebstrap --variant=minbase from Debian's packages, which reach the package registries
# the way this machine does: its enabled apt sources, its apt configuration, the keyrings
# those name, its local CA certificates and its npm configuration are copied in. A clean
# clone of the commit under test goes to /root/corvel in a root, and there, as root, with
# a clean environment, run the stages CORVEL_FRESH_STAGES names (default all three):
#   debian12  a Debian 12 root: `bash scripts/run.sh --help` with npm pointed at an
#             unreachable registry (the first command needs no npm), then
#             `CORVEL_TEST_STAGES=release bash scripts/test.sh`
#   package   (after debian12, in its root) the Debian package by CPack, checked with
#             lintian; then in a second, clean Debian 12 root scripts/package-check.sh
#             installs it with apt-get, runs it from PATH, opens its desktop entry's
#             command under Xvfb and removes it. CORVEL_FRESH_DEB=FILE checks that
#             package instead, built elsewhere (then debian12 is not needed)
#   debian13  a Debian 13 root, its apt sources made from the archive this machine's
#             sources name: `bash scripts/run.sh --help`, then the end-to-end tests
#             (scripts/setup.sh --tests; ctest -L e2e)
# The roots get proc, sys and the machine's /dev (with /dev/pts and /dev/shm, which Xvfb
# and PulseAudio use); whatever happens they are unmounted and removed. Any failure exits
# non-zero and shows the end of the log, which is also kept in
# build-fresh/fresh-machine.log. Needs root; installs mmdebstrap if it is missing.
#
#   bash scripts/fresh-machine.sh [commit]    # default HEAD
set -Eeuo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
HOST_PACKAGES=(mmdebstrap git)
KEPT_LOG="$REPO/build-fresh/fresh-machine.log"
# npm in the first command's stage: a local port nothing listens on.
UNREACHABLE_REGISTRY=http://127.0.0.1:9/

say() { printf 'fresh-machine: %s\n' "$*"; }
die() { printf 'fresh-machine: error: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "needs root (it uses chroot and mount); run it as root"
COMMIT="$(git -C "$REPO" rev-parse --verify --quiet "${1:-HEAD}^{commit}")" ||
    die "'${1:-HEAD}' is no commit of $REPO"
read -ra STAGES <<<"${CORVEL_FRESH_STAGES:-debian12 package debian13}"
for s in "${STAGES[@]}"; do
    [[ "$s" == debian12 || "$s" == package || "$s" == debian13 ]] ||
        die "unknown stage '$s' in CORVEL_FRESH_STAGES (known: debian12 package debian13)"
done
wants() { [[ " ${STAGES[*]} " == *" $1 "* ]]; }
if [[ -n "${CORVEL_FRESH_DEB:-}" ]]; then
    [[ -f "$CORVEL_FRESH_DEB" && "$(basename "$CORVEL_FRESH_DEB")" == corvel_*_amd64.deb ]] ||
        die "CORVEL_FRESH_DEB=$CORVEL_FRESH_DEB is no file named corvel_VERSION_amd64.deb"
    CORVEL_FRESH_DEB="$(realpath "$CORVEL_FRESH_DEB")"
elif wants package && ! wants debian12; then
    die "the package stage builds in the debian12 stage's root; name both, or give CORVEL_FRESH_DEB"
fi

# -- host requirements
missing=()
for p in "${HOST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    say "host requirements: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=300 -qq update ||
        die "step \"host requirements\": apt-get update failed; check the network and /etc/apt/sources.list*"
    apt-get -o DPkg::Lock::Timeout=300 -qq install -y --no-install-recommends "${missing[@]}" >/dev/null ||
        die "step \"host requirements\": installing ${missing[*]} failed; install them by hand, then run again"
fi

# -- work folder, log and cleanup
WORK="$(mktemp -d "${CORVEL_FRESH_TMP:-/var/tmp}/corvel-fresh.XXXXXX")"
ROOTS="$WORK/roots" # every root is a folder in here
LOG="$WORK/root.log"
: >"$LOG"
mkdir -p "$(dirname "$KEPT_LOG")"

mounts_under_root() { # deepest first
    awk -v root="$ROOTS" '$2 == root || index($2, root "/") == 1 {print $2}' /proc/self/mounts | sort -r
}

stop_root_processes() {
    local signal pid link left
    for signal in TERM KILL; do
        left=0
        for pid in /proc/[0-9]*; do
            link="$(readlink "$pid/root" 2>/dev/null)" || continue
            if [[ "$link" == "$ROOTS/"* ]]; then
                kill -s "$signal" "${pid#/proc/}" 2>/dev/null && left=1
            fi
        done
        ((left)) || return 0
        sleep 2
    done
}

cleanup() {
    local status=$? mount
    trap - EXIT INT TERM ERR
    set +e
    if [[ -n "$STAGE_PID" ]]; then
        kill -TERM -- "-$STAGE_PID" 2>/dev/null
        for _ in {1..20}; do
            kill -0 "$STAGE_PID" 2>/dev/null || break
            sleep 0.5
        done
        kill -KILL -- "-$STAGE_PID" 2>/dev/null
        wait "$STAGE_PID" 2>/dev/null
    fi
    stop_root_processes
    for mount in $(mounts_under_root); do
        umount "$mount" 2>/dev/null || umount --lazy "$mount"
    done
    cp "$LOG" "$KEPT_LOG" 2>/dev/null
    if ((status != 0)); then
        printf 'fresh-machine: FAILED (exit %d); the end of the root'"'"'s log (whole log: %s):\n' \
            "$status" "$KEPT_LOG" >&2
        tail -n 150 "$LOG" | sed 's/^/  | /' >&2
    fi
    if [[ -n "$(mounts_under_root)" ]]; then
        # Removing now could reach into the machine's own /dev or /sys.
        printf 'fresh-machine: error: still mounted under %s; unmount by hand, then remove %s\n' \
            "$ROOTS" "$WORK" >&2
        exit 1
    fi
    rm -rf --one-file-system "$WORK"
    exit "$status"
}
STAGE_PID=""
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs one stage with its output in the log; prints its time, or names it when it fails.
stage() {
    local name="$1" start=$SECONDS
    shift
    printf '\n==== %s\n' "$name" >>"$LOG"
    # A subshell, not a condition, so that set -e holds inside the stage; in the
    # background in a process group of its own, so that a signal reaches the traps at
    # once (not when the stage ends) and cleanup can end the whole stage.
    set -m
    (
        set -e
        "$@"
    ) >>"$LOG" 2>&1 &
    STAGE_PID=$!
    set +m
    local status=0
    wait "$STAGE_PID" || status=$?
    STAGE_PID=""
    if ((status != 0)); then
        printf 'fresh-machine: error: stage "%s" failed (exit %d) after %d s\n' \
            "$name" "$status" $((SECONDS - start)) >&2
        exit "$status"
    fi
    say "$(printf '%-48s %4d s' "$name" $((SECONDS - start)))"
}

# -- what is copied from the machine
# Enabled apt sources: sources.list and *.list / *.sources in sources.list.d (files with
# other endings, such as *.disabled, are not read by apt and are left out).
sources=()
[[ -s /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] && sources+=("$f")
done
((${#sources[@]})) || die "this machine has no enabled apt sources in /etc/apt/sources.list*"

# Keyrings the sources name (Signed-By: / [signed-by=...] paths), and apt's trusted keys.
keyrings=()
while read -r keyring; do
    [[ -f "$keyring" ]] && keyrings+=("$keyring")
done < <(sed -n -e 's/^Signed-By:[[:space:]]*\(\/[^[:space:]]*\).*/\1/p' \
    -e 's/.*\[[^]]*signed-by=\(\/[^][:space:]]*\).*/\1/p' "${sources[@]}" | sort -u)
for f in /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d/* /etc/apt/keyrings/*; do
    [[ -f "$f" ]] && keyrings+=("$f")
done

copy_in=() # mmdebstrap setup hooks: they run before the root's first apt-get update
for f in /etc/apt/apt.conf.d/*; do
    [[ -f "$f" ]] && copy_in+=(--setup-hook="copy-in $f /etc/apt/apt.conf.d")
done
for f in "${keyrings[@]}"; do
    copy_in+=(--setup-hook="mkdir -p \"\$1$(dirname "$f")\"" --setup-hook="copy-in $f $(dirname "$f")")
done

# Local CA certificates (the root's ca-certificates package adds them to its bundle when
# it is installed) and npm's global and user configuration, at the paths npm names here.
extra_files=()
for f in /usr/local/share/ca-certificates/*; do
    [[ -f "$f" ]] && extra_files+=("$f")
done
npm_env=()
if command -v npm >/dev/null; then
    for key in globalconfig userconfig; do
        f="$(npm config get "$key" 2>/dev/null)" || continue
        if [[ "$f" == /* && -f "$f" ]]; then
            extra_files+=("$f")
            # Debian's npm looks for its global file elsewhere; name the copies outright.
            npm_env+=("npm_config_$key=$f")
        fi
    done
fi

# The Debian archive this machine's sources name (not the security archive), for roots of
# other releases than the machine's own.
debian_archive() {
    local f
    for f in "${sources[@]}"; do
        case "$f" in
        *.sources) sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' \t' '\n\n' ;;
        *) sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' "$f" ;;
        esac
    done | awk '/^https?:\/\/.*\/debian\/?$/ && !found {found = 1; sub(/\/*$/, ""); print}'
}

say "commit $(git -C "$REPO" log -1 --format='%h %s' "$COMMIT")"
say "roots in $ROOTS; apt sources: ${sources[*]}"
mkdir -p "$ROOTS"

# make_root NAME SUITE SOURCE...: a minimal root with the machine's apt configuration.
make_root() {
    local root="$ROOTS/$1" suite="$2"
    shift 2
    mmdebstrap --variant=minbase --mode=root --dpkgopt=force-unsafe-io "${copy_in[@]}" "$suite" "$root" "$@"
}

# prepare_root NAME: local CA certificates, npm configuration and a clone of the commit;
# proc, sys and dev mounted.
prepare_root() {
    local root="$ROOTS/$1" f
    for f in "${extra_files[@]}"; do
        mkdir -p "$root$(dirname "$f")"
        cp -p "$f" "$root$f"
    done
    git clone --quiet --no-hardlinks "$REPO" "$root/root/corvel"
    git -C "$root/root/corvel" checkout --quiet --detach "$COMMIT"
    git -C "$root/root/corvel" remote remove origin
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
    mount --make-rslave "$root/sys"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
}

# in_root NAME COMMAND [VAR=VALUE...]: COMMAND in /root/corvel of the root, as root, with a
# clean environment (the npm configuration's variables, then the given ones).
in_root() {
    local root="$ROOTS/$1" command="$2"
    shift 2
    chroot "$root" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb "${npm_env[@]}" "$@" \
        /bin/bash -c "cd /root/corvel && $command"
}

# The first command, where npm cannot reach any registry, whatever its configuration says.
first_command() {
    in_root "$1" 'bash scripts/run.sh --help' npm_config_registry="$UNREACHABLE_REGISTRY"
}

start_all=$SECONDS
if wants debian12; then
    stage "debian12: mmdebstrap --variant=minbase bookworm" make_root debian12 bookworm "${sources[@]}"
    stage "debian12: copy in, clone, mount" prepare_root debian12
    stage "debian12: bash scripts/run.sh --help (no npm registry)" first_command debian12
    stage "debian12: bash scripts/test.sh (Release stage)" \
        in_root debian12 'CORVEL_TEST_STAGES=release bash scripts/test.sh'
    grep -E '^[0-9]+% tests passed' "$LOG" | tail -n 1 | sed 's/^/fresh-machine: debian12: /'
fi

if wants package; then
    build_package() {
        in_root debian12 'bash scripts/package.sh'
        cp "$ROOTS"/debian12/root/corvel/build/corvel_*_amd64.deb "$WORK/"
    }
    if [[ -n "${CORVEL_FRESH_DEB:-}" ]]; then
        cp "$CORVEL_FRESH_DEB" "$WORK/"
    else
        stage "package: cpack and lintian (debian12 root)" build_package
    fi
    say "package: $(cd "$WORK" && echo corvel_*_amd64.deb) $(du -h "$WORK"/corvel_*_amd64.deb | cut -f1)"
    stage "package: mmdebstrap --variant=minbase bookworm" make_root clean bookworm "${sources[@]}"
    stage "package: copy in, clone, mount" prepare_root clean
    install_package() {
        cp "$WORK"/corvel_*_amd64.deb "$ROOTS/clean/root/"
        in_root clean 'bash scripts/package-check.sh /root/corvel_*_amd64.deb'
    }
    stage "package: install, run, open the desktop entry, remove" install_package
fi

if wants debian13; then
    trixie_sources() {
        local archive
        archive="$(debian_archive)"
        [[ -n "$archive" ]] || {
            echo "no Debian archive (URI ending in /debian) among ${sources[*]}"
            return 1
        }
        printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
            "$archive" trixie "$archive" trixie-updates >"$WORK/trixie.list"
        make_root debian13 trixie "$WORK/trixie.list"
    }
    stage "debian13: mmdebstrap --variant=minbase trixie" trixie_sources
    stage "debian13: copy in, clone, mount" prepare_root debian13
    stage "debian13: bash scripts/run.sh --help (no npm registry)" first_command debian13
    stage "debian13: end-to-end tests" in_root debian13 \
        'bash scripts/setup.sh --tests && ctest --test-dir build --output-on-failure -j"$(nproc)" -L e2e'
    grep -E '^[0-9]+% tests passed' "$LOG" | tail -n 1 | sed 's/^/fresh-machine: debian13: /'
fi
say "passed in $((SECONDS - start_all)) s"
