#!/bin/bash
# The real window on a generated home, scrolled with the wheel to the end of
# 概览 (the whole history) as a user would: the page's title bar, the tabs and
# the filter bar stay where they were, and only the content moved. Both
# pictures stay in the folder given.
#   usage: window_scroll.sh KESTRUNE BENCH_HOME WINDOW_INPUT OUT_DIR
set -euo pipefail
bin=$1
make_home=$2
input=$3
out=$4
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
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
  pnmtopng <"$work/$1.ppm" >"$out/window-overview-$1-1440x900.png"
}
# The first `rows` rows of a picture: the header of a binary PPM from xwdtopnm
# ("P6\n<width> <height>\n255\n"), then three bytes a pixel.
band() {
  local header width
  width=$(head -c 64 "$work/$1.ppm" | tr -s ' \n' '\n' | sed -n 2p)
  header=$(head -c 64 "$work/$1.ppm" | awk 'BEGIN{n=0} {n += length($0) + 1; if (NR == 3) {print n; exit}}')
  tail -c +$((header + 1)) "$work/$1.ppm" | head -c $(($2 * width * 3))
}

# The first scan of a new cache runs by itself; the generated history lies in
# the past, so the default period is empty and offers the whole history with
# the one primary button below the bars.
read -r x y < <("$input" find 47 111 219 200 60) ||
  { echo "no 查看全部 button; the program said:" >&2; cat "$work/log" >&2; exit 1; }
"$input" click "$x" "$y"
sleep 4
picture top
"$input" scroll 720 700 80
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
if cmp -s <(band top 900) <(band end 900); then
  echo "the wheel did not scroll the content (see $out)" >&2
  exit 1
fi
echo "the title bar, the tabs and the filter bar stayed in place while the content scrolled"
