#!/usr/bin/env bash
# The two ways in:  ./kiosk.sh demo [--printer pdf|pty|tcp]
#                                     runs the kiosk with simulated devices (receipts as PDF
#                                     files, or on the simulated ESC/POS printer);
#                   ./kiosk.sh test   builds and runs every test, plain and under the sanitizers,
#                                     checks the code with clang-tidy, runs the threads' tests
#                                     under ThreadSanitizer and fuzzes the parsers briefly.
# Each installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    echo "usage: ./kiosk.sh demo [--printer pdf|pty|tcp] | test" >&2
    exit 2
}

# Moves the receipts of the demo before into a subfolder named after the time of its first one,
# so that each demo starts with an empty run/receipts and nothing printed is lost.
keep_previous_receipts() {
    local receipts=$1/receipts
    local printed=()
    local receipt
    for receipt in "$receipts"/*.pdf "$receipts"/*.png; do
        [ -e "$receipt" ] && printed+=("$receipt")
    done
    [ ${#printed[@]} -gt 0 ] || return 0
    local kept
    kept="$receipts/$(date -r "${printed[0]}" +%Y-%m-%d_%H-%M-%S)"
    mkdir -p "$kept"
    mv "${printed[@]}" "$kept/"
    echo "The previous demo's receipts are in $kept."
}

demo() { # PRINTER: pdf, pty or tcp
    local bin=build/release/bin run=$PWD/run printer=$1
    mkdir -p "$run"
    # Everything of the last demo goes but its receipts.
    find "$run" -mindepth 1 -maxdepth 1 ! -name receipts -exec rm -rf {} +
    keep_previous_receipts "$run"
    local mode=window
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        mode=fullscreen
        export QT_QPA_PLATFORM=offscreen
        echo "No display found: the kiosk runs offscreen. The simulator still works; receipts"
        echo "appear in $run/receipts and every event in $run/trace.jsonl."
        sleep 2
    fi
    export ORIVANCE_KIOSK_CONFIG=$run/kiosk.conf

    # The simulator creates the devices and then the kiosk's configuration for them, so it starts
    # first; the kiosk follows once the configuration exists.
    # (<&0: a background job would otherwise read from /dev/null, not the keyboard)
    "$bin/orivance-devsim" --dir "$run" --kiosk-config "$mode" --printer "$printer" <&0 &
    local devsim=$!
    while [ ! -e "$run/kiosk.conf" ] && kill -0 "$devsim" 2>/dev/null; do sleep 0.05; done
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
    # As many tests side by side as the machine has processors.
    jobs=$(nproc)
    cmake --preset default
    cmake --build --preset default
    ctest --preset default -j "$jobs"
    # clang-tidy's bug-prone checks on every file the default build compiles.
    scripts/clang-tidy.sh build/default
    # The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake --preset asan
    cmake --build --preset asan
    ctest --preset asan -j "$jobs"
    # The spooling thread under ThreadSanitizer (GCC's), with the fleet adapters' own tests. The
    # whole-program fleet tests stay out: under it the kiosk hosts the uninstrumented web engine,
    # does not get through the first case in the tests' 240 s on two cores, and reports races
    # inside Qt WebEngine and GLib that no suppression could tell from ours.
    cmake --preset tsan
    cmake --build --preset tsan
    ctest --preset tsan -j "$jobs"
    # The parsers of outside input, fuzzed a few seconds each (clang: only the fuzz targets).
    cmake --preset fuzz
    cmake --build --preset fuzz
    ctest --preset fuzz -j "$jobs"
    ;;
demo)
    printer=pdf
    if [ $# -eq 3 ] && [ "$2" = --printer ] && [[ $3 =~ ^(pdf|pty|tcp)$ ]]; then
        printer=$3
    elif [ $# -ne 1 ]; then
        usage
    fi
    scripts/install-deps.sh
    cmake --preset release
    # Only what the demo runs: the kiosk (with its movies) and the simulator.
    cmake --build --preset release --target orivance-kiosk orivance-devsim
    demo "$printer"
    ;;
*)
    usage
    ;;
esac
