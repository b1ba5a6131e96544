#!/usr/bin/env bash
# Fails when a source file is not as clang-format (the root .clang-format) would write it.
set -euo pipefail
cd "$(dirname "$0")/.."
find app bench devices install platform printing tests tools -name '*.cpp' -o -name '*.h' 2>/dev/null |
    sort | xargs clang-format --dry-run --Werror
