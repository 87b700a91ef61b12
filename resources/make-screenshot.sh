#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Takes resources/screenshot.png: the main window showing a page fetched from
# a local nginx, on a virtual X server. Needs a build with bench_window
# (default build dir: build/) and xvfb-run, ImageMagick's import and nginx.
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-../build}
bench="$build/bench/bench_window"
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT

# No window manager runs on the virtual screen: the window's client area
# stands at its designed place, 191,104, with no frame.
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    "$1" --show 8 > "$2.log" 2>&1 &
    app=$!
    for _ in $(seq 50); do grep -q ready "$2.log" && break; sleep 0.2; done
    sleep 1.5
    import -window root "$2"
    wait "$app"
    rm -f "$2.log"
' _ "$bench" "$shot"
convert "$shot" -crop 505x401+191+104 +repage screenshot.png
