#!/usr/bin/env bash
# Once set-up is done, scripts/setup asks no network: neither apt-get nor npm
# is called. Both are replaced on PATH by stand-ins that record a call.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in npm apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$fake" >"$fake/$tool"
  chmod +x "$fake/$tool"
done
PATH="$fake:$PATH" "$top/scripts/setup" >/dev/null
if [ -s "$fake/calls" ]; then
  echo "scripts/setup called the network's tools:" >&2
  cat "$fake/calls" >&2
  exit 1
fi
echo "scripts/setup: no network call"
