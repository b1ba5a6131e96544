#!/usr/bin/env bash
# Puts the browser driver into OUT with playwright-core at the version package-lock.json pins. It
# drives Debian's chromium; no browser is downloaded.
#   install.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
"$here/../../scripts/npm-ci-pinned.sh" "$here" "$out"
cp "$here/driver.mjs" "$out/"
