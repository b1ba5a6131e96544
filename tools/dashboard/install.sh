#!/usr/bin/env bash
# Puts the dashboard into OUT: its own page, scripts and style, and the MQTT client's browser build
# at the version package-lock.json pins, with its licence. npm checks the download against the
# lock file's integrity hash and runs none of the package's scripts.
#   install.sh OUT WORK      (WORK: a folder for npm's own files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
work=$2

if ! command -v npm >/dev/null; then
    echo "install.sh: npm is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
npm ci --prefix "$work" --ignore-scripts --no-audit --no-fund --loglevel=error
package=$work/node_modules/mqtt
rm -rf "$out"
mkdir -p "$out"
cp "$here"/index.html "$here"/dashboard.js "$here"/topics.js "$here"/dashboard.css "$out/"
cp "$package"/dist/mqtt.min.js "$out/"
cp "$package"/LICENSE.md "$out/LICENSE.mqtt.md"
