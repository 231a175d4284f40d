# Sourced by every script: the checkout's top folder, how many jobs to run
# (JOBS from the environment, else every core), and the Node.js that the page's
# tools accept first on PATH when scripts/setup had to install one.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc)}
case "$JOBS" in
  '' | *[!0-9]* | 0) echo "JOBS must be a whole number above 0, not '$JOBS'" >&2; exit 2 ;;
esac
export JOBS
if [ -x "$top/.tools/node/node_modules/.bin/node" ]; then
  PATH="$top/.tools/node/node_modules/.bin:$PATH"
  export PATH
fi
