#!/usr/bin/env bash
# Draws the program's icon, resources/icon.ico: a rounded, translucent dark
# card with a bold white number and, beneath it, the red-to-green strip of
# the colour gradient. Each size is drawn 8 times larger and scaled down, so
# edges stay smooth; the small sizes get heavier strokes to stay legible.
# Needs ImageMagick 6 (`convert`) and the Liberation fonts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/resources/icon.ico"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

font=Liberation-Sans-Bold
ss=8 # supersampling factor

# render SIZE -> $tmp/icon-SIZE.png
render() {
    local size=$1
    local S=$((size * ss))
    # Geometry as fractions of the side; small icons use more of the square.
    local margin radius shadow digit_pt digit_dy bar_w bar_h bar_y
    if ((size <= 16)); then
        margin=$((S * 0 / 100)); radius=$((S * 22 / 100)); shadow=0
        digit_pt=$((S * 108 / 100)); digit_dy=$((-S * 10 / 100))
        bar_w=$((S * 76 / 100)); bar_h=$((S * 15 / 100)); bar_y=$((S * 77 / 100))
    elif ((size <= 32)); then
        margin=$((S * 3 / 100)); radius=$((S * 20 / 100)); shadow=$((S * 2 / 100))
        digit_pt=$((S * 80 / 100)); digit_dy=$((-S * 8 / 100))
        bar_w=$((S * 62 / 100)); bar_h=$((S * 10 / 100)); bar_y=$((S * 74 / 100))
    else
        margin=$((S * 6 / 100)); radius=$((S * 19 / 100)); shadow=$((S * 3 / 100))
        digit_pt=$((S * 68 / 100)); digit_dy=$((-S * 7 / 100))
        bar_w=$((S * 56 / 100)); bar_h=$((S * 7 / 100)); bar_y=$((S * 73 / 100))
    fi
    local x0=$margin y0=$margin x1=$((S - 1 - margin)) y1=$((S - 1 - margin - shadow / 2))
    local card_h=$((y1 - y0 + 1))

    # Soft shadow under the card, slightly lower than it.
    if ((shadow > 0)); then
        convert -size "${S}x${S}" xc:none -fill 'rgba(0,0,0,0.55)' \
            -draw "roundrectangle $x0,$((y0 + shadow)) $x1,$((y1 + shadow)) $radius,$radius" \
            -channel A -blur "0x$((shadow))" +channel "$tmp/shadow.png"
    else
        convert -size "${S}x${S}" xc:none "$tmp/shadow.png"
    fi

    # The card: dark grey, a touch lighter at the top, mostly opaque so it
    # reads as tinted glass without vanishing on a dark desktop.
    convert -size "${S}x${card_h}" gradient:'rgb(66,66,72)-rgb(26,26,30)' \
        -gravity north -background none -extent "${S}x${S}" \
        -roll "+0+$y0" "$tmp/fill.png"
    convert -size "${S}x${S}" xc:none -fill white \
        -draw "roundrectangle $x0,$y0 $x1,$y1 $radius,$radius" "$tmp/mask.png"
    convert "$tmp/fill.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite \
        -channel A -evaluate multiply 0.93 +channel "$tmp/card.png"

    # A faint light rim along the card's edge.
    local rim=$((S / 64 > 1 ? S / 64 : 1))
    convert -size "${S}x${S}" xc:none -fill none -stroke 'rgba(255,255,255,0.16)' \
        -strokewidth "$rim" \
        -draw "roundrectangle $((x0 + rim / 2)),$((y0 + rim / 2)) $((x1 - rim / 2)),$((y1 - rim / 2)) $radius,$radius" \
        "$tmp/rim.png"

    # The number.
    convert -size "${S}x${S}" xc:none -font "$font" -pointsize "$digit_pt" \
        -fill white -gravity center -annotate "+0+$digit_dy" '7' "$tmp/digit.png"

    # The gradient strip: red, orange, yellow, green, in a pill.
    local bx0=$(((S - bar_w) / 2)) by0=$bar_y
    local bx1=$((bx0 + bar_w - 1)) by1=$((by0 + bar_h - 1)) br=$((bar_h / 2))
    local half=$((bar_w / 2))
    convert -size "${half}x${bar_h}" xc: \
        -sparse-color Barycentric "0,0 #eb4034 $((half - 1)),0 #fac828" "$tmp/g1.png"
    convert -size "$((bar_w - half))x${bar_h}" xc: \
        -sparse-color Barycentric "0,0 #fac828 $((bar_w - half - 1)),0 #46c85a" "$tmp/g2.png"
    convert "$tmp/g1.png" "$tmp/g2.png" +append "$tmp/grad.png"
    convert -size "${S}x${S}" xc:none "$tmp/grad.png" -geometry "+$bx0+$by0" -composite \
        "$tmp/bar_fill.png"
    convert -size "${S}x${S}" xc:none -fill white \
        -draw "roundrectangle $bx0,$by0 $bx1,$by1 $br,$br" "$tmp/bar_mask.png"
    convert "$tmp/bar_fill.png" "$tmp/bar_mask.png" -alpha off -compose CopyOpacity -composite \
        "$tmp/bar.png"

    convert "$tmp/shadow.png" -colorspace sRGB -type TrueColorAlpha "$tmp/card.png" -composite "$tmp/rim.png" -composite \
        "$tmp/digit.png" -composite "$tmp/bar.png" -composite \
        -filter Lanczos -resize "${size}x${size}" -strip "PNG32:$tmp/icon-$size.png"
}

sizes=(16 32 48 256)
for s in "${sizes[@]}"; do
    render "$s"
done
# ImageMagick keeps the 256-pixel frame PNG-compressed, as Windows expects,
# and writes the small ones as bitmaps.
frames=()
for s in "${sizes[@]}"; do frames+=("$tmp/icon-$s.png"); done
convert "${frames[@]}" -type TrueColorAlpha "$out"
if [[ -n "${ICON_PREVIEW:-}" ]]; then
    for s in "${sizes[@]}"; do cp "$tmp/icon-$s.png" "$ICON_PREVIEW-$s.png"; done
fi
echo "wrote $out"
