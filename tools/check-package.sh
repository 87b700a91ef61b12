#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a built package: the release history names the project's version,
# lintian finds no error, and the desktop entry and AppStream metadata inside
# it validate.
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."

# The AppStream releases and the Debian changelog are written by hand: their
# newest (first) entries must name the version that project() in CMakeLists.txt gives.
# A file without an entry must reach the message below, not end the script here.
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
release=$(grep -o -m1 '<release version="[^"]*"' resources/*.metainfo.xml | cut -d'"' -f2 || true)
changelog=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' resources/changelog.Debian || true)
changelog=${changelog#*:}   # no epoch
changelog=${changelog%-*}   # no Debian revision
if [ -z "$version" ]; then
    echo "error: no project(... VERSION x.y.z ...) found in CMakeLists.txt" >&2
    exit 1
fi
mismatch=0
if [ "$release" != "$version" ]; then
    echo "error: the newest release in resources/*.metainfo.xml is '$release', but CMakeLists.txt says version '$version'" >&2
    mismatch=1
fi
if [ "$changelog" != "$version" ]; then
    echo "error: the top entry of resources/changelog.Debian is for '$changelog', but CMakeLists.txt says version '$version'" >&2
    mismatch=1
fi
[ "$mismatch" = 0 ] || exit 1

bash tools/install-deps.sh ci
lintian --fail-on error --tag-display-limit 0 "$deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate --no-hints "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
echo "package checks passed: $(basename "$deb")"
