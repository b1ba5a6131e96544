#!/usr/bin/env bash
# Installs the npm packages FROM's package-lock.json pins into WORK/node_modules. npm checks each
# download against the lock file's integrity hash and runs none of the packages' scripts.
#   npm-ci-pinned.sh FROM WORK
set -euo pipefail
from=$1
work=$2

if ! command -v npm >/dev/null; then
    echo "npm-ci-pinned.sh: npm is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
mkdir -p "$work"
cp "$from/package.json" "$from/package-lock.json" "$work/"
npm ci --prefix "$work" --ignore-scripts --no-audit --no-fund --loglevel=error
