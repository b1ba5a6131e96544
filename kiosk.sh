#!/usr/bin/env bash
# The two ways in:  ./kiosk.sh demo   runs the kiosk with simulated devices;
#                   ./kiosk.sh test   builds and runs every test.
# Each installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    echo "usage: ./kiosk.sh demo | test" >&2
    exit 2
}

case "${1:-}" in
test)
    scripts/install-deps.sh
    cmake --preset default
    cmake --build --preset default
    ctest --preset default
    ;;
demo)
    scripts/install-deps.sh
    echo "The demo is not yet available: the kiosk window and its player are still being built." >&2
    echo "Run ./kiosk.sh test to build the controller and run its tests." >&2
    exit 1
    ;;
*)
    usage
    ;;
esac
