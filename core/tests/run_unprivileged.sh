#!/bin/sh
# Runs a test binary as an unprivileged user when started as root, so that the
# cases root passes for the wrong reason (it reads every folder) run in CI too.
# Started by anyone else, it runs the binary as it is.
set -eu
if [ "$(id -u)" != 0 ]; then exec "$@"; fi
if ! command -v setpriv >/dev/null 2>&1; then
  echo "run_unprivileged: setpriv (util-linux) is needed to drop root" >&2
  exit 1
fi
# nobody/nogroup; the sanitizers' settings and the rest of the environment stay.
exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
