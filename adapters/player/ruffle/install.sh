#!/usr/bin/env bash
# Installs the Flash emulator (Ruffle's web build) at the version package-lock.json pins into
# OUT, for the player to serve: its scripts, its WebAssembly and its licences.
#   install.sh OUT WORK      (WORK: a folder for npm's own files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
work=$2

"$here/../../../scripts/npm-ci-pinned.sh" "$here" "$work"
package=$work/node_modules/@ruffle-rs/ruffle
rm -rf "$out"
mkdir -p "$out"
cp "$package"/ruffle.js "$package"/core.ruffle.*.js "$package"/*.wasm "$package"/LICENSE_* \
    "$package"/package.json "$out/"
