#!/bin/sh
# Runs a test binary as an unprivileged user when started as root, so that the
# cases root passes for the wrong reason (it reads every folder) run in CI too.
# Started by anyone else, it runs the binary as it is.
#   usage: run_unprivileged.sh [--fixtures DIR] BINARY [ARGS...]
#
# The checkout may lie under a folder that nobody cannot enter (root's own
# home is 0700), so the binary is copied into a fresh folder under the system's
# temporary folder, opened to nobody, and runs from there.
set -eu
fixtures=
if [ "${1:-}" = --fixtures ]; then
  fixtures=$2
  shift 2
fi
if [ "$(id -u)" != 0 ]; then exec "$@"; fi
if ! command -v setpriv >/dev/null 2>&1; then
  echo "run_unprivileged: setpriv (util-linux) is needed to drop root" >&2
  exit 1
fi
binary=$1
shift
place=$(mktemp -d /tmp/kestrune-unprivileged-XXXXXX)
trap 'rm -rf "$place"' EXIT
chmod 0755 "$place"
cp "$binary" "$place/"
chmod 0755 "$place/$(basename "$binary")"
if [ -n "$fixtures" ]; then
  cp -r "$fixtures" "$place/fixtures"
  chmod -R a+rX "$place/fixtures"
  export KESTRUNE_FIXTURES_COPY="$place/fixtures"
fi
cd "$place"
# nobody/nogroup; the sanitizers' settings and the rest of the environment
# stay, but the temporary folder is the shared one, which nobody can write.
TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups -- "$place/$(basename "$binary")" "$@"
