#!/usr/bin/env bash
# Installs the Flash emulator (Ruffle's web build) at the version package-lock.json pins into
# OUT, for the player to serve: its scripts, its WebAssembly and its licences. npm checks the
# download against the lock file's integrity hash and runs none of the package's scripts.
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
package=$work/node_modules/@ruffle-rs/ruffle
rm -rf "$out"
mkdir -p "$out"
cp "$package"/ruffle.js "$package"/core.ruffle.*.js "$package"/*.wasm "$package"/LICENSE_* \
    "$package"/package.json "$out/"
