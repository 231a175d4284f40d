#!/bin/bash
# The real window on a fresh X screen, pictured with xwd: the page's own title
# bar is the top of the window, with no empty band of GTK's above it. The
# picture stays in the build's e2e-artifacts folder.
#   usage: window_screenshot.sh KESTRUNE OUT_PNG
set -euo pipefail
bin=$1
out=$2
work=$(mktemp -d)
# Xvfb picks a free display itself and names it on the descriptor given.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
app=
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(tr -d '\n' <"$work/display")
mkdir -p "$work/home"
DISPLAY=$display HOME="$work/home" USERPROFILE= XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" "$bin" >"$work/log" 2>&1 &
app=$!
sleep 6
mkdir -p "$(dirname "$out")"
DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null >"$work/screen.ppm"
pnmtopng <"$work/screen.ppm" >"$out"
# The colour of one pixel of the screen, as "R G B".
pixel() {
  local x=$1 y=$2 width header
  width=$(head -c 64 "$work/screen.ppm" | tr -s ' \n' '\n' | sed -n 2p)
  # A binary PPM from xwdtopnm: "P6\n<width> <height>\n255\n", then the rows.
  header=$(head -c 64 "$work/screen.ppm" | awk 'BEGIN{n=0} {n += length($0) + 1; if (NR == 3) {print n; exit}}')
  od -An -tu1 -j $((header + (y * width + x) * 3)) -N3 "$work/screen.ppm" | tr -s ' ' | sed 's/^ //'
}
# Near the top of the window, away from the page's title: a band of GTK's own
# is grey there, the page's title bar is near white.
read -r r g b < <(pixel 720 12)
echo "pixel at (720, 12): $r $g $b"
if [ "$r" -lt 240 ] || [ "$g" -lt 240 ] || [ "$b" -lt 240 ]; then
  echo "an empty band above the page's title bar (see $out)" >&2
  exit 1
fi
echo "the page's title bar is at the top of the window"
