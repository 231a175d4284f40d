#!/bin/bash
# The real window on a generated home, scrolled with the wheel to the end of
# 概览 (the whole history) as a user would: the page's title bar, the tabs and
# the filter bar stay where they were, and only the content moved. Both
# pictures stay in the folder given.
#   usage: window_scroll.sh KESTRUNE BENCH_HOME WINDOW_INPUT OUT_DIR [WIDTHxHEIGHT]
# On a screen smaller than the window the test sizes it to the screen, as a
# window manager would.
set -euo pipefail
bin=$1
make_home=$2
input=$3
out=$4
size=${5:-1440x900}
width=${size%x*}
height=${size#*x}
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
app=
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -d '\n' <"$work/display")
"$make_home" --out "$work/home" --size 2M --seed 7 >/dev/null
HOME="$work/home" USERPROFILE= XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  TZ=Asia/Shanghai "$bin" >"$work/log" 2>&1 &
app=$!
mkdir -p "$out"

picture() {
  xwd -root -silent | xwdtopnm 2>/dev/null >"$work/$1.ppm"
  pnmtopng <"$work/$1.ppm" >"$out/window-overview-$1-$size.png"
}
# The first `rows` rows of a picture: the header of a binary PPM from xwdtopnm
# ("P6\n<width> <height>\n255\n"), then three bytes a pixel.
band() {
  local header width
  width=$(head -c 64 "$work/$1.ppm" | tr -s ' \n' '\n' | sed -n 2p)
  header=$(head -c 64 "$work/$1.ppm" | awk 'BEGIN{n=0} {n += length($0) + 1; if (NR == 3) {print n; exit}}')
  tail -c +$((header + 1)) "$work/$1.ppm" | head -c $(($2 * width * 3))
}

if [ "$width" -lt 1440 ] || [ "$height" -lt 900 ]; then
  "$input" wait 60
  # The page's scan button: the page is shown, and the window has the size
  # the toolkit gave it.
  "$input" find 47 111 219 0 60 >/dev/null
  "$input" resize "$width" "$height"
  sleep 1
fi
# The first scan of a new cache runs by itself; the generated history lies in
# the past, so the default period is empty and offers the whole history with
# the one primary button at the end of the content.
"$input" find 47 111 219 0 60 >/dev/null
sleep 3
# Where the wheel turns: over the content.
wx=$((width / 2))
wy=$((height - 200))
"$input" scroll "$wx" "$wy" 20
read -r x y < <("$input" find 47 111 219 200 60) ||
  { echo "no 查看全部 button; the program said:" >&2; cat "$work/log" >&2; exit 1; }
"$input" click "$x" "$y"
sleep 4
"$input" scroll "$wx" "$wy" -40
sleep 1
picture top
"$input" scroll "$wx" "$wy" 80
sleep 2
picture end

# The frame: everything above the content, the title bar, tabs, the scan's
# report and the filter bar, measured as the rows that a first scan leaves
# above 概览's heading.
frame=150
if ! cmp -s <(band top $frame) <(band end $frame); then
  echo "the top $frame rows moved with the scroll (see $out)" >&2
  exit 1
fi
if cmp -s <(band top "$height") <(band end "$height"); then
  echo "the wheel did not scroll the content (see $out)" >&2
  exit 1
fi
# The top of the end picture is the title bar: the close button's dark cross
# is drawn in its last 44 pixels.
band end 25 >"$work/title" || true
dark=0
for y in $(seq 8 24); do
  if dd if="$work/title" bs=1 skip=$(((y * width + width - 44) * 3)) count=$((44 * 3)) status=none |
     od -An -tu1 -w3 -v | awk '$1 < 110 && $2 < 110 && $3 < 110 {found = 1} END {exit !found}'; then
    dark=1
    break
  fi
done
if [ "$dark" != 1 ]; then
  echo "the top of the window at the end of 概览 is not the title bar (see $out)" >&2
  exit 1
fi
echo "the title bar, the tabs and the filter bar stayed in place while the content scrolled"
