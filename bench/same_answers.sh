#!/usr/bin/env bash
# Asks two builds of kestrune-cli the page's 18 read calls on one cache and
# compares their answers byte for byte: one md5 pair per call, and a non-zero
# exit when any pair differs. For a change that must leave every answer as it
# was: fill the cache once (with either CLI), then run the old and the new one.
#
# usage: bench/same_answers.sh OLD_CLI NEW_CLI CACHE
#
# The calls read the cache only. The task, the turn and the window of the
# sub-agent overview are picked from the cache itself (the session with the
# most turns, the turn with the most steps, the middle half of the sub-agent
# turns' start times), so any cache serves; `status` also reads the agents'
# folders under the current environment's home, the same for both runs. On a
# cache without benchmark labels `benchmarks` and `benchmark_labels` answer
# little: label a few turns first (`invoke set_benchmark`) to compare them too.
set -euo pipefail
if [ $# -ne 3 ]; then
  sed -n '7p' "$0" >&2
  exit 2
fi
old=$1 new=$2 cache=$3
for cli in "$old" "$new"; do
  [ -x "$cli" ] || { echo "not an executable: $cli" >&2; exit 2; }
done
[ -f "$cache" ] || { echo "no cache at $cache" >&2; exit 2; }

# One number from the cache, read-only; 0 when the query finds nothing.
pick() { sqlite3 -readonly "$cache" "$1" | head -n 1 | grep . || echo 0; }
session=$(pick "SELECT session_rowid FROM turns GROUP BY session_rowid
                ORDER BY COUNT(*) DESC, session_rowid LIMIT 1")
turn=$(pick "SELECT id FROM turns ORDER BY step_count DESC, id LIMIT 1")
read -r first last < <(sqlite3 -readonly -separator ' ' "$cache" \
  "SELECT IFNULL(MIN(t.started_ms), 0), IFNULL(MAX(t.started_ms), 0)
   FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE s.kind = 'subagent'")
since=$((first + (last - first) / 4))
until=$((last - (last - first) / 4))
window="\"since_ms\":$since,\"until_ms\":$until"

calls=(
  "overview|{\"filter\":{}}"
  "overview|{\"filter\":{\"recent\":5}}"
  "overview|{\"filter\":{\"agents\":[\"workbuddy\"],\"kinds\":[\"subagent\"],$window}}"
  "tasks|{\"filter\":{},\"limit\":200}"
  "task|{\"sessionRowid\":$session}"
  "turns|{\"filter\":{},\"limit\":200}"
  "turn|{\"id\":$turn}"
  "count|{\"filter\":{}}"
  "count|{\"filter\":{\"recent\":5,\"kinds\":[\"main\",\"subagent\"]}}"
  "count|{\"filter\":{\"agents\":[\"workbuddy\"],\"kinds\":[\"subagent\"],$window}}"
  "coverage|{}"
  "status|{}"
  "benchmarks|{}"
  "benchmark_labels|{}"
  "review|{\"agent\":\"workbuddy\"}"
  "review|{\"agent\":\"qwenwork\"}"
  "review|{\"agent\":\"doubaowork\"}"
  "settings|{}"
)

# The answer and, on failure, the error text and status: a call that fails
# the same way in both is the same answer.
answer() {
  local cli=$1 name=$2 args=$3 status=0 out
  out=$("$cli" invoke --cache "$cache" "$name" "$args" 2>&1) || status=$?
  printf '%s\nstatus %s\n' "$out" "$status" | md5sum | cut -d' ' -f1
}

differ=0
for call in "${calls[@]}"; do
  name=${call%%|*} args=${call#*|}
  a=$(answer "$old" "$name" "$args")
  b=$(answer "$new" "$name" "$args")
  mark=same
  if [ "$a" != "$b" ]; then mark=DIFFERENT; differ=$((differ + 1)); fi
  printf '%-9s %s %s %s %s\n' "$mark" "$a" "$b" "$name" "$args"
done
echo "${#calls[@]} calls, $differ different"
[ "$differ" -eq 0 ]
