#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes resources/screenshot-invisible.png: the main window with the invisible
# view on, showing a page full of bytes a person cannot see (a BOM, CR LF,
# bare LF and lone CR, tabs, trailing blanks, a no-break and a zero-width
# space, bytes that are not UTF-8), fetched from a local nginx. The window
# draws itself into the picture on Qt's offscreen platform, so neither an X
# server nor a screen grabber is needed. Needs a build with bench_window
# (default build dir: build/) and nginx.
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-../build}
QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" --shoot-invisible "$PWD/screenshot-invisible.png"
