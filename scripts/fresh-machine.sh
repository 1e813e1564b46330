#!/usr/bin/env bash
# Proves that the README's two commands work on a fresh Debian 12 machine. Makes a
# minimal Debian 12 root (mmdebstrap --variant=minbase, Debian's packages only) that
# reaches the package registries the way this machine does: its enabled apt sources,
# its apt configuration, the keyrings those name, its local CA certificates and its npm
# configuration are copied in. A clean clone of the commit under test goes to
# /root/corvel in the root, and there, as root, with a clean environment, run
#   bash scripts/run.sh --help
#   CORVEL_TEST_STAGES=release bash scripts/test.sh
# The root gets proc, sys and the machine's /dev (with /dev/pts and /dev/shm, which Xvfb
# and PulseAudio use); whatever happens it is unmounted and removed. Any failure exits
# non-zero and shows the end of the root's log, which is also kept in
# build-fresh/fresh-machine.log. Needs root; installs mmdebstrap if it is missing.
#
#   bash scripts/fresh-machine.sh [commit]    # default HEAD
set -Eeuo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SUITE=bookworm
HOST_PACKAGES=(mmdebstrap git)
KEPT_LOG="$REPO/build-fresh/fresh-machine.log"

say() { printf 'fresh-machine: %s\n' "$*"; }
die() { printf 'fresh-machine: error: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "needs root (it uses chroot and mount); run it as root"
COMMIT="$(git -C "$REPO" rev-parse --verify --quiet "${1:-HEAD}^{commit}")" ||
    die "'${1:-HEAD}' is no commit of $REPO"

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
ROOTFS="$WORK/root"
LOG="$WORK/root.log"
: >"$LOG"
mkdir -p "$(dirname "$KEPT_LOG")"

mounts_under_root() { # deepest first
    awk -v root="$ROOTFS" '$2 == root || index($2, root "/") == 1 {print $2}' /proc/self/mounts | sort -r
}

stop_root_processes() {
    local signal pid link left
    for signal in TERM KILL; do
        left=0
        for pid in /proc/[0-9]*; do
            link="$(readlink "$pid/root" 2>/dev/null)" || continue
            if [[ "$link" == "$ROOTFS" || "$link" == "$ROOTFS/"* ]]; then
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
            "$ROOTFS" "$WORK" >&2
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

say "commit $(git -C "$REPO" log -1 --format='%h %s' "$COMMIT")"
say "root in $ROOTFS; apt sources: ${sources[*]}"

# -- the root
start_all=$SECONDS
stage "mmdebstrap --variant=minbase $SUITE" \
    mmdebstrap --variant=minbase --mode=root --dpkgopt=force-unsafe-io "${copy_in[@]}" "$SUITE" "$ROOTFS" "${sources[@]}"

copy_extra_files() {
    local f
    for f in "${extra_files[@]}"; do
        mkdir -p "$ROOTFS$(dirname "$f")"
        cp -p "$f" "$ROOTFS$f"
    done
    git clone --quiet --no-hardlinks "$REPO" "$ROOTFS/root/corvel"
    git -C "$ROOTFS/root/corvel" checkout --quiet --detach "$COMMIT"
    git -C "$ROOTFS/root/corvel" remote remove origin
}
stage "copy in CA certificates, npm configuration, clone" copy_extra_files

mount_root() {
    mount -t proc proc "$ROOTFS/proc"
    mount -t sysfs sysfs "$ROOTFS/sys" 2>/dev/null || mount --rbind /sys "$ROOTFS/sys"
    mount --make-rslave "$ROOTFS/sys"
    mount --rbind /dev "$ROOTFS/dev"
    mount --make-rslave "$ROOTFS/dev"
}
stage "mount proc, sys, dev" mount_root

in_root() {
    chroot "$ROOTFS" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb "${npm_env[@]}" \
        /bin/bash -c "cd /root/corvel && $1"
}
stage "bash scripts/run.sh --help" in_root 'bash scripts/run.sh --help'
stage "bash scripts/test.sh (Release stage)" in_root 'CORVEL_TEST_STAGES=release bash scripts/test.sh'
grep -E '^[0-9]+% tests passed' "$LOG" | tail -n 1 | sed 's/^/fresh-machine: /'
say "passed in $((SECONDS - start_all)) s"
