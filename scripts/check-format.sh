#!/usr/bin/env bash
# Fails when a source file is not as clang-format (the root .clang-format) would write it.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=()
for folder in adapters app bench controller fuzz testkit tests tools; do
    [ -d "$folder" ] && folders+=("$folder")
done
find "${folders[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 clang-format --dry-run --Werror
