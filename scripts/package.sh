#!/usr/bin/env bash
# Builds the Debian package build/corvel_VERSION_amd64.deb (Release build, the VS Code
# extension's .vsix included) and checks it with lintian, which must report no error.
#   bash scripts/package.sh
set -Eeuo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

STEP="set-up (scripts/setup.sh --package)"
trap 'status=$?; ((BASH_SUBSHELL)) || printf "package: error: %s failed (exit %d); see the messages above\n" "$STEP" "$status" >&2' ERR
bash scripts/setup.sh --package
STEP="configure (cmake -S . -B build)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
STEP="build (cmake --build build)"
cmake --build build -j"$(nproc)"
STEP="the VS Code extension (cmake --build build --target corvel_vsix)"
cmake --build build --target corvel_vsix
STEP="the package (cpack -G DEB)"
rm -f build/corvel_*_amd64.deb
(cd build && cpack -G DEB)
deb="$(echo build/corvel_*_amd64.deb)"
[[ -f "$deb" ]] || { echo "package: error: cpack made no build/corvel_*_amd64.deb" >&2; exit 1; }
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
STEP="lintian $deb"
# Root is what CI runs as; lintian then wants to be told.
lintian_args=(--fail-on error --display-info)
[[ $(id -u) -ne 0 ]] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb"
echo "package: $deb"
