# The logo, a yellow shield with a navy ring, shared by the skin's images (make-images.sh) and the
# desktop icons (packaging/make-icons.sh). Source it; needs ImageMagick's convert.
# Colours: the skin's brand yellow and window navy (keep in step with MainWnd.qss).

# logo SIZE OUT: the logo drawn on a 256x256 canvas, scaled to SIZE x SIZE, written to OUT.
logo() {
    local size=$1 out=$2
    local shield='path "M 128,12 L 228,48 C 228,140 196,204 128,244 C 60,204 28,140 28,48 Z"'
    convert -size 256x256 xc:none \
        -fill '#FFE100' -draw "$shield" \
        -fill none -stroke '#0E1B33' -strokewidth 22 -draw "circle 128,118 128,66" \
        -stroke none -fill '#0E1B33' -draw "rectangle 117,150 139,190" \
        -resize "${size}x${size}" -strip "PNG32:$out"
}
