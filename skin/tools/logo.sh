# The logo, a yellow shield with a navy ring, shared by the skin's images (make-images.sh) and the
# desktop icons (packaging/make-icons.sh). Source it; needs ImageMagick's convert.
# Colours: the skin's brand yellow and window navy (keep in step with MainWnd.qss).

# logo SIZE OUT [SHIELD] [DOT]: the logo drawn on a 256x256 canvas, scaled to SIZE x SIZE, written
# to OUT. SHIELD is the shield's colour (the brand yellow by default); DOT, when given, is the colour
# of a status dot in the lower right corner, ringed in the window's navy so it reads on any panel.
logo() {
    local size=$1 out=$2 fill=${3:-'#FFE100'} dot=${4:-}
    local shield='path "M 128,12 L 228,48 C 228,140 196,204 128,244 C 60,204 28,140 28,48 Z"'
    local status=()
    if [ -n "$dot" ]; then
        status=(-stroke '#0E1B33' -strokewidth 16 -fill "$dot" -draw "circle 196,196 196,142")
    fi
    convert -size 256x256 xc:none \
        -fill "$fill" -draw "$shield" \
        -fill none -stroke '#0E1B33' -strokewidth 22 -draw "circle 128,118 128,66" \
        -stroke none -fill '#0E1B33' -draw "rectangle 117,150 139,190" \
        "${status[@]}" \
        -resize "${size}x${size}" -strip "PNG32:$out"
}
