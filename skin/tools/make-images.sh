#!/usr/bin/env bash
# Regenerates the skin's images (skin/img/*.png) with ImageMagick. The PNGs are committed; run this
# only to change the look. Shapes are drawn four times larger and scaled down for smooth edges.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
cd "$tools/../img"

# Palette of the skin (keep in step with MainWnd.qss).
NAVY0='#0A1428'   # title bar
NAVY1='#0E1B33'   # window
NAVY2='#14264A'   # panels
BLUE='#2B6DE8'
BLUE_HI='#3D7CF2'
BLUE_LO='#1F56BE'
YELLOW='#FFE100'
YELLOW_HI='#FFEB4A'
YELLOW_LO='#E9C700'
GREY='#2A3A5A'

# small W H OUT DRAW... : draws on a transparent canvas 4x the size, then scales down.
small() {
    local w=$1 h=$2 out=$3
    shift 3
    convert -size $((w * 4))x$((h * 4)) xc:none "$@" -resize "${w}x${h}" -strip "PNG32:$out"
}

# Buttons: 24x24 rounded rectangles, drawn as nine-slice border images (5 px corners).
# button OUT TOP BOTTOM EDGE [EDGE_WIDTH]: the edge is 1 px wide (4 drawn), 2 px for a focus mark.
button() {
    local out=$1 top=$2 bottom=$3 edge=$4 width=${5:-4}
    local inset=$((width / 2))
    convert -size 96x96 gradient:"$top"-"$bottom" \
        \( -size 96x96 xc:none -fill white -draw "roundrectangle 0,0 95,95 20,20" \) \
        -alpha off -compose CopyOpacity -composite \
        -fill none -stroke "$edge" -strokewidth "$width" \
        -draw "roundrectangle $inset,$inset $((95 - inset)),$((95 - inset)) 18,18" \
        -resize 24x24 -strip "PNG32:$out"
}
button btn_primary_normal.png   "$YELLOW_HI" "$YELLOW" "$YELLOW_LO"
button btn_primary_hover.png    '#FFF27A' "$YELLOW_HI" "$YELLOW"
button btn_primary_pressed.png  "$YELLOW_LO" '#D9B800' '#C9AA00'
button btn_primary_disabled.png '#3A4A68' "$GREY" '#34466A'
button btn_normal.png   "$BLUE_HI" "$BLUE" "$BLUE_LO"
button btn_hover.png    '#5590FA' "$BLUE_HI" "$BLUE"
button btn_pressed.png  "$BLUE_LO" '#1A4BA8' '#173F8F'
button btn_disabled.png '#33456A' "$GREY" '#34466A'
# Quiet buttons (outlined) for secondary actions.
button btn_ghost_normal.png  "$NAVY2" "$NAVY2" '#2F4C82'
button btn_ghost_hover.png   '#1B3260' '#1B3260' "$BLUE_HI"
button btn_ghost_pressed.png "$NAVY1" "$NAVY1" "$BLUE"
button btn_ghost_disabled.png "$NAVY1" "$NAVY1" '#223454'
# The button the keyboard is on: a 2 px ring, white on the yellow and blue ones, yellow on the quiet.
button btn_primary_focus.png "$YELLOW_HI" "$YELLOW" white 8
button btn_focus.png         "$BLUE_HI" "$BLUE" white 8
button btn_ghost_focus.png   "$NAVY2" "$NAVY2" "$YELLOW" 8

# Check boxes, 16x16.
small 16 16 cb_unchecked.png -fill '#0B1630' -stroke '#4A6496' -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10"
small 16 16 cb_unchecked_hover.png -fill '#0B1630' -stroke "$YELLOW" -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10"
small 16 16 cb_unchecked_disabled.png -fill '#121F3A' -stroke '#2C3C5C' -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10"
tick='polyline 15,33 27,45 49,20'
small 16 16 cb_checked.png -fill "$YELLOW" -stroke "$YELLOW" -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10" \
    -fill none -stroke "$NAVY1" -strokewidth 8 -draw "$tick"
small 16 16 cb_checked_hover.png -fill "$YELLOW_HI" -stroke "$YELLOW_HI" -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10" \
    -fill none -stroke "$NAVY1" -strokewidth 8 -draw "$tick"
small 16 16 cb_checked_disabled.png -fill '#3A4A68' -stroke '#3A4A68' -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10" \
    -fill none -stroke '#6F7E9C' -strokewidth 8 -draw "$tick"

# Radio images (the exclusive protocol choice), 16x16.
small 16 16 radio_unchecked.png -fill '#0B1630' -stroke '#4A6496' -strokewidth 5 -draw "circle 32,32 32,4"
small 16 16 radio_unchecked_hover.png -fill '#0B1630' -stroke "$YELLOW" -strokewidth 5 -draw "circle 32,32 32,4"
small 16 16 radio_unchecked_disabled.png -fill '#121F3A' -stroke '#2C3C5C' -strokewidth 5 -draw "circle 32,32 32,4"
small 16 16 radio_checked.png -fill '#0B1630' -stroke "$YELLOW" -strokewidth 5 -draw "circle 32,32 32,4" \
    -fill "$YELLOW" -stroke none -draw "circle 32,32 32,17"
small 16 16 radio_checked_disabled.png -fill '#121F3A' -stroke '#3A4A68' -strokewidth 5 -draw "circle 32,32 32,4" \
    -fill '#5A6A88' -stroke none -draw "circle 32,32 32,17"

# Arrows: list sort (10x6) and the combo's drop-down (10x6).
small 10 6 sort_up.png -fill "$YELLOW" -draw "polygon 0,23 20,0 39,23"
small 10 6 sort_down.png -fill "$YELLOW" -draw "polygon 0,0 39,0 20,23"
small 10 6 arrow_down.png -fill none -stroke '#C8D4EC' -strokewidth 5 -draw "polyline 4,3 20,19 36,3"
small 10 6 arrow_down_disabled.png -fill none -stroke '#4A5A7A' -strokewidth 5 -draw "polyline 4,3 20,19 36,3"

# Title bar buttons, 12x12 glyphs.
small 12 12 sys_min.png -stroke '#C8D4EC' -strokewidth 5 -draw "line 6,26 42,26"
small 12 12 sys_min_hover.png -stroke white -strokewidth 5 -draw "line 6,26 42,26"
small 12 12 sys_close.png -stroke '#C8D4EC' -strokewidth 5 -draw "line 6,6 42,42" -draw "line 42,6 6,42"
small 12 12 sys_close_hover.png -stroke white -strokewidth 5 -draw "line 6,6 42,42" -draw "line 42,6 6,42"

# The close-cross of the notice button, 16x16 in a ring.
small 16 16 return_close.png -fill none -stroke "$NAVY1" -strokewidth 5 -draw "circle 32,32 32,4" \
    -strokewidth 6 -draw "line 22,22 42,42" -draw "line 42,22 22,42"

# Magnifier, 16x16.
small 16 16 search.png -fill none -stroke white -strokewidth 6 -draw "circle 26,26 26,8" \
    -strokewidth 8 -draw "line 39,39 56,56"

# Logo: 28x28 for the title bar and 64x64 for the window icon.
# shellcheck source=logo.sh
source "$tools/logo.sh"
logo 28 logo.png
logo 64 icon.png
# The tray's three states: no link (a grey shield), dialing or waiting to reconnect (a blue dot),
# connected (a green dot).
logo 64 tray_off.png '#8C96A8'
logo 64 tray_dialing.png "$YELLOW" "$BLUE_HI"
logo 64 tray_on.png "$YELLOW" '#2FC46B'

# Avatar on the main page, 40x40.
small 40 40 avatar.png -fill "$BLUE" -draw "circle 80,80 80,2" \
    -fill white -draw "circle 80,62 80,34" -draw "ellipse 80,136 46,38 180,360"

# Loading spinner: twelve frames of twelve dots, one bright dot walking round with a fading tail.
for f in $(seq 0 11); do
    args=()
    for d in $(seq 0 11); do
        age=$(((f - d + 12) % 12))
        alpha=$(awk -v a="$age" 'BEGIN { v = 1.0 - a * 0.11; if (v < 0.18) v = 0.18; printf "%.2f", v }')
        read -r cx cy < <(awk -v d="$d" 'BEGIN { t = d * 3.14159265 / 6; printf "%d %d\n", 60 + 40 * sin(t), 60 - 40 * cos(t) }')
        args+=(-fill "rgba(255,225,0,$alpha)" -draw "circle $cx,$cy $cx,$((cy + 9))")
    done
    small 30 30 "load$f.png" "${args[@]}"
done

# Message box icons, 32x32 (the size a message box shows): information, question, warning, error.
small 32 32 msg_information.png -fill "$BLUE" -draw "circle 64,64 64,4" \
    -fill white -draw "circle 64,36 64,27" -draw "roundrectangle 55,52 73,102 6,6"
small 32 32 msg_question.png -fill "$BLUE" -draw "circle 64,64 64,4" \
    -fill white -font DejaVu-Sans-Bold -pointsize 88 -gravity center -annotate +0+2 "?"
small 32 32 msg_warning.png -fill "$YELLOW" -stroke "$YELLOW" -strokewidth 12 -draw "polygon 64,12 120,112 8,112" \
    -stroke none -fill "$NAVY1" -draw "roundrectangle 57,42 71,86 6,6" -draw "circle 64,99 64,91"
small 32 32 msg_error.png -fill '#E04848' -draw "circle 64,64 64,4" \
    -stroke white -strokewidth 14 -draw "line 44,44 84,84" -draw "line 84,44 44,84"

# Picture-code button of the register page, 90x35.
convert -size 360x140 gradient:'#DDE7FA'-'#BCCDF0' \
    -stroke '#8CA0C8' -strokewidth 4 -draw "line 10,100 350,30" -draw "line 20,20 340,120" \
    -stroke none -fill "$BLUE" -draw "circle 70,70 70,40" -fill '#E04848' -draw "rectangle 140,40 200,100" \
    -fill '#2BB24C' -draw "polygon 240,100 280,36 320,100" \
    -resize 90x35 -strip PNG32:verify.png

# Banner of the login page, 380x459: night-blue gradient, a globe of meridians, a network of lines.
# It is opaque, so it is written without alpha and with unfiltered rows (this ImageMagick's
# "-quality 91"): at start-up it decodes in half the time of an RGBA image with adaptive filters.
convert -size 380x459 gradient:'#173C85'-"$NAVY1" \
    \( -size 1520x1836 xc:none -fill none -stroke 'rgba(93,150,255,0.30)' -strokewidth 5 \
        -draw "circle 760,1000 760,440" \
        -draw "ellipse 760,1000 280,560 0,360" -draw "ellipse 760,1000 470,560 0,360" \
        -draw "line 760,440 760,1560" \
        -draw "ellipse 760,1000 560,140 0,360" -draw "ellipse 760,760 470,80 0,360" -draw "ellipse 760,1240 470,80 0,360" \
        -stroke 'rgba(255,225,0,0.55)' -strokewidth 4 \
        -draw "line 420,760 760,620" -draw "line 760,620 1130,840" -draw "line 1130,840 1010,1290" \
        -draw "line 1010,1290 560,1330" -draw "line 560,1330 420,760" -draw "line 760,620 760,1000" \
        -draw "line 760,1000 1010,1290" -draw "line 760,1000 420,760" \
        -stroke none -fill "$YELLOW" \
        -draw "circle 420,760 420,784" -draw "circle 760,620 760,648" -draw "circle 1130,840 1130,862" \
        -draw "circle 1010,1290 1010,1314" -draw "circle 560,1330 560,1352" \
        -fill white -draw "circle 760,1000 760,1034" \
        -fill 'rgba(255,255,255,0.5)' -draw "circle 200,300 200,308" -draw "circle 1300,420 1300,428" \
        -draw "circle 1380,1500 1380,1510" -draw "circle 150,1600 150,1608" -draw "circle 1200,220 1200,226" \
        -resize 380x459 \) -composite \
    -alpha off -quality 91 -strip PNG24:banner.png

echo "images written to $(pwd)"
