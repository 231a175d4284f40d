#!/bin/bash
# A first scan creates no file in SQLite's temporary folder: the store's
# statement and savepoint journals stay in memory. The home holds files large
# enough that a journal on disk would spill into such a file.
# Usage: no_temp_files.sh KESTRUNE_CLI KESTRUNE_BENCH_HOME KESTRUNE_WATCH_CREATED
set -euo pipefail
cli=$1
make_home=$2
watch=$3
work=$(mktemp -d /tmp/kestrune-tmpfiles-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$make_home" --out "$work/home" --size 100M --seed 3 >/dev/null
mkdir "$work/tmp"
"$watch" "$work/tmp" env -i PATH=/usr/bin:/bin HOME="$work/home" LOCALAPPDATA="$work/local" \
  SQLITE_TMPDIR="$work/tmp" TMPDIR="$work/tmp" TZ=UTC "$cli" sync --agent workbuddy --cache "$work/k.db" \
  >"$work/report.json" 2>"$work/err" || { grep -v ' parsing ' "$work/err" >&2; exit 1; }
parsed=$(grep -o '"parsed":[0-9]*' "$work/report.json" | cut -d: -f2)
[ "$parsed" -gt 50 ] || { echo "the scan stored only $parsed files" >&2; exit 1; }
echo "first scan of $parsed files: no temporary file"
