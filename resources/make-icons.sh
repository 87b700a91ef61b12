#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the theme icons (icons/vellumo-SIZE.png) from vellumo.svg with
# rsvg-convert (Debian's librsvg2-bin). The results are kept in the
# repository; run this only after changing the drawing. The 32 px vellumo.png
# that the window uses is drawn by make-pictures.sh.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" vellumo.svg -o "icons/vellumo-$size.png"
done
