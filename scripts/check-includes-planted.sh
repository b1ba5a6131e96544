#!/usr/bin/env bash
# Shows that scripts/check-includes.py catches each kind of crossing: one include planted at a time
# in a copy of the sources; the checker must fail and name the file it was planted in.
set -euo pipefail
cd "$(dirname "$0")/.."
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

# file to plant in | the include planted
cases=(
    'controller/MainForm.cpp|#include <QString>'
    'controller/MainForm.cpp|#include <unistd.h>'
    'controller/Conversions.h|#include "adapters/core/Trace.h"'
    'controller/interfaces/Timer.h|#include "controller/MainForm.h"'
    'adapters/files/LocalPaths.cpp|#include "adapters/player/FlashMovie.h"'
    'adapters/window/WindowLinux.cpp|#include "adapters/printing/PrinterOutput.h"'
    'tools/orivance-receipt.cpp|#include "tests/support/Fakes.h"'
    'testkit/Pty.h|#include "tests/support/SimClock.h"'
)
failed=0
for entry in "${cases[@]}"; do
    file=${entry%%|*}
    include=${entry#*|}
    rm -rf "${copy:?}"/*
    cp -r CMakeLists.txt controller adapters testkit tools bench fuzz "$copy"/
    printf '%s\n' "$include" >>"$copy/$file"
    if output=$(python3 scripts/check-includes.py "$copy" 2>&1); then
        echo "not caught: $include in $file" >&2
        failed=1
    elif ! grep -qF "$file:" <<<"$output"; then
        echo "caught, but without naming $file: $include" >&2
        echo "$output" >&2
        failed=1
    else
        grep -F "$file:" <<<"$output"
    fi
done
exit "$failed"
