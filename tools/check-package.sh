#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a built package: lintian finds no error, and the desktop entry and
# AppStream metadata inside it validate.
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
bash tools/install-deps.sh ci
lintian --fail-on error --tag-display-limit 0 "$deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate --no-hints "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
echo "package checks passed: $(basename "$deb")"
