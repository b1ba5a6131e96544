#!/usr/bin/env bash
# Runs clang-tidy's bug-prone checks (.clang-tidy at the root) over every source file the build
# compiles, as the build compiles it; fails when any check reports. The build must be configured:
#   cmake --preset default && scripts/clang-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "no $build/compile_commands.json: configure the build first (cmake --preset default)" >&2
    exit 2
fi
# The build's generated files (Qt's moc output) are not ours to check.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
run-clang-tidy -p "$build" -j "$(nproc)" -quiet '^(?!.*/build/).*\.cpp$' >"$report" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q 'warning:' "$report"; then
    grep -v '^clang-tidy-[0-9]* ' "$report" >&2 || true
    exit 1
fi
echo "clang-tidy: no findings"
