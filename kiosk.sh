#!/usr/bin/env bash
# The two ways in:  ./kiosk.sh demo   runs the kiosk with simulated devices;
#                   ./kiosk.sh test   builds and runs every test, plain and under the sanitizers,
#                                     and fuzzes the parsers briefly.
# Each installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    echo "usage: ./kiosk.sh demo | test" >&2
    exit 2
}

# Writes the demo's configuration: simulated devices, PDF receipts and a trace, all in $1.
write_demo_config() {
    local run=$1 mode=$2
    cat >"$run/kiosk.conf" <<CONF
[window]
mode=$mode
[serial]
COM1=$run/com1
[msr]
MSR1=serial:$run/msr1
[ports]
device=$run/ports
[printer]
output=pdf:$run/receipts
[diagnostics]
trace=$run/trace.jsonl
CONF
}

demo() {
    local bin=build/release/bin run=$PWD/run
    rm -rf "$run"
    mkdir -p "$run"
    local mode=window
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        mode=fullscreen
        export QT_QPA_PLATFORM=offscreen
        echo "No display found: the kiosk runs offscreen. The simulator still works; receipts"
        echo "appear in $run/receipts and every event in $run/trace.jsonl."
        sleep 2
    fi
    write_demo_config "$run" "$mode"
    export ORIVANCE_KIOSK_CONFIG=$run/kiosk.conf

    # The simulator creates the devices, so it starts first; the kiosk follows once they exist.
    # (<&0: a background job would otherwise read from /dev/null, not the keyboard)
    "$bin/orivance-devsim" --dir "$run" <&0 &
    local devsim=$!
    while [ ! -e "$run/msr1" ] && kill -0 "$devsim" 2>/dev/null; do sleep 0.05; done
    "$bin/orivance-kiosk" >"$run/kiosk.log" 2>&1 &
    local kiosk=$!
    # Quitting either one ends the other; Ctrl-C ends both.
    trap 'kill "$kiosk" "$devsim" 2>/dev/null || true' INT TERM
    while kill -0 "$kiosk" 2>/dev/null && kill -0 "$devsim" 2>/dev/null; do
        sleep 0.2 || true # Ctrl-C interrupts the sleep; the trap has done the rest
    done
    kill "$kiosk" "$devsim" 2>/dev/null || true
    wait "$kiosk" "$devsim" 2>/dev/null || true
    trap - INT TERM
    rm -f "$run/ports"
    echo "Demo ended. Receipts: $run/receipts   trace: $run/trace.jsonl   kiosk log: $run/kiosk.log"
}

case "${1:-}" in
test)
    scripts/install-deps.sh
    cmake --preset default
    cmake --build --preset default
    ctest --preset default
    # The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake --preset asan
    cmake --build --preset asan
    ctest --preset asan
    # The parsers of outside input, fuzzed a few seconds each (clang: only the fuzz targets).
    cmake --preset fuzz
    cmake --build --preset fuzz
    ctest --preset fuzz
    ;;
demo)
    scripts/install-deps.sh
    cmake --preset release
    cmake --build --preset release
    demo
    ;;
*)
    usage
    ;;
esac
