#!/usr/bin/env bash
# Regenerates the desktop icons (packaging/icons/orvalen-SIZE.png, the hicolor theme's sizes) from
# the skin's logo with ImageMagick. The PNGs are committed; run this only when the logo changes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../skin/tools/logo.sh
source "$here/../skin/tools/logo.sh"
for size in 48 128 256; do
    logo "$size" "$here/icons/orvalen-$size.png"
done
echo "icons written to $here/icons"
