#!/usr/bin/env bash
# Puts the dashboard into OUT: its own page, scripts and style, and the MQTT client's browser build
# at the version package-lock.json pins, with its licence.
#   install.sh OUT WORK      (WORK: a folder for npm's own files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
work=$2

"$here/../../scripts/npm-ci-pinned.sh" "$here" "$work"
package=$work/node_modules/mqtt
rm -rf "$out"
mkdir -p "$out"
cp "$here"/index.html "$here"/dashboard.js "$here"/topics.js "$here"/dashboard.css "$out/"
cp "$package"/dist/mqtt.min.js "$out/"
cp "$package"/LICENSE.md "$out/LICENSE.mqtt.md"
