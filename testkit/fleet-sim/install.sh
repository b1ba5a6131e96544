#!/usr/bin/env bash
# Puts the simulated fleet into OUT with the MQTT client at the version package-lock.json pins
# (npm checks it against the lock file's hash and runs none of its scripts).
#   install.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cp "$here/package.json" "$here/package-lock.json" "$here/simulated-fleet.mjs" "$out/"
npm ci --prefix "$out" --ignore-scripts --no-audit --no-fund --loglevel=error
