#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes resources/screenshot-redirects.png: "Header" on an address that
# answers 301, then 302, then 200 (a scripted local server), every reply's
# header in the pane. The window draws itself on a virtual X server, so no
# screen grabber is needed. Needs a build with bench_window (default build
# dir: build/) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-../build}
bench="$build/bench/bench_window"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x600x24" "$bench" --shoot-redirects "$PWD/screenshot-redirects.png"
