#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Draws the banner (banner.jpg) and the main icon (vellumo.png) with
# ImageMagick: red flame lettering with an orange glow on black. The results
# are kept in the repository; run this only to draw them anew.
#
# The banner is a baseline JFIF JPEG, 489 x 41, 8-bit YCbCr with the
# luminance sampled 2 x 2 against the two colour components.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font=DejaVu-Sans-Bold
W=489
H=41

# The letters as a white mask on black.
convert -size ${W}x${H} xc:black -font "$font" -fill white \
    -pointsize 31 -annotate +14+33 'Vellumo' \
    -pointsize 15 -annotate +356+32 'version 1.0' \
    "$work/mask.png"

# Flames: the mask smeared upwards, torn by noise, then coloured from dark
# red through orange to yellow by brightness.
convert -size 2x256 gradient:black-black \
    \( -size 1x64 gradient:black-'#5a0000' \) \
    \( -size 1x64 gradient:'#5a0000'-'#e02000' \) \
    \( -size 1x64 gradient:'#e02000'-'#ff8c00' \) \
    \( -size 1x64 gradient:'#ff8c00'-'#ffd060' \) \
    -delete 0 -append "$work/clut.png"
convert "$work/mask.png" -morphology Dilate Disk:1.5 -motion-blur 0x9+90 \
    \( -size ${W}x${H} -seed 1989 xc: +noise Random -channel G -separate +channel -blur 0x1.2 -level 30%,100% \) \
    -compose multiply -composite -level 0%,55% -blur 0x0.7 \
    "$work/clut.png" -clut "$work/flames.png"

# The glow around the letters.
convert "$work/mask.png" -morphology Dilate Disk:1 -blur 0x2.5 -level 0%,60% \
    +level-colors black,'#ff7a00' "$work/glow.png"

# The letters themselves: red, brighter towards the top, with a thin orange edge.
convert "$work/mask.png" -morphology EdgeOut Disk:1 +level-colors black,'#ffa020' "$work/edge.png"
convert -size ${W}x${H} gradient:'#ff2a00'-'#b00000' "$work/mask.png" \
    -compose multiply -composite "$work/letters.png"

convert "$work/flames.png" "$work/glow.png" -compose screen -composite \
    "$work/edge.png" -compose screen -composite \
    "$work/letters.png" "$work/mask.png" -compose over -composite \
    -strip -interlace none -sampling-factor 2x2,1x1,1x1 -colorspace sRGB -type TrueColor \
    -quality 88 jpeg:banner.jpg

# The 32 x 32 icon in 16 colours: a glowing "V" outline on black.
convert -size 32x32 xc:black -font "$font" -pointsize 30 -fill none -stroke '#ff2000' -strokewidth 1.6 \
    -gravity center -annotate +0+1 'V' "$work/v.png"
convert "$work/v.png" \( +clone -blur 0x1.6 -level 0%,45% +level-colors black,'#ff8000' \) \
    -compose screen -composite -colors 16 -depth 8 -strip PNG8:vellumo.png
