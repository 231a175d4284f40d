#!/bin/bash
# A first scan killed (SIGKILL) at several points leaves a cache that opens,
# passes integrity_check and keeps its indexes, and the next scan completes to
# exactly the rows, ids included, of a scan that was never interrupted.
# Usage: kill_first_scan.sh KESTRUNE_CLI KESTRUNE_BENCH_HOME SIZE
set -euo pipefail
cli=$1
make_home=$2
size=$3
work=$(mktemp -d /tmp/kestrune-kill-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$make_home" --out "$work/home" --size "$size" --seed 7 >/dev/null

scan=(env -i PATH=/usr/bin:/bin HOME="$work/home" TZ=UTC "$cli" sync --agent workbuddy --every-file --cache)
sync_into() { "${scan[@]}" "$1"; }
# Every row of every table in id order, with the wall-clock stamps left out.
dump() {
  sqlite3 "$1" <<'SQL'
SELECT agent, path_hash, session_id, kind, byte_size, mtime_ms, event_count, first_event_ms,
       last_event_ms, warnings_json, app_version FROM sources ORDER BY rowid;
SELECT * FROM sessions ORDER BY id;
SELECT * FROM turns ORDER BY id;
SELECT * FROM steps ORDER BY id;
SELECT * FROM tool_stats ORDER BY rowid;
SELECT * FROM model_stats ORDER BY rowid;
SELECT agent, baseline_json, seen_json FROM fingerprints ORDER BY agent;
SQL
}
indexes() { sqlite3 "$1" "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"; }

mkdir "$work/ref"
sync_into "$work/ref/k.db" >/dev/null 2>&1
dump "$work/ref/k.db" >"$work/ref.rows"
indexes "$work/ref/k.db" >"$work/ref.indexes"
total=$(sqlite3 "$work/ref/k.db" "SELECT COUNT(*) FROM sources")
[ "$total" -gt 100 ] || { echo "the home gave only $total files" >&2; exit 1; }

# Before the first file is stored, early, in the middle, near the end, and
# at the last file.
for at in 1 $((total / 10)) $((total / 2)) $((total * 9 / 10)) $((total - 1)); do
  cache="$work/k$at/k.db"
  mkdir "$work/k$at"
  # The scan prints "workbuddy parsing N/TOTAL" before it takes file N; exec
  # makes the process that is killed the scan itself.
  coproc running { exec "${scan[@]}" "$cache" 2>&1 >/dev/null; }
  scan_pid=$running_PID
  killed=0
  while read -r -u "${running[0]}" agent phase progress; do
    if [ "$phase" = parsing ] && [ "${progress%/*}" -ge "$at" ]; then
      kill -KILL "$scan_pid"
      killed=1
      break
    fi
  done
  wait "$scan_pid" 2>/dev/null || true
  [ "$killed" = 1 ] || { echo "the scan ended before file $at" >&2; exit 1; }

  kept=$(sqlite3 "$cache" "SELECT COUNT(*) FROM sources")
  check=$(sqlite3 "$cache" "PRAGMA integrity_check")
  [ "$check" = ok ] || { echo "killed at $at: integrity_check says $check" >&2; exit 1; }
  diff "$work/ref.indexes" <(indexes "$cache") || { echo "killed at $at: indexes differ" >&2; exit 1; }
  sync_into "$cache" >"$work/k$at/report.json" 2>"$work/k$at/err" ||
    { echo "killed at $at: the next scan failed" >&2; grep -v "parsing" "$work/k$at/err" >&2; exit 1; }
  diff -q "$work/ref.rows" <(dump "$cache") >/dev/null ||
    { echo "killed at $at: the rows differ from an uninterrupted scan" >&2; exit 1; }
  fk=$(sqlite3 "$cache" "PRAGMA foreign_key_check")
  [ -z "$fk" ] || { echo "killed at $at: rows without their parent: $fk" >&2; exit 1; }
  echo "killed at file $at of $total ($kept stored): cache sound, next scan equal"
done
