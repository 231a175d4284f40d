#!/bin/sh
# `sync` into a cache whose folder cannot be written ends with status 1 and
# says so. Run as an unprivileged user when started as root, since root
# writes every folder. Usage: sync_readonly.sh KESTRUNE_CLI FIXTURE_HOME
set -eu
cli=$1
home_fixture=$2
work=$(mktemp -d /tmp/kestrune-readonly-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$cli" "$work/kestrune-cli"
cp -r "$home_fixture" "$work/home"
mkdir "$work/cache"
run() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
  else
    "$@"
  fi
}
[ "$(id -u)" = 0 ] && chown -R 65534:65534 "$work/cache" "$work/home"
run env USERPROFILE="$work/home" LOCALAPPDATA="$work/local" "$work/kestrune-cli" sync \
  --cache "$work/cache/c.db" --agent workbuddy >/dev/null 2>&1
# New files appear: the next sync has something to store, which it cannot.
for f in $(find "$work/home/.workbuddy/projects" -name '*.jsonl'); do echo >>"$f"; done
chmod 0555 "$work/cache"

status=0
run env USERPROFILE="$work/home" LOCALAPPDATA="$work/local" "$work/kestrune-cli" sync \
  --cache "$work/cache/c.db" --agent workbuddy >"$work/out" 2>"$work/err" || status=$?
cat "$work/err"
[ "$status" = 1 ] || { echo "status $status, not 1" >&2; exit 1; }
# Refused at the opening (the write-ahead log cannot be made there) or by the store.
grep -q "attempt to write a readonly database" "$work/err"
grep -q "^kestrune-cli: the cache folder .* is read-only$" "$work/err"
