#!/usr/bin/env bash
# Puts the simulated fleet into OUT with the MQTT client at the version package-lock.json pins.
#   install.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
"$here/../../scripts/npm-ci-pinned.sh" "$here" "$out"
cp "$here/simulated-fleet.mjs" "$out/"
